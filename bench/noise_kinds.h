// The noise the quality benchmark adds to clean pictures: white Gaussian, and
// the kinds photographs carry (brightness-dependent, luminance or chroma only,
// spatially correlated, JPEG-compressed, a camera's raw pipeline). Every kind
// is drawn from a seeded generator, so each machine makes the same pictures.
#ifndef KESTROVA_BENCH_NOISE_KINDS_H
#define KESTROVA_BENCH_NOISE_KINDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> bgr;  // packed blue-green-red
  double megapixels() const { return width * static_cast<double>(height) / 1e6; }
};

// xorshift64* and Box-Muller: the same noise on every machine.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed ? seed : 1) {}
  double Uniform();
  double Gaussian();

 private:
  std::uint64_t state_;
  double spare_ = 0;
  bool has_spare_ = false;
};

// The kinds, in the order of their seed offsets (see Seed).
enum class Kind {
  kGaussian,
  kPoissonGaussian,
  kLuma,
  kChroma,
  kCorrelated,
  kJpeg75,
  kJpeg90,
  kCamera,
  kPhoton
};

struct KindInfo {
  Kind kind;
  const char* name;         // as given to --noise
  const char* description;  // one line for the report
};

const std::vector<KindInfo>& Kinds();
// The kind named so, or false.
bool KindByName(const std::string& name, Kind* kind);
const KindInfo& Info(Kind kind);

// The generator's seed for a kind, a noise level and a Kodak image number:
// 20261213 + 1000 sigma + image + 100000 k, k the kind's place in Kind (0 for
// white Gaussian, which so keeps its seed; sigma the level's number for the
// photon kind). The JPEG kinds compress the white
// Gaussian picture and take its seed.
std::uint64_t Seed(Kind kind, int sigma, int image);

// Poisson-Gaussian on the 0-255 scale: variance a x + b at clean value x.
struct GainFloor {
  double gain, floor;
};
// White Gaussian sigma at mid-grey 128, half of it in black:
// a = 0.75 sigma^2 / 128, b = 0.25 sigma^2.
GainFloor PoissonGaussianParams(int sigma);
// The camera kind's noise in linear light (0-1 scale), variance a L + b:
// sigma / 255 at L = 0.218 (128 after the 1 / 2.2 gamma), a fifth of that
// variance from the floor: a = 0.8 (sigma / 255)^2 / 0.218, b = 0.2 (sigma / 255)^2.
GainFloor CameraParams(int sigma);
// The chroma kind: in the orthonormal opponent basis (1,1,1)/sqrt 3,
// (1,0,-1)/sqrt 2, (1,-2,1)/sqrt 6 the two colour-difference components have
// this many times the standard deviation of the luminance one; every channel
// has standard deviation sigma.
constexpr double kChromaToLuma = 3.0;

// The photon kind: a raw sensor's noise on the 8-bit scale, Poisson-Gaussian
// of variance gain * clean + read^2, its signal-dependent part steep and its
// floor small. Its levels span the gains and read noises real sensors show;
// the kind's "sigma" is the number of its level here, from 1.
struct PhotonLevel {
  double gain, read;
  const char* name;  // a column of the report
};
const std::vector<PhotonLevel>& PhotonLevels();

// The clean picture with the kind's noise of level sigma for Kodak image
// number `image`, clipped and rounded to 8 bits (for the photon kind, of
// PhotonLevels()[sigma - 1]).
Image AddNoise(const Image& clean, Kind kind, int sigma, int image);
// What a filter is asked to give back for the kind: the clean picture, but for
// the camera kind the clean picture through the same pipeline without noise
// (what the camera gives where there is no noise), so the bilinear demosaic's
// own error (about 30 dB PSNR on Kodak 1-8) is not counted as noise.
Image Reference(const Image& clean, Kind kind);

// White Gaussian noise of sigma on every sample (the gaussian kind).
Image AddWhiteNoise(const Image& clean, double sigma, std::uint64_t seed);
// The picture as a JPEG file of quality 1-100 with 4:2:0 chroma.
std::vector<unsigned char> EncodeJpeg(const Image& img, int quality);
// EncodeJpeg, decoded.
Image JpegRoundTrip(const Image& img, int quality);
// Bilinear demosaic of an RGGB mosaic (red at even rows and even columns,
// blue at odd rows and odd columns), one value per pixel, into packed BGR.
std::vector<float> DemosaicBilinear(const std::vector<float>& mosaic, int width, int height);

// The root mean square of noisy - clean over every sample.
double RmsDifference(const Image& noisy, const Image& clean);

// A dark, smooth picture with isolated bright dots (stars) for how much of a
// point of light a filter keeps: the background rises from 32 to 56 across
// the picture, every dot is kStarHeight above it (on all three channels),
// one on a grid of kStarSpacing pixels.
struct StarField {
  Image clean;
  std::vector<int> dots;           // pixel index y * width + x
  std::vector<double> background;  // clean background value under each dot
};
constexpr int kStarHeight = 100;
constexpr int kStarSpacing = 16;
StarField MakeStarField(int width, int height);
// The mean over the dots and channels of (filtered - background) / kStarHeight.
double StarSurvival(const StarField& field, const Image& filtered);

}  // namespace bench

#endif  // KESTROVA_BENCH_NOISE_KINDS_H

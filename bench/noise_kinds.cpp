/*
 * Makes the benchmark's noisy test pictures and the figures that compare them with clean ones.
 * AddNoise turns kind, level and image number into a seed through Seed, then hands the clean
 * picture to the one routine for that kind. Each of those routines works on a copy and draws from
 * its own Noise object, so the result depends on the seed and on the order of the draws: changing
 * a loop's order changes the pictures. The JPEG and camera kinds end in JpegRoundTrip, and
 * Reference reuses the camera path with its noise at zero. MakeStarField and StarSurvival form a
 * separate pair that uses no random numbers.
 */
#include "noise_kinds.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace bench {

double Noise::Uniform() {
  // The three shift steps can't turn a nonzero state into zero, and the constructor replaces a
  // zero seed by 1, so the generator never sticks at 0.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  // The top 53 bits of the product, divided by 2^53, fill a double exactly: the result lies in [0,
  // 1), with 1 excluded.
  return ((state_ * 2685821657736338717ULL) >> 11) * (1.0 / 9007199254740992.0);
}

// Each pair of uniforms yields two independent normals, a cosine and a sine one. The sine one
// waits in spare_ for the next call, so every second call draws nothing from Uniform.
double Noise::Gaussian() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  double u = 0;
  // Uniform can return 0, whose logarithm is minus infinity. Its next value is 2^-53, so only 0 is
  // redrawn, and r stays below about 8.6.
  while (u <= 1e-300)
    u = Uniform();
  const double v = Uniform();
  const double r = std::sqrt(-2.0 * std::log(u));
  spare_ = r * std::sin(2 * M_PI * v);
  has_spare_ = true;
  return r * std::cos(2 * M_PI * v);
}

const std::vector<KindInfo>& Kinds() {
  // Rows must stand in the order of the Kind enumerators, because Info uses the enumerator's value
  // as an index.
  static const std::vector<KindInfo> kinds = {
      {Kind::kGaussian, "gaussian", "white Gaussian, standard deviation sigma on every sample"},
      {Kind::kPoissonGaussian, "pg",
       "Poisson-Gaussian: clean + sqrt(a clean + b) n, a = 0.75 sigma^2/128, b = 0.25 sigma^2"},
      {Kind::kLuma, "luma", "luminance only: one Gaussian sample of sigma added to R, G and B"},
      {Kind::kChroma, "chroma",
       "chroma-heavy: opponent colour-difference noise 3x the luminance noise, sigma per "
       "channel"},
      {Kind::kCorrelated, "corr", "white Gaussian blurred by a 3x3 box, rescaled to sigma"},
      {Kind::kJpeg75, "jpeg75", "white Gaussian sigma, then JPEG quality 75 (4:2:0)"},
      {Kind::kJpeg90, "jpeg90", "white Gaussian sigma, then JPEG quality 90 (4:2:0)"},
      {Kind::kCamera, "camera",
       "camera: linear light (gamma 2.2), RGGB mosaic, Poisson-Gaussian a L + b, bilinear "
       "demosaic, gamma 1/2.2, JPEG 90"},
      {Kind::kPhoton, "photon",
       "photon: Poisson-Gaussian clean + sqrt(g clean + r^2) n, a sensor's gain g and read "
       "noise r"},
  };
  return kinds;
}

// The match is exact, case included. On false, *kind keeps the value it had.
bool KindByName(const std::string& name, Kind* kind) {
  for (const KindInfo& k : Kinds())
    if (name == k.name) {
      *kind = k.kind;
      return true;
    }
  return false;
}

const KindInfo& Info(Kind kind) {
  return Kinds().at(static_cast<size_t>(kind));
}

// Seeds stay distinct while image is below 1000 and sigma below 100; beyond that one field runs
// into the next. Example: kChroma (place 3), sigma 25, image 3 gives 20261213 + 25000 + 3 + 300000
// = 20586216.
std::uint64_t Seed(Kind kind, int sigma, int image) {
  const std::uint64_t base =
      20261213ULL + 1000ULL * static_cast<std::uint64_t>(sigma) + static_cast<std::uint64_t>(image);
  if (kind == Kind::kJpeg75 || kind == Kind::kJpeg90)
    return base;
  return base + 100000ULL * static_cast<std::uint64_t>(kind);
}

// For sigma 20 the gain is 300 / 128 = 2.34375 and the floor 100, so the variance at 128 is 300 +
// 100 = 400, which is 20 squared.
GainFloor PoissonGaussianParams(int sigma) {
  const double s2 = static_cast<double>(sigma) * sigma;
  return {0.75 * s2 / 128.0, 0.25 * s2};
}

// For sigma 51, s is 0.2 and s^2 0.04: the gain part gives 0.032 at L = 0.218 and the floor 0.008,
// together 0.04 again.
GainFloor CameraParams(int sigma) {
  const double s = sigma / 255.0;
  return {0.8 * s * s / 0.218, 0.2 * s * s};
}

// Gain changes by row and read noise by column. Level numbers count from 1 along the rows, so
// level 6 is gain 1 with read noise 6; reordering the table changes what a level number means.
const std::vector<PhotonLevel>& PhotonLevels() {
  static const std::vector<PhotonLevel> levels = {
      {0.25, 0.5, "g0.25 r0.5"}, {0.25, 3, "g0.25 r3"}, {0.25, 6, "g0.25 r6"},
      {1, 0.5, "g1 r0.5"},       {1, 3, "g1 r3"},       {1, 6, "g1 r6"},
      {4, 0.5, "g4 r0.5"},       {4, 3, "g4 r3"},       {4, 6, "g4 r6"},
  };
  return levels;
}

namespace {

unsigned char ToByte(double v) {
  // Clamping comes before the cast, since converting a double outside the byte's range is
  // undefined. 255.4 becomes 255 and -3 becomes 0.
  return static_cast<unsigned char>(std::clamp(std::round(v), 0.0, 255.0));
}

Image AddPoissonGaussian(const Image& clean, int sigma, std::uint64_t seed) {
  const GainFloor p = PoissonGaussianParams(sigma);
  Image out = clean;
  Noise noise(seed);
  // On the right-hand side v is still the clean value, so the variance follows the clean
  // brightness and not the noisy one.
  for (auto& v : out.bgr)
    v = ToByte(v + std::sqrt(p.gain * v + p.floor) * noise.Gaussian());
  return out;
}

Image AddPhoton(const Image& clean, int level, std::uint64_t seed) {
  // Level 0 wraps to a huge index and at() throws, as it does for a level past the table. Level 5
  // (gain 1, read 3) at clean value 100 has variance 100 + 9 = 109, a deviation of about 10.4.
  const PhotonLevel& p = PhotonLevels().at(static_cast<size_t>(level - 1));
  Image out = clean;
  Noise noise(seed);
  for (auto& v : out.bgr)
    v = ToByte(v + std::sqrt(p.gain * v + p.read * p.read) * noise.Gaussian());
  return out;
}

Image AddLuma(const Image& clean, int sigma, std::uint64_t seed) {
  Image out = clean;
  Noise noise(seed);
  for (size_t i = 0; i < out.bgr.size(); i += 3) {
    // Drawn once per pixel, outside the channel loop: the three channels shift together, so their
    // differences survive except where a value is clipped.
    const double n = sigma * noise.Gaussian();
    for (int c = 0; c < 3; ++c)
      out.bgr[i + c] = ToByte(out.bgr[i + c] + n);
  }
  return out;
}

Image AddChroma(const Image& clean, int sigma, std::uint64_t seed) {
  // Per channel: luma^2 / 3 + 2 chroma^2 / 3 = sigma^2.
  const double luma = sigma * std::sqrt(3.0 / (1.0 + 2.0 * kChromaToLuma * kChromaToLuma));
  // With a ratio of 3, luma is sigma * sqrt(3 / 19). For sigma 10 that makes luma 3.97 and chroma
  // 11.92, and 15.8 / 3 + 2 * 142.1 / 3 comes back to 100.
  const double chroma = kChromaToLuma * luma;
  Image out = clean;
  Noise noise(seed);
  for (size_t i = 0; i < out.bgr.size(); i += 3) {
    // The divisors are the lengths of the three opponent basis vectors, which keep the components
    // at the deviations set above.
    const double y = luma * noise.Gaussian() / std::sqrt(3.0);
    const double c1 = chroma * noise.Gaussian() / std::sqrt(2.0);
    const double c2 = chroma * noise.Gaussian() / std::sqrt(6.0);
    // c1 and c2 cancel in r + g + b, leaving 3y: the colour noise does not touch the sum of the
    // channels.
    const double r = y + c1 + c2, g = y - 2.0 * c2, b = y - c1 + c2;
    out.bgr[i] = ToByte(out.bgr[i] + b);
    out.bgr[i + 1] = ToByte(out.bgr[i + 1] + g);
    out.bgr[i + 2] = ToByte(out.bgr[i + 2] + r);
  }
  return out;
}

Image AddCorrelated(const Image& clean, int sigma, std::uint64_t seed) {
  // A field one pixel wider on every side, so the box never reaches past it.
  const int fw = clean.width + 2, fh = clean.height + 2;
  std::vector<double> field(static_cast<size_t>(fw) * fh * 3);
  Noise noise(seed);
  for (auto& v : field)
    v = noise.Gaussian();
  // The mean of 9 independent samples has standard deviation 1/3: times 3 sigma.
  Image out = clean;
  for (int y = 0; y < clean.height; ++y)
    for (int x = 0; x < clean.width; ++x)
      for (int c = 0; c < 3; ++c) {
        // Field position (x + 1, y + 1) lies over pixel (x, y), so offsets 0 to 2 centre the box
        // on it. Horizontal or vertical neighbours share 6 of their 9 samples, a correlation of
        // 2/3 before rounding.
        double sum = 0;
        for (int dy = 0; dy < 3; ++dy)
          for (int dx = 0; dx < 3; ++dx)
            sum += field[(static_cast<size_t>(y + dy) * fw + (x + dx)) * 3 + c];
        const size_t i = (static_cast<size_t>(y) * clean.width + x) * 3 + c;
        out.bgr[i] = ToByte(out.bgr[i] + sigma * sum / 3.0);
      }
  return out;
}

// RGGB: red at even rows and even columns, blue at odd rows and odd columns.
int BayerChannel(int x, int y) {  // 0 blue, 1 green, 2 red
  // The result doubles as the offset within a packed BGR pixel, which is how AddCamera uses it.
  if ((y & 1) == 0)
    return (x & 1) == 0 ? 2 : 1;
  return (x & 1) == 0 ? 1 : 0;
}

Image AddCamera(const Image& clean, int sigma, std::uint64_t seed) {
  const GainFloor p = CameraParams(sigma);
  const int w = clean.width, h = clean.height;
  std::vector<float> mosaic(static_cast<size_t>(w) * h);
  Noise noise(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      // Only the one channel that the mosaic has at this pixel is read; the other two are rebuilt
      // later from neighbours.
      const double linear = std::pow(clean.bgr[i * 3 + BayerChannel(x, y)] / 255.0, 2.2);
      const double v = linear + std::sqrt(p.gain * linear + p.floor) * noise.Gaussian();
      // Clipped to 0-1 while still linear, before the demosaic spreads each value to its
      // neighbours.
      mosaic[i] = static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
  const std::vector<float> rgb = DemosaicBilinear(mosaic, w, h);
  Image out = clean;
  // DemosaicBilinear returns packed BGR in the picture's own layout, so one index serves both. The
  // gamma is applied before the JPEG step, which works on 8-bit values.
  for (size_t i = 0; i < out.bgr.size(); ++i)
    out.bgr[i] = ToByte(255.0 * std::pow(std::clamp<double>(rgb[i], 0.0, 1.0), 1.0 / 2.2));
  return JpegRoundTrip(out, 90);
}

}  // namespace

Image AddWhiteNoise(const Image& clean, double sigma, std::uint64_t seed) {
  Image out = clean;
  Noise noise(seed);
  for (auto& v : out.bgr)
    v = ToByte(v + sigma * noise.Gaussian());
  return out;
}

// The cv::Mat only wraps img's memory, with rows packed at width * 3 bytes. The const_cast is
// there because its constructor takes a non-const pointer; encoding only reads the pixels.
std::vector<unsigned char> EncodeJpeg(const Image& img, int quality) {
  // OpenCV takes libjpeg's defaults here: YCbCr with 2 x 2 luminance sampling (4:2:0).
  const cv::Mat src(img.height, img.width, CV_8UC3, const_cast<unsigned char*>(img.bgr.data()));
  std::vector<unsigned char> file;
  if (!cv::imencode(".jpg", src, file, {cv::IMWRITE_JPEG_QUALITY, quality}))
    throw std::runtime_error("JPEG encoding failed");
  return file;
}

Image JpegRoundTrip(const Image& img, int quality) {
  const cv::Mat back = cv::imdecode(EncodeJpeg(img, quality), cv::IMREAD_COLOR);
  // imdecode reports failure with an empty matrix, whose zero rows and columns fail this test too.
  if (back.rows != img.height || back.cols != img.width || back.type() != CV_8UC3)
    throw std::runtime_error("JPEG decoding failed");
  Image out = img;
  // Copied row by row through ptr, so that the matrix's row step need not equal width * 3.
  for (int y = 0; y < img.height; ++y)
    std::copy_n(back.ptr<unsigned char>(y), static_cast<size_t>(img.width) * 3,
                out.bgr.begin() + static_cast<std::ptrdiff_t>(y) * img.width * 3);
  return out;
}

std::vector<float> DemosaicBilinear(const std::vector<float>& mosaic, int width, int height) {
  // Mirrored without repeating the edge (-1 is 1), which keeps the mosaic's parity.
  auto mirror = [](int v, int n) {
    // With a single row or column the formulas below would leave the range (-1 would give 1), so
    // the lone sample stands in for its neighbours.
    if (n == 1)
      return 0;
    if (v < 0)
      return -v;
    // Holds for one step past the edge, which is as far as the callers below go. For n = 6, index
    // 6 becomes 4, still even and so still the same colour.
    if (v >= n)
      return 2 * n - 2 - v;
    return v;
  };
  auto at = [&](int x, int y) {
    return mosaic[static_cast<size_t>(mirror(y, height)) * width + mirror(x, width)];
  };
  std::vector<float> out(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // All four averages are formed at every pixel, though each mixes colours at some sites; the
      // switch picks those that are of one colour there.
      const float centre = at(x, y);
      const float cross = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) / 4;
      const float diagonal =
          (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1)) / 4;
      const float across = (at(x - 1, y) + at(x + 1, y)) / 2;
      const float upright = (at(x, y - 1) + at(x, y + 1)) / 2;
      float b, g, r;
      switch (BayerChannel(x, y)) {
        // Around a red sample the four direct neighbours are green and the four diagonal ones
        // blue; around a blue one, red takes the diagonals.
        case 2:
          r = centre, g = cross, b = diagonal;
          break;
        case 0:
          b = centre, g = cross, r = diagonal;
          break;
        default:
          // A green sample has red on two opposite sides and blue on the other two, so each is a
          // mean of two; the row's parity tells which pair is which.
          g = centre;
          if ((y & 1) == 0)  // green on a red row
            r = across, b = upright;
          else
            b = across, r = upright;
      }
      float* px = &out[(static_cast<size_t>(y) * width + x) * 3];
      px[0] = b, px[1] = g, px[2] = r;
    }
  return out;
}

Image AddNoise(const Image& clean, Kind kind, int sigma, int image) {
  const std::uint64_t seed = Seed(kind, sigma, image);
  switch (kind) {
    case Kind::kGaussian:
      return AddWhiteNoise(clean, sigma, seed);
    case Kind::kPoissonGaussian:
      return AddPoissonGaussian(clean, sigma, seed);
    case Kind::kLuma:
      return AddLuma(clean, sigma, seed);
    case Kind::kChroma:
      return AddChroma(clean, sigma, seed);
    case Kind::kCorrelated:
      return AddCorrelated(clean, sigma, seed);
    case Kind::kJpeg75:
      // The noisy picture is rounded to bytes before it is compressed, so the encoder gets the
      // same picture the gaussian kind returns for this sigma and image.
      return JpegRoundTrip(AddWhiteNoise(clean, sigma, seed), 75);
    case Kind::kJpeg90:
      return JpegRoundTrip(AddWhiteNoise(clean, sigma, seed), 90);
    case Kind::kCamera:
      return AddCamera(clean, sigma, seed);
    case Kind::kPhoton:
      return AddPhoton(clean, sigma, seed);
  }
  // Reached only by a value that is no enumerator, as every case returns.
  throw std::invalid_argument("unknown noise kind");
}

// The JPEG kinds are held against the clean picture, so their compression loss counts as part of
// the noise; the camera kind's JPEG 90 step is in its reference.
Image Reference(const Image& clean, Kind kind) {
  // No gain and no floor: the pipeline alone (the noise is drawn and weighed 0).
  return kind == Kind::kCamera ? AddCamera(clean, 0, 0) : clean;
}

// noisy needs at least as many samples as clean, in the same layout, and clean must not be empty,
// as the sum is divided by its count. Clipping near black or white can bring the result below the
// nominal sigma.
double RmsDifference(const Image& noisy, const Image& clean) {
  double sum = 0;
  for (size_t i = 0; i < clean.bgr.size(); ++i) {
    const double d = static_cast<double>(noisy.bgr[i]) - clean.bgr[i];
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(clean.bgr.size()));
}

StarField MakeStarField(int width, int height) {
  StarField field;
  field.clean.width = width;
  field.clean.height = height;
  field.clean.bgr.resize(static_cast<size_t>(width) * height * 3);
  // The largest x + y in the picture, so the ramp ends at 56 in the last corner. The minimum of 1
  // avoids 0 / 0 for a single pixel.
  const double span = std::max(1, width + height - 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rounded here so that the background stored for a dot equals the byte value beneath it
      // exactly.
      const double bg = std::round(32.0 + 24.0 * (x + y) / span);
      const size_t i = static_cast<size_t>(y) * width + x;
      // Dots fall at 8, 24, 40 and so on in both directions: a 32 x 32 picture has four, and one
      // with a side under 9 has none.
      const bool dot = x % kStarSpacing == kStarSpacing / 2 && y % kStarSpacing == kStarSpacing / 2;
      if (dot) {
        field.dots.push_back(static_cast<int>(i));
        field.background.push_back(bg);
      }
      // The brightest possible dot is 56 + 100 = 156, so no star is clipped.
      for (int c = 0; c < 3; ++c)
        field.clean.bgr[i * 3 + c] = ToByte(bg + (dot ? kStarHeight : 0));
    }
  return field;
}

// filtered must have the size of field.clean, since the dots are stored as pixel indices. A dot
// over background 40 that comes back as 115 counts 0.75; an untouched one counts 1, and one darker
// than its background counts below 0.
double StarSurvival(const StarField& field, const Image& filtered) {
  double sum = 0;
  for (size_t d = 0; d < field.dots.size(); ++d)
    for (int c = 0; c < 3; ++c)
      sum += filtered.bgr[static_cast<size_t>(field.dots[d]) * 3 + c] - field.background[d];
  return field.dots.empty() ? 0.0 : sum / (3.0 * kStarHeight * field.dots.size());
}

}  // namespace bench

// Filter quality and speed on the Kodak images, with peers in the same run.
//
// For each image, noise kind (--noise, see noise_kinds.h; white Gaussian by
// default) and noise level sigma (the photon kind: each of its gains and read
// noises), the noisy picture is made from the clean one
// and every selected filter type, intensity level and secondary level is run
// on it. Reported per kind and sigma: the noisy picture's PSNR and the true
// noise level (the RMS of noisy - clean), mean PSNR and SSIM (Wang et al.
// 2004: 11 x 11 Gaussian window, sigma 1.5, per colour channel) against the
// clean picture, and milliseconds per megapixel. Peers run on the same noisy
// pictures, told the true noise level (sigma itself for white Gaussian, the
// measured RMS for the other kinds): OpenCV's fastNlMeansDenoisingColored
// (template 7, search 21, h = hColor from a sweep) and bilateralFilter (a
// sweep of diameter and sigmas), and scikit-image's denoise_nl_means through
// bench/skimage_nlm.py. For the camera kind, clean means the clean picture
// through the camera's pipeline without noise (bench::Reference;
// --scene-reference compares with the clean picture itself). KS_estimateNoise,
// KS_estimateNoiseLevels and KS_estimateStatNoise are reported against the true level,
// and each type at Average against the best of its own intensity levels.
//
// Two checks follow the tables: how much of an isolated bright dot on a dark
// noisy background each type and level keeps, and what each does to the clean
// pictures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "kestrova/kestrova.h"
#include "noise_kinds.h"

namespace {

using bench::Image;
using bench::Kind;

// The environment variable wins over the path built into the program. It is read afresh at each
// call, so the pictures and the folder handed to the Python script come from the same place.
std::string TestData() {
  const char* env = std::getenv("KESTROVA_TESTDATA");
  return env ? env : std::string(KESTROVA_TESTDATA);
}

// Picture 5 becomes /kodak/kodim05.png. The decoder is asked for three channels whatever the file
// holds, so the copy below can step by 3. On failure the function returns false and leaves the bgr
// vector as it was.
bool LoadKodak(int index, Image* img) {
  char name[64];
  std::snprintf(name, sizeof name, "/kodak/kodim%02d.png", index);
  int n = 0;
  unsigned char* rgb = stbi_load((TestData() + name).c_str(), &img->width, &img->height, &n, 3);
  if (!rgb)
    return false;
  img->bgr.resize(static_cast<size_t>(img->width) * img->height * 3);
  // Red and blue change places here, since the decoder gives RGB and the rest of the program holds
  // packed BGR without row padding. WritePng does the reverse swap.
  for (size_t i = 0; i < img->bgr.size(); i += 3) {
    img->bgr[i] = rgb[i + 2];
    img->bgr[i + 1] = rgb[i + 1];
    img->bgr[i + 2] = rgb[i];
  }
  stbi_image_free(rgb);
  return true;
}

// Packed BGR to an RGB PNG file.
void WritePng(const Image& img, const std::string& path) {
  std::vector<unsigned char> rgb(img.bgr.size());
  for (size_t i = 0; i < rgb.size(); i += 3)
    rgb[i] = img.bgr[i + 2], rgb[i + 1] = img.bgr[i + 1], rgb[i + 2] = img.bgr[i];
  stbi_write_png(path.c_str(), img.width, img.height, 3, rgb.data(), img.width * 3);
}

// Pools the squared error over the samples of all three channels, so it gives one figure per
// picture and not a mean of channel figures. If every sample is off by 5, the mean square is 25
// and the result is 10 log10(65025 / 25), about 34.15 dB. Identical pictures give 99 in place of
// infinity, which keeps the averages in the tables finite. Both pictures must have the same size.
double Psnr(const Image& a, const Image& b) {
  double sum = 0;
  for (size_t i = 0; i < a.bgr.size(); ++i) {
    const double d = static_cast<double>(a.bgr[i]) - b.bgr[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.bgr.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Gets the local statistics from blurs alone: the variance is the blurred square minus the square
// of the blurred mean, and the covariance likewise from the product. The index is worked out at
// every pixel, border included, averaged over the picture and then over the three channels. Both
// pictures must have the same size.
double Ssim(const Image& a, const Image& b) {
  const int w = a.width, h = a.height;
  cv::Mat total = cv::Mat::zeros(h, w, CV_64F);
  double sum = 0;
  for (int c = 0; c < 3; ++c) {
    cv::Mat x(h, w, CV_64F), y(h, w, CV_64F);
    for (int r = 0; r < h; ++r)
      for (int q = 0; q < w; ++q) {
        x.at<double>(r, q) = a.bgr[(static_cast<size_t>(r) * w + q) * 3 + c];
        y.at<double>(r, q) = b.bgr[(static_cast<size_t>(r) * w + q) * 3 + c];
      }
    // Reflecting at the border gives edge pixels a full window, so the map has the picture's own
    // size and nothing needs cropping before the mean.
    auto blur = [](const cv::Mat& m) {
      cv::Mat out;
      cv::GaussianBlur(m, out, cv::Size(11, 11), 1.5, 1.5, cv::BORDER_REFLECT);
      return out;
    };
    // The two constants, 6.5025 and 58.5225, keep the quotient steady where the picture is flat.
    // With zero variance in both pictures and equal means, numerator and denominator are the same
    // and the index is 1 rather than 0 / 0.
    const double c1 = std::pow(0.01 * 255, 2), c2 = std::pow(0.03 * 255, 2);
    cv::Mat mx = blur(x), my = blur(y);
    cv::Mat sxx = blur(x.mul(x)) - mx.mul(mx);
    cv::Mat syy = blur(y.mul(y)) - my.mul(my);
    cv::Mat sxy = blur(x.mul(y)) - mx.mul(my);
    cv::Mat num = (2 * mx.mul(my) + c1).mul(2 * sxy + c2);
    cv::Mat den = (mx.mul(mx) + my.mul(my) + c1).mul(sxx + syy + c2);
    cv::Mat map;
    cv::divide(num, den, map);
    sum += cv::mean(map)[0];
  }
  return sum / 3.0;
}

// Measures elapsed time, not processor time, so a filter that spreads its work over two threads
// shows the gain. The steady clock is not moved by changes to the system time.
double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads comma-separated numbers and inclusive ranges: "1-3,7" gives 1, 2, 3, 7. An empty string
// gives an empty list, and a range that runs downwards adds nothing.
std::vector<int> ParseList(const std::string& s) {
  std::vector<int> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    // The search for the dash starts at the second character, so a leading minus is read as a
    // sign. "-4" is one number, and "-4--2" splits at the second dash into -4, -3, -2.
    const auto dash = item.find('-', 1);
    if (dash != std::string::npos) {
      for (int v = std::stoi(item.substr(0, dash)); v <= std::stoi(item.substr(dash + 1)); ++v)
        out.push_back(v);
    } else {
      out.push_back(std::stoi(item));
    }
  }
  return out;
}

// The position in this list is also the type number passed to KS_filterEx, and kLevelNames is
// indexed by the level that Strength takes. The order of both must therefore stay in step with
// those numbers, and types run from 0 to 5, levels from 0 to 4.
const char* kTypeNames[] = {"KNN", "NLM", "QuickNLM", "StatKNN", "StatNLM", "StatQuickNLM"};
const char* kLevelNames[] = {"Light", "QuiteLight", "Average", "QuiteHeavy", "Heavy"};

// The middle level 2 gives the base strength, 0.2 for types 0 and 3 and 0.4 for the others, and
// each level moves it by 0.06. Type 0 at level 0 gets 0.08; type 1 at level 4 gets 0.52.
float Strength(int type, int level) {
  return static_cast<float>(level * 2 - 4) * 0.03f + ((type % 3) == 0 ? 0.2f : 0.4f);
}

// Holds sums, which PrintTable divides. The scores are averaged per picture, while time is total
// seconds over total megapixels, so larger pictures weigh more in the speed column.
struct Stat {
  double psnr = 0, ssim = 0, seconds = 0, megapixels = 0;
  int n = 0;
  void Add(double p, double s, double sec, double mp) {
    psnr += p, ssim += s, seconds += sec, megapixels += mp, ++n;
  }
};

using Table = std::map<std::string, std::map<int, Stat>>;  // row -> sigma -> stat

// The result is the key of a sorted map, so this text also sets the order of the printed rows. The
// leading digit groups rows by type; within a type the levels come alphabetically, Average before
// Light. "noisy input" and the "peer" rows start with letters and so follow all the filters.
std::string RowName(int type, int level, int sec) {
  char row[96];
  std::snprintf(row, sizeof row, "%d %-12s %-10s sec %+d", type, kTypeNames[type],
                kLevelNames[level], sec);
  return row;
}

// Level 0 gives 0.2 and each step adds 0.025, so -4 gives 0.1 and 4 gives 0.3.
float Secondary(int sec) {
  return static_cast<float>(sec) * 0.025f + 0.2f;
}

// The levels a kind is run at: the photon kind's own (numbered from 1),
// the --sigmas list for the others.
std::vector<int> LevelsOf(Kind kind, const std::vector<int>& sigmas) {
  if (kind != Kind::kPhoton)
    return sigmas;
  std::vector<int> numbers;
  for (std::size_t i = 0; i < bench::PhotonLevels().size(); ++i)
    numbers.push_back(static_cast<int>(i) + 1);
  return numbers;
}

// A kind's level as the report names it: "s15", or the photon level's name.
std::string LevelName(Kind kind, int sigma) {
  if (kind == Kind::kPhoton)
    return bench::PhotonLevels().at(static_cast<std::size_t>(sigma - 1)).name;
  return "s" + std::to_string(sigma);
}

void PrintTable(const Table& table, Kind kind, const std::vector<int>& sigmas) {
  std::printf("| %-44s |", "filter");
  for (int s : sigmas)
    std::printf(" %-10s PSNR |   SSIM |   ms/MP |", LevelName(kind, s).c_str());
  std::printf("\n|%s|", std::string(46, '-').c_str());
  for (size_t i = 0; i < sigmas.size(); ++i)
    std::printf("----------------:|-------:|--------:|");
  std::printf("\n");
  for (const auto& [row, per_sigma] : table) {
    std::printf("| %-44s |", row.c_str());
    for (int s : sigmas) {
      const auto it = per_sigma.find(s);
      if (it == per_sigma.end() || it->second.n == 0) {
        std::printf(" %15s | %6s | %7s |", "-", "-", "-");
        continue;
      }
      const Stat& st = it->second;
      std::printf(" %15.2f | %6.4f | %7.1f |", st.psnr / st.n, st.ssim / st.n,
                  st.megapixels > 0 ? 1000.0 * st.seconds / st.megapixels : 0.0);
    }
    std::printf("\n");
  }
}

// For each type run at Average, per level of the noise: its mean PSNR at
// Average, the best of its own intensity levels (and which) and the gap, so
// that a noise level read too low or too high shows at once.
void PrintAverageAgainstBest(const Table& table, Kind kind, const std::vector<int>& sigmas,
                             const std::vector<int>& types, const std::vector<int>& levels,
                             int sec) {
  constexpr int kAverage = 2;
  if (std::find(levels.begin(), levels.end(), kAverage) == levels.end())
    return;
  std::printf("\nAt Average against the best of its own levels (PSNR, dB):\n");
  auto mean_psnr = [&](int type, int level, int s) {
    const auto row = table.find(RowName(type, level, sec));
    if (row == table.end())
      return -1.0;
    const auto it = row->second.find(s);
    return it == row->second.end() || it->second.n == 0 ? -1.0 : it->second.psnr / it->second.n;
  };
  for (int type : types)
    for (int s : sigmas) {
      const double average = mean_psnr(type, kAverage, s);
      if (average < 0)
        continue;
      double best = average;
      int best_level = kAverage;
      for (int level : levels)
        if (mean_psnr(type, level, s) > best)
          best = mean_psnr(type, level, s), best_level = level;
      std::printf("  %d %-12s %-10s Average %6.2f, best %6.2f (%s), gap %+.2f\n", type,
                  kTypeNames[type], LevelName(kind, s).c_str(), average, best,
                  kLevelNames[best_level], average - best);
    }
}

// One picture's true noise level and the library's estimates of it: the
// fine-scale estimate (KS_estimateNoise), the levels by brightness
// (KS_estimateNoiseLevels) taken over the picture's pixels, and the level the
// Stat types work to (KS_estimateStatNoise).
struct Level {
  int image;
  double truth, estimate, levels, stat;
  double model, cell;  // KS_estimateStatNoiseLevels against the truth: over the picture, worst
};

// Mean and worst (farthest from 1) of one estimate over the truth, and the
// picture of the worst.
struct Ratio {
  // The worst ratio starts at the ideal value 1, and the comparison accepts equality so that the
  // first picture always registers its number, even with a perfect estimate. Ratios 0.9 and then
  // 1.05 leave 0.9 as the worst. On a tie the later picture is kept.
  double sum = 0, worst = 1;
  int worst_image = 0;
  void Add(double r, int image) {
    sum += r;
    if (std::abs(r - 1) >= std::abs(worst - 1))
      worst = r, worst_image = image;
  }
};

// The range of brightness (as the library's estimates by brightness take it:
// the mean of the three channels) of the pixel at bgr[i].
int RangeOf(const std::vector<unsigned char>& bgr, std::size_t i) {
  return (bgr[i] + bgr[i + 1] + bgr[i + 2]) / 3 * KS_NOISE_LEVELS / 256;
}

// The root mean square of the levels by brightness over a picture's pixels.
double LevelsOverPicture(const Image& img) {
  float levels[KS_NOISE_LEVELS * 3] = {};
  KS_estimateNoiseLevels(img.bgr.data(), img.width, img.height, 3, levels);
  double sum = 0;
  for (std::size_t i = 0; i + 2 < img.bgr.size(); i += 3) {
    const int range = RangeOf(img.bgr, i);
    for (int c = 0; c < 3; ++c)
      sum += static_cast<double>(levels[range * 3 + c]) * levels[range * 3 + c];
  }
  return std::sqrt(sum / static_cast<double>(img.bgr.size()));
}

// KS_estimateStatNoiseLevels against the noise itself (noisy - truth) in the
// opponent channels: `overall`, the model's root mean square over the
// picture's pixels (each at its clean brightness's range) and channels over
// the noise's; `cell`, of the ranges holding at least 2 % of the pixels and
// the channels whose noise there is at least a quarter of the noise's root
// mean square, the ratio farthest from 1.
struct ModelFit {
  double overall = 0, cell = 1;
};
ModelFit StatModelFit(const Image& noisy, const Image& truth) {
  constexpr int kRanges = KS_NOISE_LEVELS;
  float levels[kRanges * 3] = {};
  KS_estimateStatNoiseLevels(noisy.bgr.data(), noisy.width, noisy.height, 3, levels);
  const double norm[3] = {1 / std::sqrt(3.0), 1 / std::sqrt(2.0), 1 / std::sqrt(6.0)};
  double noise[kRanges][3] = {};
  long long count[kRanges] = {};
  for (std::size_t i = 0; i + 2 < truth.bgr.size(); i += 3) {
    const int range = RangeOf(truth.bgr, i);
    const double b = noisy.bgr[i] - truth.bgr[i], g = noisy.bgr[i + 1] - truth.bgr[i + 1],
                 r = noisy.bgr[i + 2] - truth.bgr[i + 2];
    const double opp[3] = {(b + g + r) * norm[0], (r - b) * norm[1], (r - 2 * g + b) * norm[2]};
    for (int c = 0; c < 3; ++c)
      noise[range][c] += opp[c] * opp[c];
    ++count[range];
  }
  double all = 0, model = 0;
  long long pixels = 0;
  for (int g = 0; g < kRanges; ++g) {
    pixels += count[g];
    for (int c = 0; c < 3; ++c) {
      all += noise[g][c];
      model += static_cast<double>(count[g]) * levels[g * 3 + c] * levels[g * 3 + c];
    }
  }
  ModelFit fit;
  if (!(all > 0))
    return fit;
  fit.overall = std::sqrt(model / all);
  const double rms = std::sqrt(all / (3.0 * static_cast<double>(pixels)));
  for (int g = 0; g < kRanges; ++g) {
    if (count[g] * 50 < pixels)
      continue;
    for (int c = 0; c < 3; ++c) {
      const double level = std::sqrt(noise[g][c] / static_cast<double>(count[g]));
      if (level < rms / 4)
        continue;
      const double r = levels[g * 3 + c] / level;
      if (std::abs(r - 1) > std::abs(fit.cell - 1))
        fit.cell = r;
    }
  }
  return fit;
}

// The star field for noise sigma: white Gaussian on the dark background,
// seeded 20261213 + 1000 sigma + 900000.
void StarCheck(const std::vector<int>& sigmas, const std::vector<int>& types,
               const std::vector<int>& levels, int threads) {
  const bench::StarField field = bench::MakeStarField(512, 512);
  std::printf(
      "\n## Star field: %zu dots %d above a dark background (32 to 56), white noise; the mean "
      "share of a dot's height left, %%\n\n",
      field.dots.size(), bench::kStarHeight);
  std::printf("| %-30s |", "filter");
  for (int s : sigmas)
    std::printf(" sigma %-2d |", s);
  std::printf("\n|%s|", std::string(32, '-').c_str());
  for (size_t i = 0; i < sigmas.size(); ++i)
    std::printf("---------:|");
  std::printf("\n");
  // One noisy field per sigma is made up front and shared by every row, so differences between
  // rows come from the filters and not from the noise.
  std::vector<Image> noisy;
  for (int s : sigmas)
    noisy.push_back(bench::AddWhiteNoise(field.clean, s, 20261213ULL + 1000ULL * s + 900000ULL));
  std::printf("| %-30s |", "none (noisy input)");
  for (const Image& n : noisy)
    std::printf(" %8.1f |", 100.0 * bench::StarSurvival(field, n));
  std::printf("\n");
  for (int type : types)
    for (int level : levels) {
      char row[64];
      std::snprintf(row, sizeof row, "%d %-12s %-10s", type, kTypeNames[type], kLevelNames[level]);
      std::printf("| %-30s |", row);
      for (const Image& n : noisy) {
        // The filter works in place, so each run needs its own copy; without it the next type
        // would get an already filtered field.
        Image out = n;
        KS_filterEx(out.bgr.data(), out.width, out.height, 3, Strength(type, level), Secondary(0),
                    type, threads);
        std::printf(" %8.1f |", 100.0 * bench::StarSurvival(field, out));
      }
      std::printf("\n");
      std::fflush(stdout);
    }
}

// The mean change and the PSNR are averaged over pictures, but the largest change is the maximum
// over all of them, so a single sample in one picture can set it. A picture the filter leaves
// untouched counts as 99 dB in the PSNR mean.
void CleanCheck(const std::vector<Image>& pictures, const std::vector<int>& types,
                const std::vector<int>& levels, int threads) {
  std::printf(
      "\n## Clean pictures, no noise added (%zu Kodak images): change per sample (mean and "
      "largest absolute) and PSNR against the clean picture\n\n",
      pictures.size());
  std::printf("| %-30s | mean abs | max abs |   PSNR |\n", "filter");
  std::printf("|%s|---------:|--------:|-------:|\n", std::string(32, '-').c_str());
  for (int type : types)
    for (int level : levels) {
      double mean = 0, psnr = 0;
      int worst = 0;
      for (const Image& clean : pictures) {
        Image out = clean;
        KS_filterEx(out.bgr.data(), out.width, out.height, 3, Strength(type, level), Secondary(0),
                    type, threads);
        double sum = 0;
        for (size_t i = 0; i < out.bgr.size(); ++i) {
          const int d = std::abs(static_cast<int>(out.bgr[i]) - clean.bgr[i]);
          sum += d;
          worst = std::max(worst, d);
        }
        mean += sum / static_cast<double>(out.bgr.size());
        psnr += Psnr(out, clean);
      }
      char row[64];
      std::snprintf(row, sizeof row, "%d %-12s %-10s", type, kTypeNames[type], kLevelNames[level]);
      std::printf("| %-30s | %8.3f | %7d | %6.2f |\n", row, mean / pictures.size(), worst,
                  psnr / pictures.size());
      std::fflush(stdout);
    }
}

std::string Join(const std::vector<int>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i)
    out += (i ? "," : "") + std::to_string(v[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> images = ParseList("1-24"), sigmas = ParseList("5,10,20,30"),
                   types = ParseList("0-5"), levels = ParseList("0-4"), secondaries = {0},
                   check_types = ParseList("0-5"), check_levels = ParseList("0-4");
  std::vector<Kind> kinds = {Kind::kGaussian};
  int threads = 2;
  bool opencv = true, skimage = true, speed = true, checks = true, scene_reference = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    bool bad = false;
    if (a == "--images")
      images = ParseList(next());
    else if (a == "--sigmas")
      sigmas = ParseList(next());
    else if (a == "--types")
      types = ParseList(next());
    else if (a == "--levels")
      levels = ParseList(next());
    else if (a == "--secondaries")
      secondaries = ParseList(next());
    else if (a == "--noise") {
      kinds.clear();
      std::stringstream list(next());
      std::string name;
      while (std::getline(list, name, ',')) {
        Kind k;
        if (name == "all") {
          for (const auto& info : bench::Kinds())
            kinds.push_back(info.kind);
        } else if (bench::KindByName(name, &k)) {
          kinds.push_back(k);
        } else {
          bad = true;
        }
      }
      bad = bad || kinds.empty();
    } else if (a == "--check-types")
      check_types = ParseList(next());
    else if (a == "--check-levels")
      check_levels = ParseList(next());
    else if (a == "--threads")
      threads = std::stoi(next());
    else if (a == "--no-opencv")
      opencv = false;
    else if (a == "--no-skimage")
      skimage = false;
    else if (a == "--no-speed")
      speed = false;
    else if (a == "--no-checks")
      checks = false;
    else if (a == "--scene-reference")
      scene_reference = true;
    else
      bad = true;
    if (bad) {
      std::fprintf(
          stderr,
          "usage: quality [--images 1-24] [--sigmas 5,10,20,30] [--types 0-5] [--levels 0-4]\n"
          "               [--secondaries -4,0,4] [--noise KIND,...|all] [--threads 2]\n"
          "               [--check-types 0-5] [--check-levels 0-4]\n"
          "               [--no-opencv] [--no-skimage] [--no-speed] [--no-checks]\n"
          "               [--scene-reference]\n"
          "noise kinds:\n");
      for (const auto& info : bench::Kinds())
        std::fprintf(stderr, "  %-8s %s\n", info.name, info.description);
      return 2;
    }
  }
  cv::setNumThreads(threads);
  // The noisy pictures for scikit-image, in a folder of this run's own.
  const std::string work =
      (std::filesystem::temp_directory_path() / ("kestrova-quality-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(work);
  const std::string manifest_path = work + "/manifest.txt", results_path = work + "/results.txt";
  std::FILE* manifest = skimage ? std::fopen(manifest_path.c_str(), "w") : nullptr;
  if (skimage && !manifest) {
    std::fprintf(stderr, "cannot write %s\n", manifest_path.c_str());
    return 1;
  }

  std::map<Kind, Table> tables;
  std::map<Kind, std::map<int, std::vector<Level>>> noise_levels;  // kind -> sigma -> pictures
  const double nlm_factors[] = {0.45, 0.6, 0.75, 0.9};
  const double bil_color[] = {1.0, 1.5, 2.0, 3.0};
  const int bil_d[] = {5, 9};
  const double bil_space[] = {1.5, 3.0};
  std::vector<Image> cleans;
  std::map<Kind, double> reference_psnr;  // mean PSNR of a kind's own reference

  for (int index : images) {
    Image clean;
    if (!LoadKodak(index, &clean)) {
      std::fprintf(stderr, "cannot read kodim%02d.png under %s\n", index, TestData().c_str());
      return 1;
    }
    for (Kind kind : kinds) {
      const Image truth = scene_reference ? clean : bench::Reference(clean, kind);
      const bool own_truth = truth.bgr != clean.bgr;
      if (own_truth)
        reference_psnr[kind] += Psnr(truth, clean) / static_cast<double>(images.size());
      std::string truth_name = "-";
      if (own_truth && skimage) {
        truth_name =
            work + "/truth_" + bench::Info(kind).name + "_" + std::to_string(index) + ".png";
        WritePng(truth, truth_name);
      }
      for (int sigma : LevelsOf(kind, sigmas)) {
        Table& table = tables[kind];
        const Image noisy = bench::AddNoise(clean, kind, sigma, index);
        // White Gaussian's level is sigma itself; for the other kinds, what was added.
        const double rms = bench::RmsDifference(noisy, truth);
        const double level = kind == Kind::kGaussian ? sigma : rms;
        table["noisy input"][sigma].Add(Psnr(noisy, truth), Ssim(noisy, truth), 0, 0);
        float est = 0, stat = 0;
        KS_estimateNoise(noisy.bgr.data(), noisy.width, noisy.height, 3, &est);
        KS_estimateStatNoise(noisy.bgr.data(), noisy.width, noisy.height, 3, &stat);
        const ModelFit fit = StatModelFit(noisy, truth);
        noise_levels[kind][sigma].push_back(
            {index, rms, est, LevelsOverPicture(noisy), stat, fit.overall, fit.cell});
        for (int type : types)
          for (int lev : levels)
            for (int sec : secondaries) {
              Image out = noisy;
              const double t = Seconds([&] {
                KS_filterEx(out.bgr.data(), out.width, out.height, 3, Strength(type, lev),
                            Secondary(sec), type, threads);
              });
              table[RowName(type, lev, sec)][sigma].Add(Psnr(out, truth), Ssim(out, truth), t,
                                                        clean.megapixels());
            }
        if (opencv) {
          const cv::Mat src(noisy.height, noisy.width, CV_8UC3,
                            const_cast<unsigned char*>(noisy.bgr.data()));
          for (double f : nlm_factors) {
            Image out = noisy;
            cv::Mat dst(out.height, out.width, CV_8UC3, out.bgr.data());
            const double t = Seconds([&] {
              cv::fastNlMeansDenoisingColored(src, dst, static_cast<float>(f * level),
                                              static_cast<float>(f * level), 7, 21);
            });
            char row[96];
            std::snprintf(row, sizeof row, "peer OpenCV NLM h=%.2fs", f);
            table[row][sigma].Add(Psnr(out, truth), Ssim(out, truth), t, clean.megapixels());
          }
          for (int d : bil_d)
            for (double c : bil_color)
              for (double s : bil_space) {
                Image out = noisy;
                cv::Mat dst(out.height, out.width, CV_8UC3, out.bgr.data());
                const double t = Seconds([&] { cv::bilateralFilter(src, dst, d, c * level, s); });
                char row[96];
                std::snprintf(row, sizeof row, "peer OpenCV bilateral d=%d c=%.1fs s=%.1f", d, c,
                              s);
                table[row][sigma].Add(Psnr(out, truth), Ssim(out, truth), t, clean.megapixels());
              }
        }
        if (skimage) {
          char name[160];
          std::snprintf(name, sizeof name, "%s/noisy_%s_%02d_%02d.png", work.c_str(),
                        bench::Info(kind).name, index, sigma);
          WritePng(noisy, name);
          std::fprintf(manifest, "%d %d %d %.6f %s %s\n", static_cast<int>(kind), sigma, index,
                       level, name, truth_name.c_str());
        }
      }
    }
    if (checks)
      cleans.push_back(std::move(clean));
    std::fprintf(stderr, "kodim%02d done\n", index);
  }

  if (skimage) {
    std::fclose(manifest);
    std::remove(results_path.c_str());
    const std::string cmd = "/usr/bin/python3 " + std::string(KESTROVA_BENCH_DIR) +
                            "/skimage_nlm.py --manifest " + manifest_path + " --results " +
                            results_path + " --testdata " + TestData();
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "skimage_nlm.py failed (its pictures are left in %s)\n", work.c_str());
      return 1;
    }
    // kind sigma factor image PSNR SSIM seconds megapixels, a line per run
    std::FILE* results = std::fopen(results_path.c_str(), "r");
    int kind = 0, sigma = 0, image = 0;
    double factor = 0, psnr = 0, ssim = 0, seconds = 0, mp = 0;
    while (results && std::fscanf(results, "%d %d %lf %d %lf %lf %lf %lf", &kind, &sigma, &factor,
                                  &image, &psnr, &ssim, &seconds, &mp) == 8) {
      char row[96];
      std::snprintf(row, sizeof row, "peer scikit-image NLM h=%.1fs, 1 thread", factor);
      tables[static_cast<Kind>(kind)][row][sigma].Add(psnr, ssim, seconds, mp);
    }
    if (results)
      std::fclose(results);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
  }

  for (Kind kind : kinds) {
    std::printf(
        "\n## Noise %s: %s\n\nMean over %zu Kodak images (%s); %d threads; peers told %s\n\n",
        bench::Info(kind).name, bench::Info(kind).description, images.size(), Join(images).c_str(),
        threads, kind == Kind::kGaussian ? "sigma" : "the true level (RMS of noisy - clean)");
    if (reference_psnr.count(kind))
      std::printf(
          "Clean here is the clean picture through the same pipeline without noise, itself "
          "%.2f dB (mean PSNR) from the clean picture (--scene-reference: against the clean "
          "picture)\n\n",
          reference_psnr[kind]);
    const std::vector<int> kind_levels = LevelsOf(kind, sigmas);
    PrintTable(tables[kind], kind, kind_levels);
    PrintAverageAgainstBest(tables[kind], kind, kind_levels, types, levels, secondaries.front());
    std::printf(
        "\nTrue level (RMS of noisy - clean), and against it KS_estimateNoise, "
        "KS_estimateNoiseLevels (over the picture) and KS_estimateStatNoise (the Stat types' "
        "level); then KS_estimateStatNoiseLevels against the noise by opponent channel and "
        "brightness, over the picture (its root mean square) and in the cell (range and "
        "channel) farthest from it:\n");
    for (int s : kind_levels) {
      const auto& pictures = noise_levels[kind][s];
      double rms = 0, lo = 1e9, hi = 0;
      Ratio fine, levels, stat, model, cell;
      for (const Level& p : pictures) {
        model.Add(p.model, p.image);
        cell.Add(p.cell, p.image);
        rms += p.truth, lo = std::min(lo, p.truth), hi = std::max(hi, p.truth);
        const double truth = kind == Kind::kGaussian ? s : p.truth;
        fine.Add(p.estimate / truth, p.image);
        levels.Add(p.levels / truth, p.image);
        stat.Add(p.stat / truth, p.image);
      }
      const double n = static_cast<double>(pictures.size());
      std::printf(
          "  %-10s: RMS %6.2f (%.2f to %.2f); estimate / %s: mean %.3f, worst %.3f "
          "(kodim%02d); levels: mean %.3f, worst %.3f (kodim%02d); Stat: mean %.3f, worst %.3f "
          "(kodim%02d)\n",
          LevelName(kind, s).c_str(), rms / n, lo, hi, kind == Kind::kGaussian ? "sigma" : "RMS",
          fine.sum / n, fine.worst, fine.worst_image, levels.sum / n, levels.worst,
          levels.worst_image, stat.sum / n, stat.worst, stat.worst_image);
      std::printf(
          "            Stat model over the picture: mean %.3f, worst %.3f (kodim%02d); worst cell: "
          "mean %.3f, worst %.3f (kodim%02d)\n",
          model.sum / n, model.worst, model.worst_image, cell.sum / n, cell.worst,
          cell.worst_image);
    }
  }
  std::fflush(stdout);

  if (checks) {
    StarCheck(sigmas, check_types, check_levels, threads);
    CleanCheck(cleans, check_types, check_levels, threads);
  }

  // Speed at 1 and 2 threads, same pictures for every filter: sigma 20 noise
  // on the first (up to) four images, each timing the median of three runs.
  if (speed) {
    const std::vector<int> speed_images(images.begin(),
                                        images.begin() + std::min<std::size_t>(4, images.size()));
    std::vector<Image> noisy_set;
    for (int index : speed_images) {
      Image clean;
      LoadKodak(index, &clean);
      noisy_set.push_back(bench::AddNoise(clean, Kind::kGaussian, 20, index));
    }
    auto median_ms_per_mp = [&](const std::function<void(Image&)>& run) {
      double total = 0, mp = 0;
      for (const Image& noisy : noisy_set) {
        std::vector<double> t;
        for (int rep = 0; rep < 3; ++rep) {
          Image copy = noisy;
          t.push_back(Seconds([&] { run(copy); }));
        }
        std::sort(t.begin(), t.end());
        total += t[1];
        mp += noisy.megapixels();
      }
      return 1000.0 * total / mp;
    };
    std::printf("\nSpeed, ms per megapixel (sigma 20, Average, median of 3 runs, %zu images):\n",
                noisy_set.size());
    std::printf("%-40s %10s %10s\n", "filter", "1 thread", "2 threads");
    for (int type : types) {
      double ms[2];
      for (int t = 1; t <= 2; ++t)
        ms[t - 1] = median_ms_per_mp([&](Image& img) {
          KS_filterEx(img.bgr.data(), img.width, img.height, 3, Strength(type, 2), 0.2f, type, t);
        });
      std::printf("%d %-38s %10.1f %10.1f\n", type, kTypeNames[type], ms[0], ms[1]);
    }
    if (opencv) {
      double nlm[2], bil5[2], bil9[2];
      for (int t = 1; t <= 2; ++t) {
        cv::setNumThreads(t);
        nlm[t - 1] = median_ms_per_mp([&](Image& img) {
          cv::Mat m(img.height, img.width, CV_8UC3, img.bgr.data()), out;
          cv::fastNlMeansDenoisingColored(m, out, 12.0f, 12.0f, 7, 21);
        });
        bil5[t - 1] = median_ms_per_mp([&](Image& img) {
          cv::Mat m(img.height, img.width, CV_8UC3, img.bgr.data()), out;
          cv::bilateralFilter(m, out, 5, 60.0, 3.0);
        });
        bil9[t - 1] = median_ms_per_mp([&](Image& img) {
          cv::Mat m(img.height, img.width, CV_8UC3, img.bgr.data()), out;
          cv::bilateralFilter(m, out, 9, 60.0, 3.0);
        });
      }
      cv::setNumThreads(threads);
      std::printf("%-40s %10.1f %10.1f\n", "peer OpenCV NLM (template 7, search 21)", nlm[0],
                  nlm[1]);
      std::printf("%-40s %10.1f %10.1f\n", "peer OpenCV bilateral d=5", bil5[0], bil5[1]);
      std::printf("%-40s %10.1f %10.1f\n", "peer OpenCV bilateral d=9", bil9[0], bil9[1]);
    }
  }
  return 0;
}

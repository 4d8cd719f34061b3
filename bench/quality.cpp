// Filter quality and speed on the Kodak images, with peers in the same run.
//
// For each image and noise level sigma, white Gaussian noise is added to the
// clean picture (Box-Muller on a xorshift64* generator seeded with
// 20261213 + 1000 * sigma + image number; clipped and rounded to 8 bits), and
// every selected filter type, intensity level and secondary level is run on
// it. Reported per sigma: mean PSNR and SSIM (Wang et al. 2004: 11 x 11
// Gaussian window, sigma 1.5, per colour channel) against the clean picture,
// and milliseconds per megapixel. Peers run on the same noisy pictures:
// OpenCV's fastNlMeansDenoisingColored (template 7, search 21, h = hColor from
// a sweep) and bilateralFilter (a sweep of diameter and sigmas), and
// scikit-image's denoise_nl_means through bench/skimage_nlm.py. The Stat
// types' noise estimate is reported against the true sigma.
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

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "kestrova/kestrova.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> bgr;  // packed blue-green-red
  double megapixels() const { return width * static_cast<double>(height) / 1e6; }
};

std::string TestData() {
  const char* env = std::getenv("KESTROVA_TESTDATA");
  return env ? env : std::string(KESTROVA_TESTDATA);
}

bool LoadKodak(int index, Image* img) {
  char name[64];
  std::snprintf(name, sizeof name, "/kodak/kodim%02d.png", index);
  int n = 0;
  unsigned char* rgb = stbi_load((TestData() + name).c_str(), &img->width, &img->height, &n, 3);
  if (!rgb)
    return false;
  img->bgr.resize(static_cast<size_t>(img->width) * img->height * 3);
  for (size_t i = 0; i < img->bgr.size(); i += 3) {
    img->bgr[i] = rgb[i + 2];
    img->bgr[i + 1] = rgb[i + 1];
    img->bgr[i + 2] = rgb[i];
  }
  stbi_image_free(rgb);
  return true;
}

// xorshift64* and Box-Muller: the same noise on every machine.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed ? seed : 1) {}
  double Uniform() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return ((state_ * 2685821657736338717ULL) >> 11) * (1.0 / 9007199254740992.0);
  }
  double Gaussian() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double u = 0;
    while (u <= 1e-300)
      u = Uniform();
    const double v = Uniform();
    const double r = std::sqrt(-2.0 * std::log(u));
    spare_ = r * std::sin(2 * M_PI * v);
    has_spare_ = true;
    return r * std::cos(2 * M_PI * v);
  }

 private:
  std::uint64_t state_;
  double spare_ = 0;
  bool has_spare_ = false;
};

Image AddNoise(const Image& clean, double sigma, int index) {
  Image out = clean;
  Noise noise(20261213ULL + 1000ULL * static_cast<std::uint64_t>(sigma) +
              static_cast<std::uint64_t>(index));
  for (auto& v : out.bgr)
    v = static_cast<unsigned char>(
        std::clamp(std::round(v + sigma * noise.Gaussian()), 0.0, 255.0));
  return out;
}

double Psnr(const Image& a, const Image& b) {
  double sum = 0;
  for (size_t i = 0; i < a.bgr.size(); ++i) {
    const double d = static_cast<double>(a.bgr[i]) - b.bgr[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.bgr.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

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
    auto blur = [](const cv::Mat& m) {
      cv::Mat out;
      cv::GaussianBlur(m, out, cv::Size(11, 11), 1.5, 1.5, cv::BORDER_REFLECT);
      return out;
    };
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

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<int> ParseList(const std::string& s) {
  std::vector<int> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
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

const char* kTypeNames[] = {"KNN", "NLM", "QuickNLM", "StatKNN", "StatNLM", "StatQuickNLM"};
const char* kLevelNames[] = {"Light", "QuiteLight", "Average", "QuiteHeavy", "Heavy"};

float Strength(int type, int level) {
  return static_cast<float>(level * 2 - 4) * 0.03f + ((type % 3) == 0 ? 0.2f : 0.4f);
}

struct Stat {
  double psnr = 0, ssim = 0, seconds = 0, megapixels = 0;
  int n = 0;
  void Add(double p, double s, double sec, double mp) {
    psnr += p, ssim += s, seconds += sec, megapixels += mp, ++n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> images = ParseList("1-24"), sigmas = ParseList("5,10,20,30"),
                   types = ParseList("0-5"), levels = ParseList("0-4"), secondaries = {0};
  int threads = 2;
  bool opencv = true, skimage = true;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--images")
      images = ParseList(next());
    else if (a == "--sigmas")
      sigmas = ParseList(next());
    else if (a == "--types")
      types = ParseList(next());
    else if (a == "--levels")
      levels = ParseList(next());
    else if (a == "--secondaries") {
      secondaries.clear();
      for (int v : ParseList(next()))
        secondaries.push_back(v);
    } else if (a == "--threads")
      threads = std::stoi(next());
    else if (a == "--no-opencv")
      opencv = false;
    else if (a == "--no-skimage")
      skimage = false;
    else {
      std::fprintf(
          stderr,
          "usage: quality [--images 1-24] [--sigmas 5,10,20,30] [--types 0-5] [--levels 0-4]\n"
          "               [--secondaries -4,0,4] [--threads 2] [--no-opencv] [--no-skimage]\n");
      return 2;
    }
  }
  cv::setNumThreads(threads);
  const std::string work = (std::filesystem::temp_directory_path() / "kestrova-quality").string();
  std::filesystem::create_directories(work);

  std::map<std::string, std::map<int, Stat>> table;  // row -> sigma -> stat
  std::map<int, std::vector<double>> estimates;
  const double nlm_factors[] = {0.45, 0.6, 0.75, 0.9};
  const double bil_color[] = {1.0, 1.5, 2.0, 3.0};
  const int bil_d[] = {5, 9};
  const double bil_space[] = {1.5, 3.0};

  for (int index : images) {
    Image clean;
    if (!LoadKodak(index, &clean)) {
      std::fprintf(stderr, "cannot read kodim%02d.png under %s\n", index, TestData().c_str());
      return 1;
    }
    for (int sigma : sigmas) {
      const Image noisy = AddNoise(clean, sigma, index);
      table["noisy input"][sigma].Add(Psnr(noisy, clean), Ssim(noisy, clean), 0, 0);
      float est = 0;
      KS_estimateNoise(noisy.bgr.data(), noisy.width, noisy.height, 3, &est);
      estimates[sigma].push_back(est);
      for (int type : types)
        for (int level : levels)
          for (int sec : secondaries) {
            Image out = noisy;
            const float secondary = static_cast<float>(sec) * 0.025f + 0.2f;
            const double t = Seconds([&] {
              KS_filterEx(out.bgr.data(), out.width, out.height, 3, Strength(type, level),
                          secondary, type, threads);
            });
            char row[96];
            std::snprintf(row, sizeof row, "%d %-12s %-10s sec %+d", type, kTypeNames[type],
                          kLevelNames[level], sec);
            table[row][sigma].Add(Psnr(out, clean), Ssim(out, clean), t, clean.megapixels());
          }
      if (opencv) {
        const cv::Mat src(noisy.height, noisy.width, CV_8UC3,
                          const_cast<unsigned char*>(noisy.bgr.data()));
        for (double f : nlm_factors) {
          Image out = noisy;
          cv::Mat dst(out.height, out.width, CV_8UC3, out.bgr.data());
          const double t = Seconds([&] {
            cv::fastNlMeansDenoisingColored(src, dst, static_cast<float>(f * sigma),
                                            static_cast<float>(f * sigma), 7, 21);
          });
          char row[96];
          std::snprintf(row, sizeof row, "peer OpenCV NLM h=%.2fs", f);
          table[row][sigma].Add(Psnr(out, clean), Ssim(out, clean), t, clean.megapixels());
        }
        for (int d : bil_d)
          for (double c : bil_color)
            for (double s : bil_space) {
              Image out = noisy;
              cv::Mat dst(out.height, out.width, CV_8UC3, out.bgr.data());
              const double t = Seconds([&] { cv::bilateralFilter(src, dst, d, c * sigma, s); });
              char row[96];
              std::snprintf(row, sizeof row, "peer OpenCV bilateral d=%d c=%.1fs s=%.1f", d, c, s);
              table[row][sigma].Add(Psnr(out, clean), Ssim(out, clean), t, clean.megapixels());
            }
      }
      if (skimage) {
        char name[128];
        std::snprintf(name, sizeof name, "%s/noisy_%02d_%02d.png", work.c_str(), index, sigma);
        std::vector<unsigned char> rgb(noisy.bgr.size());
        for (size_t i = 0; i < rgb.size(); i += 3)
          rgb[i] = noisy.bgr[i + 2], rgb[i + 1] = noisy.bgr[i + 1], rgb[i + 2] = noisy.bgr[i];
        stbi_write_png(name, noisy.width, noisy.height, 3, rgb.data(), noisy.width * 3);
      }
    }
    std::fprintf(stderr, "kodim%02d done\n", index);
  }

  std::printf("Mean over %zu Kodak images; %d threads; PSNR dB / SSIM / ms per megapixel\n",
              images.size(), threads);
  std::printf("%-44s", "filter");
  for (int s : sigmas)
    std::printf(" | sigma %-2d PSNR   SSIM   ms/MP", s);
  std::printf("\n");
  for (const auto& [row, per_sigma] : table) {
    std::printf("%-44s", row.c_str());
    for (int s : sigmas) {
      const Stat& st = per_sigma.at(s);
      std::printf(" |   %7.2f %6.4f %7.1f", st.psnr / st.n, st.ssim / st.n,
                  st.megapixels > 0 ? 1000.0 * st.seconds / st.megapixels : 0.0);
    }
    std::printf("\n");
  }
  std::printf("\nNoise estimate (KS_estimateNoise) against the true sigma:\n");
  for (int s : sigmas) {
    const auto& e = estimates[s];
    double mean = 0, worst = 0;
    for (double v : e)
      mean += v, worst = std::max(worst, std::abs(v - s) / s);
    std::printf("  sigma %2d: mean estimate %6.2f (%+5.1f %%), worst image %5.1f %%\n", s,
                mean / e.size(), 100.0 * (mean / e.size() - s) / s, 100.0 * worst);
  }
  // Speed at 1 and 2 threads, same pictures for every filter: sigma 20 noise
  // on the first (up to) four images, each timing the median of three runs.
  {
    const std::vector<int> speed_images(images.begin(),
                                        images.begin() + std::min<std::size_t>(4, images.size()));
    std::vector<Image> noisy_set;
    for (int index : speed_images) {
      Image clean;
      LoadKodak(index, &clean);
      noisy_set.push_back(AddNoise(clean, 20, index));
    }
    auto median_ms_per_mp = [&](const std::function<void(Image&)>& run) {
      double total = 0, mp = 0;
      for (const Image& noisy : noisy_set) {
        std::vector<double> t;
        for (int rep = 0; rep < 3; ++rep) {
          Image work = noisy;
          t.push_back(Seconds([&] { run(work); }));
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
  if (skimage) {
    std::fflush(stdout);
    std::string cmd = "/usr/bin/python3 " + std::string(KESTROVA_BENCH_DIR) +
                      "/skimage_nlm.py --dir " + work + " --testdata " + TestData() + " --sigmas ";
    for (size_t i = 0; i < sigmas.size(); ++i)
      cmd += (i ? "," : "") + std::to_string(sigmas[i]);
    cmd += " --images ";
    for (size_t i = 0; i < images.size(); ++i)
      cmd += (i ? "," : "") + std::to_string(images[i]);
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
  }
  return 0;
}

// Speed of the filters against a peer in the same process, in ms per
// megapixel (median of --repeat runs, each pair run back to back so that a
// busy machine slows both alike):
//   knn    K Nearest Neighbors and Stat KNN against OpenCV's 5 x 5 bilateral
//          filter, on 4000 x 3000;
//   width  Non Local Means and quick NLM on 12 megapixels 2000, 4000 and
//          6000 wide (--widths, --types): the cost should not grow with the
//          width;
//   scale  each type (or --types) on 1 and 2 threads, and the speed-up.
// The picture is kodim23 mirrored to size with sigma 20 white noise. Run
// under taskset -c 2,3 (two cores), as bench/filter-peers.sh does.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "kestrova/kestrova.h"

namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> bgr;
  double megapixels() const { return width * static_cast<double>(height) / 1e6; }
};

Picture MakePicture(int width, int height) {
  Picture p;
  p.width = width, p.height = height;
  p.bgr.assign(static_cast<std::size_t>(width) * height * 3, 128);
  int w = 0, h = 0, n = 0;
  const std::string path = std::string(KESTROVA_TESTDATA) + "/kodak/kodim23.png";
  unsigned char* rgb = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (rgb == nullptr) {
    std::fprintf(stderr, "cannot read %s: grey picture used\n", path.c_str());
    return p;
  }
  std::mt19937 rng(20);
  std::normal_distribution<float> normal(0.0f, 20.0f);
  const auto mirror = [](int i, int size) {
    const int period = 2 * size;
    i %= period;
    return i < size ? i : period - 1 - i;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const float v =
            rgb[(static_cast<std::size_t>(mirror(y, h)) * w + mirror(x, w)) * 3 + (2 - c)] +
            normal(rng);
        p.bgr[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<unsigned char>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
  stbi_image_free(rgb);
  return p;
}

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Level Average, as the quality benchmark takes it.
float Strength(int type) {
  return (type % 3) == 0 ? 0.2f : 0.4f;
}

using Run = std::function<void(Picture&)>;

Run Type(int type, int threads) {
  return [type, threads](Picture& p) {
    KS_filterEx(p.bgr.data(), p.width, p.height, 3, Strength(type), 0.2f, type, threads);
  };
}

Run Bilateral(int threads) {
  return [threads](Picture& p) {
    cv::setNumThreads(threads);
    cv::Mat m(p.height, p.width, CV_8UC3, p.bgr.data()), out;
    cv::bilateralFilter(m, out, 5, 60.0, 3.0);
  };
}

// Median ms per megapixel of each run, taken in turn `repeat` times.
std::vector<double> Interleaved(const Picture& source, const std::vector<Run>& runs, int repeat) {
  std::vector<std::vector<double>> ms(runs.size());
  Picture work = source;
  for (int r = 0; r < repeat; ++r)
    for (std::size_t i = 0; i < runs.size(); ++i) {
      std::memcpy(work.bgr.data(), source.bgr.data(), source.bgr.size());
      ms[i].push_back(1000.0 * Seconds([&] { runs[i](work); }) / source.megapixels());
    }
  std::vector<double> out;
  for (auto& m : ms)
    out.push_back(Median(m));
  return out;
}

void Knn(int repeat) {
  const Picture p = MakePicture(4000, 3000);
  const auto ms = Interleaved(p, {Type(0, 2), Type(3, 2), Bilateral(2)}, repeat);
  std::printf("knn, 4000 x 3000, 2 threads, median of %d, ms/MP (ratio to the bilateral)\n",
              repeat);
  std::printf("  K Nearest Neighbors     %6.2f  %.2fx\n", ms[0], ms[0] / ms[2]);
  std::printf("  Stat KNN                %6.2f  %.2fx\n", ms[1], ms[1] / ms[2]);
  std::printf("  OpenCV bilateral d=5    %6.2f\n", ms[2]);
}

// The widths take turns round by round, as Interleaved's runs do, so that a
// slow spell of the machine slows every width alike.
void Width(int repeat, const std::vector<int>& widths, const std::vector<int>& types) {
  std::printf("width, 12 MP, 2 threads, median of %d, ms/MP (ratio to the first width)\n", repeat);
  std::vector<Picture> pictures;
  for (int w : widths)
    pictures.push_back(MakePicture(w, 12000000 / w));
  for (int type : types) {
    std::vector<std::vector<double>> ms(pictures.size());
    const Run run = Type(type, 2);
    for (int r = 0; r < repeat; ++r)
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        Picture work = pictures[i];
        ms[i].push_back(1000.0 * Seconds([&] { run(work); }) / pictures[i].megapixels());
      }
    const double first = Median(ms[0]);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const double m = Median(ms[i]);
      std::printf("  type %d  %4d x %4d  %7.2f  %.2fx\n", type, pictures[i].width,
                  pictures[i].height, m, m / first);
    }
  }
}

void Scale(int repeat, const std::vector<int>& types) {
  const Picture p = MakePicture(4000, 3000);
  std::printf("scale, 4000 x 3000, median of %d, ms/MP on 1 and 2 threads\n", repeat);
  for (int type : types) {
    const auto ms = Interleaved(p, {Type(type, 1), Type(type, 2)}, repeat);
    std::printf("  type %d  %7.2f %7.2f  %.2fx\n", type, ms[0], ms[1], ms[0] / ms[1]);
  }
}

// "2000,4000" as {2000, 4000}.
std::vector<int> Numbers(const char* list) {
  std::vector<int> out;
  for (const char* p = list; *p != '\0';) {
    char* end = nullptr;
    out.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p != '\0')
      break;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::vector<int> widths = {2000, 4000, 6000}, types;
  std::vector<std::string> parts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--widths") == 0 && i + 1 < argc)
      widths = Numbers(argv[++i]);
    else if (std::strcmp(argv[i], "--types") == 0 && i + 1 < argc)
      types = Numbers(argv[++i]);
    else if (argv[i][0] != '-')
      parts.emplace_back(argv[i]);
    else {
      std::fprintf(stderr,
                   "usage: filter_peers [--repeat N] [--widths W,W,...] [--types T,T,...]\n"
                   "                    [knn] [width] [scale]\n");
      return 2;
    }
  }
  if (parts.empty())
    parts = {"knn", "width", "scale"};
  for (const std::string& part : parts) {
    if (part == "knn")
      Knn(repeat);
    else if (part == "width")
      Width(repeat, widths, types.empty() ? std::vector<int>{1, 2} : types);
    else if (part == "scale")
      Scale(repeat, types.empty() ? std::vector<int>{0, 1, 2, 3, 4, 5} : types);
    else {
      std::fprintf(stderr, "unknown part: %s\n", part.c_str());
      return 2;
    }
  }
  return 0;
}

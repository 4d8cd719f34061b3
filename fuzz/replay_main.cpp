// Runs a fuzz target once on each file named on the command line (or found
// in each folder named), without libFuzzer: the replay of the seed corpus and
// the regression cases in the ordinary and sanitizer builds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::size_t runs = 0;
  auto run = [&](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Each file once as it is, and once behind two selector bytes of each
    // value the targets use, so that every mode of a target sees it.
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
      std::vector<std::uint8_t> framed = {mode, static_cast<std::uint8_t>(mode + 2)};
      framed.insert(framed.end(), bytes.begin(), bytes.end());
      LLVMFuzzerTestOneInput(framed.data(), framed.size());
    }
    ++runs;
  };
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) run(e.path());
    } else if (std::filesystem::exists(p)) {
      run(p);
    }
  }
  std::printf("replayed %zu inputs\n", runs);
  return runs > 0 ? 0 : 1;
}

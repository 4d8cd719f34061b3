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
    // Each file as it is and with one and two bytes after its end: targets
    // that choose a mode by the input's length see every mode.
    std::vector<std::uint8_t> padded = bytes;
    for (int extra = 0; extra < 3; ++extra) {
      LLVMFuzzerTestOneInput(padded.data(), padded.size());
      padded.push_back(0);
    }
    ++runs;
  };
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file())
          run(e.path());
    } else if (std::filesystem::exists(p)) {
      run(p);
    }
  }
  std::printf("replayed %zu inputs\n", runs);
  return runs > 0 ? 0 : 1;
}

// The bytes users get, pinned: the filter's output for every type, intensity
// and secondary level the viewer offers, the decoder's picture of every
// corpus file and the encoder's file, each hashed and compared with the hash
// kept in output_hashes.txt. A change meant to alter bytes regenerates the
// file with --update-hashes (scripts/update-hashes.sh) and says why.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/LumivexDoc.h"
#include "document/filter_call.h"
#include "document/ijl.h"
#include "kestrova/kestrova.h"
#include "tests/support/recording_services.h"
#include "tests/support/test_images.h"

using namespace testing_support;

namespace {

// FNV-1a, 64 bits, over a picture's size and its packed rows, or over a
// file's bytes.
class Fnv1a64 {
 public:
  void Add(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      hash_ ^= bytes[i];
      hash_ *= 0x100000001b3ull;
    }
  }
  // Four bytes, least significant first.
  void Add(std::uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    Add(bytes, 4);
  }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Width, height and channels, then each row's pixels without the bytes that
// pad it to `stride`.
std::string PictureHash(const unsigned char* bits, int width, int height, int channels,
                        std::size_t stride) {
  Fnv1a64 fnv;
  fnv.Add(static_cast<std::uint32_t>(width));
  fnv.Add(static_cast<std::uint32_t>(height));
  fnv.Add(static_cast<std::uint32_t>(channels));
  const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
  for (int y = 0; y < height; ++y)
    fnv.Add(bits + y * stride, row_bytes);
  return fnv.Hex();
}

std::string BytesHash(const std::vector<unsigned char>& bytes) {
  Fnv1a64 fnv;
  fnv.Add(bytes.data(), bytes.size());
  return fnv.Hex();
}

// What one case gave: its name and its hash (or, for a file the codec
// refuses, its result code).
struct Outcome {
  std::string name;
  std::string value;
};

// The outcomes of a group of cases, and what went wrong on the way (a thread
// count that changed the bytes, a call that failed).
struct Computed {
  std::vector<Outcome> outcomes;
  std::vector<std::string> problems;
};

// ---------------------------------------------------------------------------
// The filter.

// The noise a picture gets before it is filtered. Corpus crops keep their
// camera's own.
enum class Noise { kOwn, kWhite, kCorrelated, kJpeg };

struct FilterInput {
  const char* name;    // in the case names
  const char* corpus;  // a corpus file, or null for Kodak picture `kodak`
  int kodak;
  int x, y, width, height;
  Noise noise;
  double sigma;
  std::uint32_t seed;
};

constexpr int kJpegNoiseQuality = 75;

// Crops of camera photographs, and Kodak pictures with white, correlated and
// JPEG-compressed noise, small enough for the sanitizer build; odd sizes, so
// that rows and bands end part-way through the vector loops.
const std::vector<FilterInput>& FilterInputs() {
  static const std::vector<FilterInput> inputs = {
      {"nikon-e950_251x189", "exif_thumb_444_dri100_800x600.jpg", 0, 270, 200, 251, 189,
       Noise::kOwn, 0, 0},
      {"kodak-dc210_193x131", "exif_uncompressed_thumb_com59_640x480.jpg", 0, 220, 170, 193, 131,
       Noise::kOwn, 0, 0},
      {"iphone_255x190", "jfif_thumb_and_exif_thumb_1168x1088.jpg", 0, 450, 440, 255, 190,
       Noise::kOwn, 0, 0},
      // Wider than the columns non-local means takes in one window.
      {"camera-9mp_2300x24", "camera_9mp_exif_before_jfif_4608x1976.jpg", 0, 1100, 900, 2300, 24,
       Noise::kOwn, 0, 0},
      {"kodim23_192x128_white15", nullptr, 23, 300, 200, 192, 128, Noise::kWhite, 15, 11},
      {"kodim23_192x128_correlated12", nullptr, 23, 300, 200, 192, 128, Noise::kCorrelated, 12, 12},
      {"kodim23_192x128_white15_jpeg75", nullptr, 23, 300, 200, 192, 128, Noise::kJpeg, 15, 13},
      {"kodim08_201x137_white35", nullptr, 8, 280, 180, 201, 137, Noise::kWhite, 35, 21},
      {"kodim08_201x137_correlated20", nullptr, 8, 280, 180, 201, 137, Noise::kCorrelated, 20, 22},
      {"kodim08_201x137_white25_jpeg75", nullptr, 8, 280, 180, 201, 137, Noise::kJpeg, 25, 23},
  };
  return inputs;
}

// The levels of the viewer's menus and the types it offers.
constexpr float kIntensities[] = {kIntensityNone,    kIntensityLight,      kIntensityQuiteLight,
                                  kIntensityAverage, kIntensityQuiteHeavy, kIntensityHeavy};
constexpr float kSecondaryLevels[] = {-4.0f, 0.0f, 4.0f};
constexpr int kFilterTypes = 6;
constexpr int kChannelCounts[] = {3, 4};

struct FilterGroup {
  const FilterInput* input;
  int channels;
};

void PrintTo(const FilterGroup& g, std::ostream* os) {
  *os << g.input->name << ", " << g.channels << " channels";
}

std::vector<FilterGroup> FilterGroups() {
  std::vector<FilterGroup> groups;
  for (const FilterInput& input : FilterInputs())
    for (int channels : kChannelCounts)
      groups.push_back({&input, channels});
  return groups;
}

std::string GroupPrefix(const FilterGroup& g) {
  return "filter/" + std::string(g.input->name) + "/" + std::to_string(g.channels) + "ch";
}

std::string LevelText(float level) {
  return std::to_string(static_cast<int>(level));
}

// One setting of the viewer: where the intensity runs no filter, one case
// whatever the type and secondary level (the picture as it is).
struct FilterSetting {
  float intensity;
  float secondary;
  int type;
};

void ForEachSetting(const std::function<void(const FilterSetting&)>& fn) {
  for (float intensity : kIntensities) {
    if (!FilterRuns(intensity)) {
      fn({intensity, 0.0f, 0});
      continue;
    }
    for (int type = 0; type < kFilterTypes; ++type)
      for (float secondary : kSecondaryLevels)
        fn({intensity, secondary, type});
  }
}

std::string FilterCaseName(const FilterGroup& g, const FilterSetting& s) {
  const std::string intensity = "/intensity" + LevelText(s.intensity);
  if (!FilterRuns(s.intensity))
    return GroupPrefix(g) + intensity;
  return GroupPrefix(g) + "/type" + std::to_string(s.type) + intensity + "/secondary" +
         LevelText(s.secondary);
}

// The fourth byte of a 4-byte pixel: any pattern that is not the colour, so
// that a filter that mixed it in or dropped it would show.
std::vector<unsigned char> WithFourthByte(const std::vector<unsigned char>& bgr, int width) {
  std::vector<unsigned char> out;
  out.reserve(bgr.size() / 3 * 4);
  for (std::size_t p = 0; p < bgr.size() / 3; ++p) {
    out.insert(out.end(), bgr.begin() + static_cast<std::ptrdiff_t>(3 * p),
               bgr.begin() + static_cast<std::ptrdiff_t>(3 * p + 3));
    const std::size_t x = p % width, y = p / width;
    out.push_back(static_cast<unsigned char>(100 + (x * 7 + y * 3) % 150));
  }
  return out;
}

// The picture a group filters; empty when its file cannot be read.
std::vector<unsigned char> MakeFilterInput(const FilterGroup& g) {
  const FilterInput& in = *g.input;
  std::vector<unsigned char> crop;
  const bool loaded = in.corpus != nullptr
                          ? LoadCorpusCrop(in.corpus, in.x, in.y, in.width, in.height, &crop)
                          : LoadKodakCrop(in.kodak, in.x, in.y, in.width, in.height, &crop);
  if (!loaded)
    return {};
  switch (in.noise) {
    case Noise::kOwn:
      break;
    case Noise::kWhite:
      crop = AddNoise(crop, in.sigma, in.seed);
      break;
    case Noise::kCorrelated:
      crop = AddBoxNoise(crop, in.width, in.height, 3, in.sigma, in.seed);
      break;
    case Noise::kJpeg:
      crop =
          JpegRoundTrip(AddNoise(crop, in.sigma, in.seed), in.width, in.height, kJpegNoiseQuality);
      break;
  }
  return g.channels == 4 ? WithFourthByte(crop, in.width) : crop;
}

// The setting's filtering through the library on `threads` threads, with the
// arguments the document passes; the picture as it is where no filter runs.
std::vector<unsigned char> Filtered(const std::vector<unsigned char>& input, const FilterGroup& g,
                                    const FilterSetting& s, int threads, int* code) {
  std::vector<unsigned char> out = input;
  *code = KS_OK;
  if (FilterRuns(s.intensity)) {
    const FilterArguments args = MapFilterSettings(s.intensity, s.secondary, s.type);
    *code = KS_filterEx(out.data(), g.input->width, g.input->height, g.channels, args.strength,
                        args.secondary, s.type, threads);
  }
  return out;
}

// The document's own call, one thread per core, gives the bytes pinned.
void CheckDocumentCall(const std::vector<unsigned char>& input, const FilterGroup& g,
                       const FilterSetting& s, const std::vector<unsigned char>& pinned,
                       const std::string& name, Computed* computed) {
  std::vector<unsigned char> out = input;
  const int code = CallFilter(out.data(), g.input->width, g.input->height, g.channels,
                              MapFilterSettings(s.intensity, s.secondary, s.type), s.type);
  if (code != KS_OK || out != pinned)
    computed->problems.push_back(name + ": the document's call (a thread per core) differs");
}

Computed ComputeFilterGroup(const FilterGroup& g) {
  Computed computed;
  const std::vector<unsigned char> input = MakeFilterInput(g);
  if (input.empty()) {
    computed.problems.push_back(GroupPrefix(g) + ": the picture could not be made");
    return computed;
  }
  ForEachSetting([&](const FilterSetting& s) {
    const std::string name = FilterCaseName(g, s);
    int one_code = 0, two_code = 0;
    const std::vector<unsigned char> one = Filtered(input, g, s, 1, &one_code);
    const std::vector<unsigned char> two = Filtered(input, g, s, 2, &two_code);
    if (one_code != KS_OK || two_code != KS_OK)
      computed.problems.push_back(name + ": the filter returned " + std::to_string(one_code) +
                                  " on 1 thread, " + std::to_string(two_code) + " on 2");
    else if (one != two)
      computed.problems.push_back(name + ": 1 and 2 threads give different bytes");
    if (FilterRuns(s.intensity) && s.intensity == kIntensityAverage && s.secondary == 0.0f)
      CheckDocumentCall(input, g, s, one, name, &computed);
    computed.outcomes.push_back(
        {name, PictureHash(one.data(), g.input->width, g.input->height, g.channels,
                           static_cast<std::size_t>(g.input->width) * g.channels)});
  });
  return computed;
}

std::vector<std::string> FilterCaseNames() {
  std::vector<std::string> names;
  for (const FilterGroup& g : FilterGroups())
    ForEachSetting([&](const FilterSetting& s) { names.push_back(FilterCaseName(g, s)); });
  return names;
}

// ---------------------------------------------------------------------------
// The codec.

// Every file of the JPEG corpus, by name.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusPath("")))
    if (entry.path().extension() == ".jpg")
      files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string DecodeCaseName(const std::string& file) {
  return "decode/" + file;
}

// The codec's result code behind a reason the document gives: its first
// line, which what follows it (the limit a picture passed) only explains.
std::string RefusalValue(const std::string& reason) {
  const std::string message = reason.substr(0, reason.find('\n'));
  for (int code = IJL_RESERVED; code <= IJL_OK; ++code)
    if (message == ijlErrorStr(code))
      return "code=" + std::to_string(code);
  return "reason=" + reason;
}

// The picture as the document opens it (turned upright, four components
// scaled by the fourth), or the code the codec refused it with.
Computed ComputeDecode(const std::string& file) {
  std::string reason;
  const std::unique_ptr<CDecodedImage> picture = DecodeJpegImage(CorpusPath(file), &reason);
  const std::string value =
      picture == nullptr
          ? RefusalValue(reason)
          : PictureHash(picture->bits.get(), picture->width, picture->height, picture->channels,
                        static_cast<std::size_t>(PaddedStride(picture->width, picture->channels)));
  return Computed{{{DecodeCaseName(file), value}}, {}};
}

// Pictures saved as JPEG at the quality the viewer writes by default: three
// components with an odd width (padded rows), and four.
const std::vector<std::string>& EncodeSources() {
  static const std::vector<std::string> files = {"baseline_420_227x149.jpg",
                                                 "ycck_adobe2_100x100.jpg"};
  return files;
}

std::string EncodeCaseName(const std::string& file) {
  return "encode-q" + std::to_string(kDefaultJpegQuality) + "/" + file;
}

// The bytes of the file the document writes for the corpus file opened.
Computed ComputeEncode(const std::string& file) {
  framework::ScopedRecordingServices ui;
  TempDir dir;
  CLumivexDoc doc;
  const std::string name = EncodeCaseName(file);
  const std::string saved = dir.File("saved.jpg");
  if (!doc.OnOpenDocument(CorpusPath(file)) || !doc.OnSaveDocument(saved) || !ui.boxes.empty())
    return Computed{{}, {name + ": could not be opened and saved"}};
  return Computed{{{name, BytesHash(ReadFileBytes(saved))}}, {}};
}

// ---------------------------------------------------------------------------
// The file of hashes.

std::vector<std::string> AllCaseNames() {
  std::vector<std::string> names = FilterCaseNames();
  for (const std::string& file : CorpusFiles())
    names.push_back(DecodeCaseName(file));
  for (const std::string& file : EncodeSources())
    names.push_back(EncodeCaseName(file));
  return names;
}

// Lines of `name value`; lines starting with '#' are comments.
using PinnedHashes = std::multimap<std::string, std::string>;

PinnedHashes ReadPinned() {
  PinnedHashes pinned;
  std::ifstream in(KESTROVA_HASHES_FILE);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    std::string name, value;
    fields >> name >> value;
    pinned.emplace(name, value);
  }
  return pinned;
}

const PinnedHashes& Pinned() {
  static const PinnedHashes pinned = ReadPinned();
  return pinned;
}

void ExpectPinned(const Computed& computed) {
  for (const std::string& problem : computed.problems)
    ADD_FAILURE() << problem;
  for (const Outcome& o : computed.outcomes) {
    const auto found = Pinned().find(o.name);
    if (found == Pinned().end())
      ADD_FAILURE() << o.name << ": gives " << o.value << ", no hash pinned";
    else
      EXPECT_EQ(o.value, found->second) << o.name << ": the bytes changed";
  }
}

constexpr const char* kHeader =
    "# FNV-1a 64 hashes of the bytes users get: the filter's output (filter/\n"
    "# picture/channels/type/intensity/secondary, the levels as the viewer passes\n"
    "# them), the document's decode of each corpus file (or the codec's result\n"
    "# code for a file it refuses) and the JPEG file it writes.\n"
    "# Regenerate with scripts/update-hashes.sh only where a change is meant to\n"
    "# alter bytes, and say why in its commit.\n";

// Computes every case and rewrites the file; nothing is written when a case
// cannot be computed or the thread counts disagree.
int UpdateHashes() {
  std::vector<std::function<Computed()>> groups;
  for (const FilterGroup& g : FilterGroups())
    groups.push_back([g] { return ComputeFilterGroup(g); });
  for (const std::string& file : CorpusFiles())
    groups.push_back([file] { return ComputeDecode(file); });
  for (const std::string& file : EncodeSources())
    groups.push_back([file] { return ComputeEncode(file); });
  std::map<std::string, std::string> values;
  std::vector<std::string> problems;
  for (const auto& compute : groups) {
    const Computed c = compute();
    problems.insert(problems.end(), c.problems.begin(), c.problems.end());
    for (const Outcome& o : c.outcomes)
      values[o.name] = o.value;
  }
  for (const std::string& problem : problems)
    std::cerr << problem << "\n";
  if (!problems.empty())
    return 1;
  std::ofstream out(KESTROVA_HASHES_FILE);
  out << kHeader;
  for (const auto& [name, value] : values)
    out << name << " " << value << "\n";
  out.close();
  if (!out) {
    std::cerr << "could not write " << KESTROVA_HASHES_FILE << "\n";
    return 1;
  }
  std::cout << values.size() << " hashes written to " << KESTROVA_HASHES_FILE << "\n";
  return 0;
}

// ---------------------------------------------------------------------------
// The tests.

// The file pins every case once and nothing else, so that it stays complete.
TEST(OutputHashes, FileNamesEveryCaseOnce) {
  const std::vector<std::string> names = AllCaseNames();
  const std::set<std::string> expected(names.begin(), names.end());
  ASSERT_EQ(expected.size(), names.size()) << "two cases share a name";
  for (const std::string& name : expected)
    EXPECT_EQ(Pinned().count(name), 1u)
        << name << ": pinned " << Pinned().count(name) << " times, not once";
  for (const auto& [name, value] : Pinned())
    EXPECT_TRUE(expected.count(name)) << name << " " << value << ": stale, no such case";
}

std::string GroupTestName(const ::testing::TestParamInfo<FilterGroup>& info) {
  std::string name =
      std::string(info.param.input->name) + "_" + std::to_string(info.param.channels) + "ch";
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::string FileTestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

class FilterOutput : public ::testing::TestWithParam<FilterGroup> {};

// Every type, intensity and secondary level; 1 and 2 threads alike.
TEST_P(FilterOutput, IsThePinnedBytes) {
  ExpectPinned(ComputeFilterGroup(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Pictures, FilterOutput, ::testing::ValuesIn(FilterGroups()),
                         GroupTestName);

class DecodedPicture : public ::testing::TestWithParam<std::string> {};

TEST_P(DecodedPicture, IsThePinnedBytes) {
  ExpectPinned(ComputeDecode(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, DecodedPicture, ::testing::ValuesIn(CorpusFiles()), FileTestName);

class EncodedFile : public ::testing::TestWithParam<std::string> {};

TEST_P(EncodedFile, IsThePinnedBytes) {
  ExpectPinned(ComputeEncode(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, EncodedFile, ::testing::ValuesIn(EncodeSources()), FileTestName);

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "--update-hashes") == 0)
    return UpdateHashes();
  if (argc > 1) {
    std::cerr << "usage: " << argv[0] << " [gtest flags] | --update-hashes\n";
    return 2;
  }
  return RUN_ALL_TESTS();
}

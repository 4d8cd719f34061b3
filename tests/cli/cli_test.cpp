// The command-line tool: exit codes, messages, outputs.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "document/LumivexDoc.h"
#include "document/filter_call.h"
#include "document/pixel_buffer.h"
#include "kestrova/kestrova.h"
#include "tests/support/test_images.h"

using namespace testing_support;

namespace {

// What one in-process run leaves behind: the exit code cli::Run returned and the full text of its
// two streams, kept apart so that a test can check that a message went to the right one.
struct Result {
  int code;
  std::string out, err;
};

// Calls cli::Run inside the test process with temporary files as its two streams, then reads both
// back once it has returned. `progress` is handed on as the last argument; it is off by default,
// so a test that compares the whole error text sees no progress lines in it.
Result RunCli(const std::vector<std::string>& args, bool progress = false) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Result r;
  r.code = cli::Run(args, out, err, progress);
  // Reads a stream from its start to its end and closes it, which also deletes the temporary file.
  // The rewind is needed twice over: the position stands after the last byte written, and a stream
  // opened for update must be repositioned between writing and reading. After this call the stream
  // must not be used again.
  auto slurp = [](std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      s.append(buf, n);
    std::fclose(f);
    return s;
  };
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// True for a file of any kind, folders included. stat follows symbolic links, so a link that
// points to nothing counts as missing.
bool Exists(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

// One command line the tool must refuse; `name` becomes the last part of the test's name, so it
// may hold only letters, digits and underscores.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};
// GoogleTest finds this overload by the argument's type and prints the case by its name in
// messages. Without it the struct would be shown as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class BadCommandLines : public ::testing::TestWithParam<UsageCase> {};

// Code 2 is what sets a refused command line apart: a file that cannot be read or written gives 1,
// as FailureLines checks. The message belongs on the error stream, and standard output must stay
// empty so that a script reading it gets nothing.
TEST_P(BadCommandLines, ExitTwoWithAMessage) {
  const Result r = RunCli(GetParam().args);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("kestrova: "), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// Each case breaks one rule of the command line. The qualities 0 and 101 lie just outside the
// accepted range, and "9x" starts with a digit, so a parser that stopped at the first other
// character would wrongly take it as 9. Two cases end right after an option that needs a value,
// where reading on would run past the last argument.
INSTANTIATE_TEST_SUITE_P(
    Cli, BadCommandLines,
    ::testing::Values(
        UsageCase{"nothing", {}}, UsageCase{"unknown_command", {"frobnicate"}},
        UsageCase{"no_output", {"filter", "a.jpg"}},
        UsageCase{"both_outputs", {"filter", "a.jpg", "-o", "b.jpg", "--out-dir", "/tmp"}},
        UsageCase{"bad_intensity", {"filter", "--intensity", "max", "a.jpg", "-o", "b.jpg"}},
        UsageCase{"bad_type", {"filter", "--type", "median", "a.jpg", "-o", "b.jpg"}},
        UsageCase{"bad_secondary", {"filter", "--secondary", "2", "a.jpg", "-o", "b.jpg"}},
        UsageCase{"missing_value", {"filter", "a.jpg", "-o"}},
        UsageCase{"two_inputs_one_output", {"filter", "a.jpg", "b.jpg", "-o", "c.jpg"}},
        UsageCase{"quality_zero", {"filter", "--quality", "0", "a.jpg", "-o", "b.jpg"}},
        UsageCase{"quality_above_100", {"filter", "--quality", "101", "a.jpg", "-o", "b.jpg"}},
        UsageCase{"quality_not_a_number", {"filter", "--quality", "9x", "a.jpg", "-o", "b.jpg"}},
        UsageCase{"quality_missing", {"filter", "a.jpg", "-o", "b.jpg", "--quality"}},
        UsageCase{"info_nothing", {"info"}}, UsageCase{"bench_two", {"bench", "a", "b"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Help that was asked for is a success: it goes to standard output with code 0, unlike the message
// for a bad command line. A new command or option has to be added to this list by hand to be
// covered.
TEST(Cli, HelpDocumentsEveryCommand) {
  const Result r = RunCli({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* word : {"filter", "info", "bench", "--intensity", "--type", "--secondary",
                           "--out-dir", "--force", "--quality", "--version", "Exit status"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// Packages and scripts ask the installed tool which version it is; it is the
// library's own, as the build takes them from one place.
TEST(Cli, VersionIsTheLibrarysVersion) {
  // The whole output is compared, so an additional word or a missing newline fails too. The
  // expected numbers come from the header this test is built with.
  const Result r = RunCli({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "kestrova " + std::to_string(KESTROVA_VERSION_MAJOR) + "." +
                       std::to_string(KESTROVA_VERSION_MINOR) + "." +
                       std::to_string(KESTROVA_VERSION_PATCH) + "\n");
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// The first run needs three folder levels made at once, as none of "made/for/outputs" exists. The
// second names an ordinary file as the folder: the command line is well formed, so the code is 1
// and not 2, and the three bytes of that file must survive.
TEST(Cli, OutDirIsMadeWhenMissingAndMustBeAFolder) {
  TempDir dir;
  const std::string nested = dir.File("made/for/outputs");
  Result r = RunCli({"filter", CorpusPath("size_5x5.jpg"), "--out-dir", nested});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GT(ReadFileBytes(nested + "/size_5x5.jpg").size(), 2u);
  const std::string file = dir.File("plain_file");
  WriteFileBytes(file, {1, 2, 3});
  r = RunCli({"filter", CorpusPath("size_5x5.jpg"), "--out-dir", file});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("kestrova: --out-dir " + file), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(file), (std::vector<unsigned char>{1, 2, 3}));
}

// Input and filter settings are the same in every run, so only the quality can change the size of
// the output. The sizes must grow strictly from 30 to 75 to 95, which would fail if the option
// were parsed but not passed to the encoder.
TEST(Cli, QualitySetsTheJpegQualityOfTheOutputs) {
  TempDir dir;
  const std::string input = CorpusPath("baseline_420_227x149.jpg");
  std::vector<std::size_t> sizes;
  for (const char* quality : {"30", "75", "95"}) {
    const std::string out = dir.File(std::string("q") + quality + ".jpg");
    const Result r = RunCli({"filter", "--quality", quality, input, "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    sizes.push_back(ReadFileBytes(out).size());
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(sizes[1], sizes[2]);
  // Without the option: the codec's own 75.
  const Result r = RunCli({"filter", input, "-o", dir.File("default.jpg")});
  // The comparison below is of bytes, not of sizes, so it also relies on two runs with the same
  // settings giving the same file.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir.File("default.jpg")), ReadFileBytes(dir.File("q75.jpg")));
}

TEST(Cli, FilterWritesJpegAndBitmapByExtension) {
  TempDir dir;
  const Result r = RunCli({"filter", "--intensity", "heavy", "--type", "quick-nlm",
                           CorpusPath("size_5x5.jpg"), "-o", dir.File("out.jpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto jpg = ReadFileBytes(dir.File("out.jpg"));
  // Stops the test here if the file is empty or holds no more than a start marker, before its
  // first byte is indexed.
  ASSERT_GT(jpg.size(), 2u);
  EXPECT_EQ(jpg[0], 0xFF);
  const Result b = RunCli({"filter", CorpusPath("size_5x5.jpg"), "-o", dir.File("out.bmp")});
  EXPECT_EQ(b.code, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("out.bmp"))[0], 'B');
}

// The tool holds each picture once: it filters it where it was decoded, with
// no unfiltered copy beside it, so that it opens, filters and saves within
// one picture's memory, and writes the bytes the viewer's two copies give.
// (Once it held the source, the working picture and the filtered copy.)
struct OneCopyCase {
  // `intensity` and `type` are the words for the command line, `level` and `type_code` the values
  // for the document. Each pair must mean the same setting, or the test would compare the results
  // of two different filters.
  const char* name;
  const char* file;  // of the corpus; none turned by its EXIF orientation
  const char* intensity;
  const char* type;
  float level;  // the same settings, for the document
  int type_code;
  const char* output;  // the output's name: its extension chooses the format
};
void PrintTo(const OneCopyCase& c, std::ostream* os) {
  *os << c.name;
}

class ToolHoldsThePictureOnce : public ::testing::TestWithParam<OneCopyCase> {};

// Makes the expected file through the document class first, then runs the tool under a memory
// limit of one picture. Two things must hold together: the run succeeds within the limit, and its
// file equals the viewer's byte for byte.
TEST_P(ToolHoldsThePictureOnce, WithinOnePicturesMemoryWithTheViewersBytes) {
  const OneCopyCase& c = GetParam();
  TempDir dir;
  const std::string viewer_output = dir.File(std::string("viewer-") + c.output);
  CLumivexDoc viewer;
  ASSERT_TRUE(viewer.Open(CorpusPath(c.file)));
  // The tool's run below passes no --secondary, so the tool's default has to agree with the medium
  // setting used here.
  ASSERT_TRUE(viewer.Filter(c.level, kSecondaryMedium, c.type_code));
  ASSERT_TRUE(viewer.Save(viewer_output));
  // Counted by the stride and not by width times components, so the padding at the end of each row
  // is part of the limit.
  const std::size_t picture = static_cast<std::size_t>(viewer.Stride()) * viewer.m_nHeight;

  Result r;
  {
    // The limit holds for this block only. The viewer has opened, filtered and saved before it
    // begins, as its two copies would not fit, and it is lifted again before the files are
    // compared.
    const CPixelMemoryCap one_picture(picture);
    r = RunCli({"filter", "--intensity", c.intensity, "--type", c.type, CorpusPath(c.file), "-o",
                dir.File(c.output)});
  }
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir.File(c.output)), ReadFileBytes(viewer_output));
}

// The cases cover both output formats, runs with intensity none, and pictures of one, three and
// four components. Bitmap rows end on a multiple of four bytes: a width of 227 gives 681 bytes of
// pixels and 1443 gives 4329, each one byte over such a multiple, so filtering in place has
// padding to step over.
INSTANTIATE_TEST_SUITE_P(
    Cli, ToolHoldsThePictureOnce,
    ::testing::Values(OneCopyCase{"NoneToJpeg", "progressive_odd_1443x1071.jpg", "none", "knn",
                                  kIntensityNone, KS_TYPE_KNN, "out.jpg"},
                      OneCopyCase{"NoneToBitmapOfPaddedRows", "baseline_420_227x149.jpg", "none",
                                  "knn", kIntensityNone, KS_TYPE_KNN, "out.bmp"},
                      OneCopyCase{"KnnOfPaddedRowsToJpeg", "progressive_odd_1443x1071.jpg",
                                  "average", "knn", kIntensityAverage, KS_TYPE_KNN, "out.jpg"},
                      OneCopyCase{"StatNlmToBitmap", "baseline_420_227x149.jpg", "average",
                                  "stat-nlm", kIntensityAverage, KS_TYPE_STAT_NLM, "out.bmp"},
                      OneCopyCase{"NlmOfGreyscale", "grey_512x512.jpg", "heavy", "nlm",
                                  kIntensityHeavy, KS_TYPE_NLM, "out.jpg"},
                      OneCopyCase{"QuickNlmOfFourComponents", "cmyk_adobe0_600x397.jpg", "average",
                                  "quick-nlm", kIntensityAverage, KS_TYPE_QUICK_NLM, "out.jpg"}),
    [](const auto& p) { return std::string(p.param.name); });

// Inputs whose outputs in --out-dir would share a name: a bad command line,
// said before anything is written, the folder not even made. Once the second
// output silently replaced the first.
struct SharedOutput {
  // `first` and `second` are relative to the test's folder, like `inputs`, and stand in the order
  // the message gives them, which is that of the command line.
  const char* name;                 // the test's name
  std::vector<std::string> inputs;  // made under the test's folder
  std::string first, second;        // the two inputs the message names
  std::string output;               // the name they share
};
void PrintTo(const SharedOutput& c, std::ostream* os) {
  *os << c.name;
}

class SharedOutputs : public ::testing::TestWithParam<SharedOutput> {};

// Creates the inputs, runs the tool into a folder that does not exist yet, and checks the code,
// the message and that the folder is still missing. That last check shows that the clash is found
// before any output is prepared.
TEST_P(SharedOutputs, AreABadCommandLineAndNothingIsWritten) {
  TempDir dir;
  std::vector<std::string> args = {"filter", "--intensity", "none"};
  for (const std::string& input : GetParam().inputs) {
    std::filesystem::create_directories(std::filesystem::path(dir.File(input)).parent_path());
    // Every input gets the bytes of a good JPEG file, even one called a.png or a.tif, so the
    // refusal can only come from the names and not from a file that fails to decode.
    WriteFileBytes(dir.File(input), ReadFileBytes(CorpusPath("size_5x5.jpg")));
    args.push_back(dir.File(input));
  }
  const std::string out = dir.File("out");
  args.insert(args.end(), {"--out-dir", out});
  const Result r = RunCli(args);
  EXPECT_EQ(r.code, 2);
  const std::string said = "kestrova: " + dir.File(GetParam().first) + " and " +
                           dir.File(GetParam().second) + " would both be written to " + out + "/" +
                           GetParam().output + "\n";
  // rfind with position 0 matches only at the very start, so the message must come first, though
  // more text may follow it.
  EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
  EXPECT_FALSE(Exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SharedOutputs,
    ::testing::Values(
        SharedOutput{"same_name_in_two_folders",
                     {"in1/a.jpg", "in2/a.jpg"},
                     "in1/a.jpg",
                     "in2/a.jpg",
                     "a.jpg"},
        SharedOutput{"two_extensions_put_in_place", {"a.png", "a.bmp"}, "a.png", "a.bmp", "a.jpg"},
        SharedOutput{
            "a_jpeg_and_a_replaced_extension", {"x/a.jpg", "a.tif"}, "x/a.jpg", "a.tif", "a.jpg"},
        SharedOutput{"one_input_twice", {"a.jpg", "b.jpg", "a.jpg"}, "a.jpg", "a.jpg", "a.jpg"}),
    [](const auto& p) { return std::string(p.param.name); });

// Names that differ only in case or in which JPEG extension they carry are
// different outputs.
TEST(Cli, OutputsThatDifferOnlyInCaseOrJpegExtensionAreAllWritten) {
  // Needs a file system that tells case apart: elsewhere a.jpg and a.JPG would be one input file
  // and the count of three could not be reached.
  TempDir dir;
  std::vector<std::string> args = {"filter", "--intensity", "none"};
  for (const char* name : {"a.jpg", "a.JPG", "a.jpeg"}) {
    WriteFileBytes(dir.File(name), ReadFileBytes(CorpusPath("size_5x5.jpg")));
    args.push_back(dir.File(name));
  }
  args.insert(args.end(), {"--out-dir", dir.File("out")});
  const Result r = RunCli(args);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountEntries(dir.File("out")), 3);
}

// Every name whose extension says JPEG is written as a JPEG file, any other
// as a bitmap.
struct OutputFormat {
  const char* name;  // the test's name
  const char* output;
  bool jpeg;
};
void PrintTo(const OutputFormat& c, std::ostream* os) {
  *os << c.output;
}

class OutputFormats : public ::testing::TestWithParam<OutputFormat> {};

// The same JPEG input is used for every name, so the format of the output can only follow from the
// output's name.
TEST_P(OutputFormats, TheExtensionChoosesTheFormat) {
  TempDir dir;
  const std::string output = dir.File(GetParam().output);
  const Result r =
      RunCli({"filter", "--intensity", "none", CorpusPath("size_5x5.jpg"), "-o", output});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto bytes = ReadFileBytes(output);
  ASSERT_GT(bytes.size(), 2u);
  // A JPEG file starts with the bytes FF D8 and a bitmap with the letters BM, so the check looks
  // at what was written and not at the name.
  if (GetParam().jpeg)
    EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xD8);
  else
    EXPECT_TRUE(bytes[0] == 'B' && bytes[1] == 'M');
}

// Only the last extension counts, so out.jpeg.bmp is a bitmap. A name without an extension given
// to -o is a bitmap too, whereas in --out-dir such an input gets .jpg added, as OutDirNames shows.
INSTANTIATE_TEST_SUITE_P(Cli, OutputFormats,
                         ::testing::Values(OutputFormat{"jpg", "out.jpg", true},
                                           OutputFormat{"jpeg", "out.jpeg", true},
                                           OutputFormat{"jpe_upper_case", "out.JPE", true},
                                           OutputFormat{"jfif_mixed_case", "out.JfIf", true},
                                           OutputFormat{"bmp", "out.bmp", false},
                                           OutputFormat{"jpeg_then_bmp", "out.jpeg.bmp", false},
                                           OutputFormat{"no_extension", "out", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// An output that is a device node, a pipe, a socket or a link to one (or to
// nothing) is refused, in both formats, and stays what it is.
class OutputOntoSpecialFile
    : public ::testing::TestWithParam<std::tuple<SpecialFile, const char*>> {};

// Takes a description of the special file and a count of the folder's entries before the run and
// compares both afterwards. The first shows that the file was neither replaced nor turned into a
// regular one, the second that no temporary was left beside it.
TEST_P(OutputOntoSpecialFile, FailsAndLeavesItAlone) {
  const auto [kind, name] = GetParam();
  TempDir dir;
  const std::string output = dir.File(name);
  std::string why_not;
  // Where this kind of file cannot be made, the case is skipped with the reason and does not fail.
  if (!MakeSpecialFile(kind, output, &why_not))
    GTEST_SKIP() << why_not;
  const std::string before = DescribeFile(output);
  const int entries = CountEntries(dir.path());
  const Result r = RunCli({"filter", CorpusPath("size_5x5.jpg"), "-o", output});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("kestrova: " + output + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Not a regular file"), std::string::npos) << r.err;
  EXPECT_EQ(DescribeFile(output), before);
  EXPECT_EQ(CountEntries(dir.path()), entries);
}

// Runs every kind of special file against both extensions, as the two formats must each refuse it.
INSTANTIATE_TEST_SUITE_P(Cli, OutputOntoSpecialFile,
                         ::testing::Combine(::testing::ValuesIn(AllSpecialFiles()),
                                            ::testing::Values("out.jpg", "out.bmp")),
                         [](const auto& p) {
                           return SpecialFileCaseName(std::get<0>(p.param), std::get<1>(p.param));
                         });

// A temporary file a killed run left in the output's folder goes with the
// next write there once it is a day old; a newer one stays.
TEST(Cli, FilterClearsStaleTemporariesOfItsOutput) {
  // The names are chosen so that only age can decide: the stale file belongs to another output,
  // other.bmp, and still goes, while the fresh one carries this output's own name and stays. At 30
  // hours and 1 hour they lie on either side of the one-day limit.
  TempDir dir;
  const std::string output = dir.File("out.jpg");
  const std::string stale = dir.File("other.bmp.kestrova-Ab3xY9");
  const std::string fresh = output + ".kestrova-Cd4zW0";
  WriteFileBytes(stale, {1, 2, 3});
  WriteFileBytes(fresh, {1, 2, 3});
  ASSERT_TRUE(SetHoursOld(stale, 30) && SetHoursOld(fresh, 1));
  const Result r =
      RunCli({"filter", "--intensity", "none", CorpusPath("size_5x5.jpg"), "-o", output});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(DescribeFile(stale), "none");
  EXPECT_EQ(DescribeFile(fresh), "file of 3 bytes");
}

TEST(Cli, OutDirKeepsNamesAndReportsEachBadFile) {
  // The damaged file stands between two good ones, so finding grey_1x1000.jpg shows that the batch
  // went on after the failure. One failed file is enough to make the code of the whole run 1.
  TempDir dir;
  const Result r = RunCli({"filter", "--out-dir", dir.path(), CorpusPath("size_5x5.jpg"),
                           CorpusPath("bad_two_soi.jpg"), CorpusPath("grey_1x1000.jpg")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Exists(dir.File("size_5x5.jpg")));
  EXPECT_TRUE(Exists(dir.File("grey_1x1000.jpg")));
  EXPECT_FALSE(Exists(dir.File("bad_two_soi.jpg")));
  EXPECT_NE(r.err.find("bad_two_soi.jpg: Error opening JPEG file"), std::string::npos) << r.err;
}

// Tries both ways an output can land on its input: named outright with -o, and by way of --out-dir
// set to the input's own folder, where photo.jpg keeps its name. The bytes are compared after each
// refusal, since an error message alone would not show that the file was left whole.
TEST(Cli, RefusesToOverwriteAnInputUnlessForced) {
  TempDir dir;
  // The picture is copied into the test's folder because the forced run at the end really replaces
  // it; the corpus file must not be used directly.
  const std::string input = dir.File("photo.jpg");
  const auto original = ReadFileBytes(CorpusPath("com37_420_128x128.jpg"));
  WriteFileBytes(input, original);
  Result r = RunCli({"filter", input, "-o", input});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("refusing to overwrite"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(input), original);
  r = RunCli({"filter", input, "--out-dir", dir.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadFileBytes(input), original);
  r = RunCli({"filter", "--force", input, "-o", input});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(ReadFileBytes(input), original);
}

TEST(Cli, InfoShowsWhatTheOpenDialogShows) {
  // Both files are described in one output, so the searches below run over the joint text and do
  // not tell which file a line belongs to. The dimensions end in the number of components: 3 for
  // the colour picture, 1 for the grey one.
  const Result r =
      RunCli({"info", CorpusPath("com37_420_128x128.jpg"), CorpusPath("grey_512x512.jpg")});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("128 X 128 X 3"), std::string::npos);
  EXPECT_NE(r.out.find("YCbCr"), std::string::npos);
  EXPECT_NE(r.out.find("411"), std::string::npos);
  EXPECT_NE(r.out.find("512 X 512 X 1"), std::string::npos);
  EXPECT_NE(r.out.find("Gray"), std::string::npos);
  EXPECT_NE(r.out.find("196 X 196"), std::string::npos);
  const Result bad = RunCli({"info", CorpusPath("bad_not_jpeg_ff00.jpg")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("Not JPEG"), std::string::npos);
}

TEST(Cli, BenchPrintsTheBenchmarkText) {
  // Timings differ from run to run, so only the fixed words around them are checked, the first of
  // them at the very start of the output.
  const Result r = RunCli({"bench", CorpusPath("size_5x5.jpg")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Time for processing current image: \n Median is ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" Maximum is "), std::string::npos);
}

// Every corpus file goes through filter and info without a crash, and the
// exit status says whether it could be read.
TEST(Cli, WholeCorpus) {
  // One folder takes all the outputs. They cannot clash, as the inputs come from a single
  // directory and each keeps its own name.
  TempDir dir;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(KESTROVA_TESTDATA) + "/jpeg")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".jpg" || name.rfind("large_", 0) == 0)
      continue;
    // The expected result is read from the file's name, so a picture added to the corpus has to
    // follow these prefixes. Names in bad_ and lossless_ must fail, and so must those in warn_,
    // unless they also contain "extraneous" or "junk", which must succeed.
    const bool fails =
        name.rfind("bad_", 0) == 0 || name.rfind("lossless_", 0) == 0 ||
        (name.rfind("warn_", 0) == 0 && name.find("extraneous") == std::string::npos &&
         name.find("junk") == std::string::npos);
    const Result f =
        RunCli({"filter", "--type", "quick-nlm", entry.path().string(), "--out-dir", dir.path()});
    EXPECT_EQ(f.code, fails ? 1 : 0) << name << ": " << f.err;
    // Ties the code to the folder: a failed file must leave no output under its name, and a
    // successful one must have left it there.
    EXPECT_EQ(Exists(dir.File(name)), !fails) << name;
  }
}

// The name each input takes in --out-dir: its own when it ends in a JPEG
// extension in any case, otherwise with .jpg in place of its extension.
struct OutName {
  const char* name;  // the test's name
  const char* input;
  const char* output;
};
void PrintTo(const OutName& c, std::ostream* os) {
  *os << c.input;
}

class OutDirNames : public ::testing::TestWithParam<OutName> {};

// The input lies in one folder and the output goes to another, so a name that stays the same, such
// as a.jpg, does not run into the refusal to overwrite an input. The count of one shows that the
// expected name is the only thing written.
TEST_P(OutDirNames, OutputTakesTheInputsNameAsAJpeg) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0755), 0);
  const std::string input = dir.File("in/") + GetParam().input;
  WriteFileBytes(input, ReadFileBytes(CorpusPath("size_5x5.jpg")));
  const Result r = RunCli({"filter", "--intensity", "none", input, "--out-dir", dir.File("out")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Exists(dir.File("out/") + GetParam().output));
  EXPECT_EQ(CountEntries(dir.File("out")), 1);
}

// The edge cases turn on which dot starts the extension. It is the last one, so x.tar.gz becomes
// x.tar.jpg and "..bmp" becomes "..jpg"; a lone dot at the front starts none, so .hidden becomes
// .hidden.jpg. A dot at the end is an empty extension, which makes "c." into c.jpg and not
// "c..jpg".
INSTANTIATE_TEST_SUITE_P(Cli, OutDirNames,
                         ::testing::Values(OutName{"jpg", "a.jpg", "a.jpg"},
                                           OutName{"jpg_upper_case", "a.JPG", "a.JPG"},
                                           OutName{"jpeg", "b.jpeg", "b.jpeg"},
                                           OutName{"jpe_upper_case", "b.JPE", "b.JPE"},
                                           OutName{"jfif", "b.jfif", "b.jfif"},
                                           OutName{"jpeg_with_a_letter_more", "b.jpegx", "b.jpg"},
                                           OutName{"no_extension", "noext", "noext.jpg"},
                                           OutName{"two_extensions", "x.tar.gz", "x.tar.jpg"},
                                           OutName{"ends_in_dot", "c.", "c.jpg"},
                                           OutName{"dot_file", ".hidden", ".hidden.jpg"},
                                           OutName{"dot_file_jpg", ".jpg", ".jpg"},
                                           OutName{"two_dots_then_extension", "..bmp", "..jpg"},
                                           OutName{"space_and_mixed_case", "d e.Jpg", "d e.Jpg"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Inputs that are folders fail, but the progress line names the output each
// would have had. ".." and "." would share theirs, so they are given apart.
TEST(Cli, ProgressNamesTheOutputOfFolderInputs) {
  TempDir dir;
  // The progress lines are asked for here with `true`. For ".." the last dot counts as an empty
  // extension, which leaves "." and gives "..jpg"; "sub/" has an empty name after its slash and
  // gives ".jpg".
  Result r = RunCli({"filter", "--out-dir", dir.path(), "..", "sub/"}, true);
  EXPECT_EQ(r.code, 1);
  for (const std::string& line :
       {"[1/2] .. -> " + dir.path() + "/..jpg\n", "[2/2] sub/ -> " + dir.path() + "/.jpg\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  // For "." the only dot is a leading one and is kept, so adding .jpg gives "..jpg" again, by
  // another route than for "..".
  r = RunCli({"filter", "--out-dir", dir.path(), "."}, true);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[1/1] . -> " + dir.path() + "/..jpg\n"), std::string::npos) << r.err;
  EXPECT_EQ(CountEntries(dir.path()), 0);
}

// Each way a file fails gives one line on the error stream: the file, then
// what the viewer's box or report says of it, on one line.
struct FailureLine {
  // `files` and `line` may both hold "{dir}", which the test replaces with its own folder at run
  // time, as that path is not known when the cases are built.
  const char* name;
  // The library's answer to every call; 0 leaves the library in place.
  int filter_result;
  // The command's file arguments, with "{dir}" for a fresh folder.
  std::vector<std::string> files;
  std::string line;
};
void PrintTo(const FailureLine& c, std::ostream* os) {
  *os << c.name;
}

// Replaces every "{dir}" in the text; 5 is the length of that mark. Each search starts again from
// the front, so `dir` must not contain the mark itself, or the loop would not end.
std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
    text.replace(at, 5, dir);
  return text;
}

class FailureLines : public ::testing::TestWithParam<FailureLine> {
 protected:
  // Runs before the test's body, so the filter call made by RunCli already meets the stub, which
  // touches no pixels and just returns the chosen code. The code is captured by value because the
  // stub is called after this method has returned.
  void SetUp() override {
    if (const int result = GetParam().filter_result; result != 0)
      m_library = SetFilterEntry(
          [result](unsigned char*, int, int, int, const FilterArguments&, int) { return result; });
  }
  void TearDown() override { SetFilterEntry(m_library); }

 private:
  FilterEntry m_library;
};

// Compares the whole error text and not a part of it, so a second line, a repeated message or a
// line break inside the message fails the case.
TEST_P(FailureLines, NameTheFileAndSayWhy) {
  TempDir dir;
  std::vector<std::string> args = {"filter"};
  for (const std::string& file : GetParam().files)
    args.push_back(Expand(file, dir.path()));
  const Result r = RunCli(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Expand(GetParam().line, dir.path()));
}

// These paths are used both as arguments and inside the expected lines, so the two agree wherever
// the corpus lies.
const std::string kSmall = CorpusPath("size_5x5.jpg");
const std::string kDamaged = CorpusPath("bad_two_soi.jpg");

// The path at the start of the line is that of the file at fault: the input when opening or
// filtering fails, the output when saving does. The two cases with a missing folder differ only in
// extension, because each format words its own error. In the memory case 5 X 5 is 25 pixels, which
// comes out as 0 megapixels.
INSTANTIATE_TEST_SUITE_P(
    Cli, FailureLines,
    ::testing::Values(
        FailureLine{"missing_input",
                    0,
                    {"{dir}/gone.jpg", "-o", "{dir}/out.jpg"},
                    "kestrova: {dir}/gone.jpg: Cannot open the document \"{dir}/gone.jpg\". No "
                    "such file or directory.\n"},
        FailureLine{
            "damaged_input",
            0,
            {kDamaged, "-o", "{dir}/out.jpg"},
            "kestrova: " + kDamaged + ": Error opening JPEG file " + kDamaged + " Data error\n"},
        FailureLine{"filter_error",
                    KS_ERR_INTERNAL,
                    {kSmall, "-o", "{dir}/out.jpg"},
                    "kestrova: " + kSmall +
                        ": Processing error: An error occured while applying the Kestrova "
                        "filter. Please report this error by sending this JPEG file to "
                        "" KESTROVA_SUPPORT_ADDRESS "\n"},
        FailureLine{"filter_out_of_memory",
                    KS_ERR_NO_MEMORY,
                    {kSmall, "-o", "{dir}/out.jpg"},
                    "kestrova: " + kSmall +
                        ": Processing error: Not enough memory to filter this picture of 5 X 5 "
                        "pixels (0 megapixels). The picture is left as it was.\n"},
        FailureLine{"jpeg_into_missing_folder",
                    0,
                    {kSmall, "-o", "{dir}/no/out.jpg"},
                    "kestrova: {dir}/no/out.jpg: Error storing JPEG file {dir}/no/out.jpg No "
                    "such file or directory\n"},
        FailureLine{"bitmap_into_missing_folder",
                    0,
                    {kSmall, "-o", "{dir}/no/out.bmp"},
                    "kestrova: {dir}/no/out.bmp: An error occurred while writing "
                    "\"{dir}/no/out.bmp\". No such file or directory.\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

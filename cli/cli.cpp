/*
 * Turns the command line into calls on the document and the JPEG codec, and their outcomes into an
 * exit status. Run picks the command and passes the remaining arguments on; a bad command line is
 * thrown as Usage from wherever it is noticed and is reported in Run alone. Filter settles every
 * option and checks for clashing output names before it touches the disk, then has RunJobs call
 * FilterOne for each input. Failures of single files are printed and counted, and do not stop the
 * other files.
 */
#include "cli/cli.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/batch.h"
#include "document/LumivexDoc.h"
#include "document/benchmark.h"
#include "document/failure_texts.h"
#include "document/filter_call.h"
#include "document/ijl.h"
#include "document/jpeg_names.h"
#include "document/safe_file.h"
#include "framework/core/paths.h"
#include "framework/core/result.h"
#include "kestrova/kestrova.h"

namespace cli {
namespace {

// Prints why `result` failed, after the name of the file it concerns, as the
// viewer's box or report says it, on one line; true when it succeeded.
bool Succeeded(std::FILE* err, const std::string& file, const framework::Result& result) {
  // The file name comes before the reason, so each failure can be told apart when several files
  // are given.
  if (result)
    return true;
  std::fprintf(err, "kestrova: %s: %s\n", file.c_str(),
               framework::OneLine(result.failure()).c_str());
  return false;
}

// The keys of these three tables are the words the user types. Lookup also lists them in its error
// message, in the map's sorted order, so a new entry shows up there by itself.
const std::map<std::string, float> kIntensities = {{"none", kIntensityNone},
                                                   {"light", kIntensityLight},
                                                   {"quite-light", kIntensityQuiteLight},
                                                   {"average", kIntensityAverage},
                                                   {"quite-heavy", kIntensityQuiteHeavy},
                                                   {"heavy", kIntensityHeavy}};
const std::map<std::string, int> kTypes = {{"knn", KS_TYPE_KNN},
                                           {"nlm", KS_TYPE_NLM},
                                           {"quick-nlm", KS_TYPE_QUICK_NLM},
                                           {"stat-knn", KS_TYPE_STAT_KNN},
                                           {"stat-nlm", KS_TYPE_STAT_NLM},
                                           {"stat-quick-nlm", KS_TYPE_STAT_QUICK_NLM}};
const std::map<std::string, float> kSecondaries = {
    {"-4", kSecondaryLow}, {"0", kSecondaryMedium}, {"4", kSecondaryHigh}};

// Thrown for a bad command line and caught in Run, which ends with kExitUsage. Trouble with a
// single file is returned as a result and not thrown.
struct Usage {
  std::string message;
};

// Output name in --out-dir: the input's name, with ".jpg" put in place of an
// extension that does not say JPEG, so that the output is a JPEG file like its
// input. Of the name "..", the last dot counts as its extension: "..jpg".
std::string OutputInDir(const std::string& dir, const std::string& input) {
  std::string name = framework::FileName(input);
  if (!framework::HasJpegExtension(name))
    name = framework::ReplaceExtension(name == ".." ? "." : name, ".jpg");
  // "pics/a.png" with the folder "out" gives "out/a.jpg". An empty folder name adds no slash,
  // which would otherwise point at the top of the file system.
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Two inputs whose outputs in `dir` would have the same name (a.jpg from two
// folders, a.png beside a.bmp, one input named twice) would leave only the
// later output: a bad command line, found before anything is written.
void RefuseSharedOutputs(const std::string& dir, const std::vector<std::string>& inputs) {
  // The values point into `inputs`, which does not change while the map lives. emplace keeps the
  // entry already there, so the message names the earlier input first and then the one that
  // clashes with it.
  std::map<std::string, const std::string*> input_of;
  for (const std::string& input : inputs) {
    const std::string output = OutputInDir(dir, input);
    const auto [it, fresh] = input_of.emplace(output, &input);
    if (!fresh)
      throw Usage{*it->second + " and " + input + " would both be written to " + output};
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // Compares device and inode, so links and different spellings of one path are recognised. When
  // either file cannot be looked up the answer is false, which is the usual case for an output
  // that does not exist yet.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

template <typename T>
T Lookup(const std::map<std::string, T>& table, const std::string& option,
         const std::string& value) {
  // Only the exact word matches; there are no abbreviations and case counts. T is float for the
  // two strength tables and int for the filter types.
  const auto it = table.find(value);
  if (it == table.end()) {
    std::string choices;
    for (const auto& [name, unused] : table)
      choices += (choices.empty() ? "" : ", ") + name;
    throw Usage{"invalid value '" + value + "' for " + option + " (choose from " + choices + ")"};
  }
  return it->second;
}

// The value of a numeric option: a whole number from `least` to `most`.
int WholeNumber(const std::string& option, const std::string& text, int least, int most) {
  std::size_t used = 0;
  int parsed = 0;
  try {
    // stoi stops at the first character that is no digit and reports how many it used: "12x" uses
    // 2 of 3 and is refused below. Text without a number and numbers too large for an int throw,
    // and both end up as used == 0.
    parsed = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || parsed < least || parsed > most)
    throw Usage{"invalid value '" + text + "' for " + option + " (a whole number from " +
                std::to_string(least) + " to " + std::to_string(most) + ")"};
  return parsed;
}

// Files filtered at once: as many saves may be under way, each with a
// temporary file that a signal must be able to remove.
constexpr int kMostJobs = kMostPendingTemporaries;

// What one file of a batch needs to know of it.
struct Batch {
  // The references lead to variables of Filter, which outlive the workers because RunJobs joins
  // them before it returns. The workers share this one object and only read it.
  float intensity, secondary;
  int type, quality;
  bool force, lines;
  const std::optional<std::string>& out_file;
  const std::optional<std::string>& out_dir;
  const std::vector<std::string>& inputs;
};

// Opens, filters and saves input n on `threads` threads; its lines and the
// reason for a failure go to `report`. False when it failed.
bool FilterOne(const Batch& b, std::size_t n, int threads, BatchProgress& report) {
  const std::string& input = b.inputs[n];
  // Filter has made sure that exactly one of the two is set, so out_dir has a value whenever
  // out_file has none.
  const std::string output = b.out_file ? *b.out_file : OutputInDir(*b.out_dir, input);
  if (b.lines) {
    char count[48];
    std::snprintf(count, sizeof count, "[%zu/%zu] ", n + 1, b.inputs.size());
    report.Print(std::string(count).append(input).append(" -> ").append(output).append("\n"));
  }
  // Always gives false, so a caller can print the reason and leave FilterOne in one statement.
  auto failed = [&](const std::string& file, const std::string& why) {
    std::string line = "kestrova: ";
    report.Print(line.append(file).append(": ").append(why).append("\n"));
    return false;
  };
  if (!b.force) {
    // The output is held against every input and not just its own: with several jobs, or later in
    // the batch, it could otherwise replace a picture that is still waiting to be read.
    for (const auto& other : b.inputs)
      if (SameFile(other, output))
        return failed(output, "refusing to overwrite an input file (use --force)");
  }
  // Declared before `call`, which is given its address; locals are destroyed in reverse order, so
  // the callback is still there when the scope ends.
  const FilterProgress progress = [&](double fraction, long long pixels) {
    report.Filtering(n, framework::FileName(input), fraction, pixels);
  };
  const CFilterCallScope call(threads, b.lines ? &progress : nullptr);
  CLumivexDoc doc;
  doc.m_nJpegQuality = b.quality;
  doc.m_strSupportAddress = KESTROVA_SUPPORT_ADDRESS;
  // The three steps are stored as functions, so each one runs only when the loop gets to it: a
  // picture that cannot be opened is neither filtered nor saved. Each step is paired with the file
  // to blame, the input for opening and filtering and the output for saving.
  for (const auto& [file, result] :
       {std::pair<const std::string&, std::function<framework::Result()>>{
            input, [&] { return doc.Open(input, CLumivexDoc::SourceCopy::kNone); }},
        {input, [&] { return doc.Filter(b.intensity, b.secondary, b.type); }},
        {output, [&] { return doc.Save(output); }}}) {
    const framework::Result r = result();
    if (!r)
      return failed(file, framework::OneLine(r.failure()));
  }
  return true;
}

int Filter(const std::vector<std::string>& args, std::FILE* err, bool progress) {
  float intensity = kIntensityAverage;
  float secondary = kSecondaryMedium;
  int type = KS_TYPE_KNN;
  int quality = kDefaultJpegQuality;
  std::optional<std::string> out_file, out_dir;
  bool force = false, quiet = false;
  int jobs = 1;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and moves `i` on to it, so that the main loop does not
    // read it again. It accepts words with a leading dash, which --secondary -4 relies on. `a`
    // stays bound to the option itself and can still be named in messages.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size())
        throw Usage{"option " + a + " needs a value"};
      return args[++i];
    };
    if (a == "--intensity") {
      intensity = Lookup(kIntensities, a, value());
    } else if (a == "--type") {
      type = Lookup(kTypes, a, value());
    } else if (a == "--secondary") {
      secondary = Lookup(kSecondaries, a, value());
    } else if (a == "--quality") {
      quality = WholeNumber(a, value(), 1, 100);
    } else if (a == "--jobs" || a == "-j") {
      jobs = WholeNumber(a, value(), 1, kMostJobs);
    } else if (a == "--quiet" || a == "-q") {
      quiet = true;
    } else if (a == "-o" || a == "--output") {
      if (out_file)
        throw Usage{"-o given twice"};
      out_file = value();
    } else if (a == "--out-dir") {
      if (out_dir)
        throw Usage{"--out-dir given twice"};
      out_dir = value();
    } else if (a == "--force") {
      force = true;
    } else if (a == "--") {
      // Everything after "--" is an input, even a name that starts with a dash.
      inputs.insert(inputs.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is a single character, fails the size test above and is taken as an input name.
      throw Usage{"unknown option " + a};
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty())
    throw Usage{"filter needs at least one input file"};
  // The two flags are equal both when neither option is given and when both are, so one comparison
  // refuses either case.
  if (out_file.has_value() == out_dir.has_value())
    throw Usage{"filter needs exactly one of -o OUT or --out-dir DIR"};
  if (out_file && inputs.size() != 1)
    throw Usage{"-o takes one input file; use --out-dir for several"};
  // Stands before the folder is made, so a refused command line leaves nothing behind on the disk.
  if (out_dir)
    RefuseSharedOutputs(*out_dir, inputs);
  if (out_dir) {
    // A missing folder is made, parents included; anything else in its place
    // is an error.
    std::error_code error;
    std::filesystem::create_directories(*out_dir, error);
    // Whether a folder is there now decides, not the error code, which only supplies the reason
    // for the message. Where the call reported no error and there is still no folder, the text is
    // "not a folder".
    if (!std::filesystem::is_directory(*out_dir)) {
      std::fprintf(err, "kestrova: --out-dir %s: %s\n", out_dir->c_str(),
                   error ? error.message().c_str() : "not a folder");
      return kExitFailed;
    }
  }

  // Ctrl+C or a kill during a save leaves no temporary file beside the output;
  // the outputs saved before it stay.
  const CRemoveTemporariesOnSignals remove_temporaries;
  // `lines` is true only when the caller wants progress and --quiet was not given. It governs the
  // line naming each file, the progress callback and the updating line; failures are printed
  // either way.
  const Batch batch{intensity,          secondary, type,    quality, force,
                    progress && !quiet, out_file,  out_dir, inputs};
  BatchProgress report(err, batch.lines, inputs.size());
  // Atomic because several workers may fail at the same moment.
  std::atomic<int> failures{0};
  RunJobs(inputs.size(), jobs, [&](std::size_t n, int threads) {
    if (!FilterOne(batch, n, threads, report))
      ++failures;
    // Called after failures too; otherwise the count of files done would never reach the total and
    // the failed file would stay on the line as running.
    report.Done(n);
  });
  return failures == 0 ? kExitOk : kExitFailed;
}

int Info(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty())
    throw Usage{"info needs at least one file"};
  int failures = 0;
  for (const auto& path : args) {
    // One byte larger than the size given to the codec, and filled with zeros, so the text always
    // has an end.
    std::vector<char> comment(65536, '\0');
    IjlRecord props(path);
    props->jpeg_comment = comment.data();
    props->jpeg_comment_size = 65535;
    const int result = ijlRead(props.get(), IJL_JFILE_READPARAMS);
    // IJL_ERR_COM_BUFFER is let through along with IJL_OK, so such a file is still listed, with
    // whatever part of its comment is in the buffer.
    if (result != IJL_OK && result != IJL_ERR_COM_BUFFER) {
      std::fprintf(err, "kestrova: %s: %s\n", path.c_str(),
                   ReadFailureLine(result, *props.get()).c_str());
      ++failures;
      continue;
    }
    // The size is read back after the call and held to the buffer's length, and strnlen then ends
    // the text at the first zero byte. A comment with a zero in the middle is printed up to that
    // point.
    const std::size_t length = std::min<std::size_t>(props->jpeg_comment_size, comment.size() - 1);
    const std::string text(comment.data(), strnlen(comment.data(), length));
    std::fprintf(out, "%s\n", path.c_str());
    std::fprintf(out, "  size:        %d X %d X %d\n", props->JPGWidth, props->JPGHeight,
                 props->JPGChannels);
    std::fprintf(out, "  color:       %s\n", ColorName(props->JPGColor).c_str());
    std::fprintf(out, "  subsampling: %s\n", SubsamplingName(props->JPGSubsampling).c_str());
    std::fprintf(out, "  comment:     %s\n", text.c_str());
    // Both sides must be positive; a thumbnail with only one of them is listed as "none".
    if (props->JPGThumbWidth > 0 && props->JPGThumbHeight > 0)
      std::fprintf(out, "  thumbnail:   %d X %d\n", props->JPGThumbWidth, props->JPGThumbHeight);
    else
      std::fprintf(out, "  thumbnail:   none\n");
  }
  return failures == 0 ? kExitOk : kExitFailed;
}

int Bench(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.size() != 1)
    throw Usage{"bench takes exactly one file"};
  CLumivexDoc doc;
  doc.m_strSupportAddress = KESTROVA_SUPPORT_ADDRESS;
  // The file is opened once, outside the timed function, so reading it does not count towards the
  // times.
  if (!Succeeded(err, args[0], doc.Open(args[0])))
    return kExitFailed;
  // Every run that fails says so, in one line after the times.
  std::string problems;
  const std::string text = RunFilterBenchmark(
      [&] {
        const framework::Result run = doc.Filter(kIntensityAverage, kSecondaryMedium, KS_TYPE_KNN);
        if (!run)
          problems += (problems.empty() ? "" : "; ") + framework::OneLine(run.failure());
      },
      SteadyTickCounter());
  // The times are printed even when runs failed; the status then still says that the command
  // failed.
  std::fputs(text.c_str(), out);
  if (!problems.empty()) {
    std::fprintf(err, "kestrova: %s: %s\n", args[0].c_str(), problems.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

// The help text names the default quality in its words.
static_assert(kDefaultJpegQuality == 75, "the --quality line of HelpText says 75");
// kMostJobs follows kMostPendingTemporaries, so changing that limit stops the build here until the
// help text is brought into line.
static_assert(kMostJobs == 8, "the --jobs line of HelpText says 1 to 8");

std::string HelpText() {
  // Apart from the two numbers checked above, nothing ties this text to the code. Option names,
  // choices and the other defaults must be changed here by hand together with the three tables and
  // the starting values in Filter.
  return "Usage:\n"
         "  kestrova filter [options] IN... (-o OUT | --out-dir DIR)\n"
         "  kestrova info FILE...\n"
         "  kestrova bench FILE\n"
         "  kestrova --help | --version\n"
         "\n"
         "filter: opens each JPEG file, filters it and saves the result. An output name\n"
         "ending in .jpg, .jpeg, .jpe or .jfif (any case) is written as JPEG, any other\n"
         "name as a Windows bitmap. With --out-dir each output takes its input's name,\n"
         "with .jpg in place of any other extension; the folder is made when missing,\n"
         "and two inputs that would get the same output name are a bad command line.\n"
         "An output that would replace an input file is refused unless --force is given;\n"
         "a failed save never damages an existing file. Pictures are turned upright by\n"
         "their EXIF orientation.\n"
         "  --intensity none|light|quite-light|average|quite-heavy|heavy  (default average)\n"
         "  --type knn|nlm|quick-nlm|stat-knn|stat-nlm|stat-quick-nlm     (default knn)\n"
         "  --secondary -4|0|4                                            (default 0)\n"
         "  --quality N     JPEG quality of the outputs, 1 to 100         (default 75)\n"
         "  -o OUT          output file (one input only)\n"
         "  --out-dir DIR   output folder (any number of inputs)\n"
         "  --force         allow an output to replace an input file\n"
         "  -j, --jobs N    filter N files at once, 1 to 8, sharing the processors out\n"
         "                  between them; the outputs are the same        (default 1)\n"
         "  -q, --quiet     no progress on a terminal\n"
         "On a terminal the tool names each file as it starts and keeps one line up to\n"
         "date below: files done of all, each file under way and its share done,\n"
         "megapixels filtered a second and the time left.\n"
         "\n"
         "info: size (W X H X C), colour, subsampling, comment and thumbnail size of each\n"
         "file, or the codec's message for a file it cannot read, with the reason where\n"
         "the message alone does not give it (a folder, no permission to read it, a\n"
         "picture larger than the limit, and the limit).\n"
         "\n"
         "bench: times the filter (Average, K Nearest Neighbors) ten times on FILE and\n"
         "prints the median, minimum and maximum.\n"
         "\n"
         "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a bad\n"
         "command line. Interrupted (Ctrl+C, SIGINT, or SIGTERM, SIGHUP), the tool ends\n"
         "by that signal, which shells report as 128 + its number (130 for Ctrl+C): the\n"
         "outputs saved before it stay, and no output is left half written.\n";
}

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool progress) {
  try {
    if (args.empty())
      throw Usage{"missing command"};
    const std::string& command = args[0];
    // `args` is known to hold at least the command here, so begin() + 1 is valid; with a command
    // alone `rest` is empty, and each command checks that for itself.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
      std::fputs(HelpText().c_str(), out);
      return kExitOk;
    }
    if (command == "--version") {
      std::fputs("kestrova " KESTROVA_VERSION_STRING "\n", out);
      return kExitOk;
    }
    // Looked for before the command runs or is even recognised, so "filter --bogus --help" prints
    // the help and ends with kExitOk instead of complaining about the option.
    for (const auto& a : rest) {
      if (a == "--help" || a == "-h") {
        std::fputs(HelpText().c_str(), out);
        return kExitOk;
      }
    }
    if (command == "filter")
      return Filter(rest, err, progress);
    if (command == "info")
      return Info(rest, out, err);
    if (command == "bench")
      return Bench(rest, out, err);
    throw Usage{"unknown command '" + command + "'"};
  } catch (const Usage& usage) {
    // Only Usage is caught; any other exception passes on to the caller of Run.
    std::fprintf(err, "kestrova: %s\nTry 'kestrova --help'.\n", usage.message.c_str());
    return kExitUsage;
  }
}

}  // namespace cli

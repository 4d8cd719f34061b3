// The headless tool: filter, info and bench on the same core as the viewer.
#ifndef CLI_CLI_H
#define CLI_CLI_H

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// Runs the tool on its arguments (without the program name), writing results
// to `out` and messages to `err`. `progress` asks for a line per file.
int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool progress);

// The --help text.
std::string HelpText();

}  // namespace cli

#endif  // CLI_CLI_H

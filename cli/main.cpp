/*
 * Passes the arguments after the program name to cli::Run, asking for progress lines only when
 * stderr is a terminal, and exits with its result.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return cli::Run(args, stdout, stderr, isatty(fileno(stderr)) != 0);
}

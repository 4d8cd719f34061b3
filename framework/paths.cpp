/*
 * Implements the path splitting helpers on std::filesystem, plus a case-blind test for one
 * extension.
 */
#include "framework/paths.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace framework {
namespace {

// Changes only A to Z, whatever the locale; bytes of UTF-8 sequences pass through unchanged.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  return std::filesystem::path(path).replace_extension(extension).string();
}

bool HasJpgExtension(const std::string& path) {
  constexpr std::string_view kJpg = ".jpg";
  const std::string name = FileName(path);
  // The length test must come first, or name.end() - 4 would point before the start of a short
  // name. "A.JPG" compares its last four characters, lowered.
  return name.size() >= kJpg.size() &&
         std::equal(kJpg.begin(), kJpg.end(), name.end() - kJpg.size(),
                    [](char a, char b) { return a == LowerAscii(b); });
}

}  // namespace framework

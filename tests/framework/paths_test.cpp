// File names and extensions of paths, case by case: plain names, names
// without an extension, dot-files, dots alone, trailing slashes and folders
// with dots in their names.
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "framework/core/paths.h"

namespace {

// Each row feeds all three Paths tests, so a new row needs a right answer for every field.
struct PathCase {
  const char* name;  // the test's name
  const char* path;
  const char* file_name;
  const char* with_jpg;  // ReplaceExtension(path, ".jpg")
  bool is_jpg;           // HasJpegExtension(path)
};

// The quotes make an empty path and a trailing space, as in "a.jpg ", visible in a failure
// message.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << '"' << c.path << '"';
}

class Paths : public ::testing::TestWithParam<PathCase> {};

// The name is what follows the last slash, so a path that ends in one, such as "a.jpg/", has an
// empty name.
TEST_P(Paths, FileName) {
  EXPECT_EQ(framework::FileName(GetParam().path), GetParam().file_name);
}

// The extension starts at the last dot of the file name, unless that dot is its first character or
// the name is "..": "x.tar.gz" becomes "x.tar.jpg", but ".bashrc" becomes ".bashrc.jpg". Without
// an extension the new one is appended, even to an empty name.
TEST_P(Paths, ReplaceExtension) {
  EXPECT_EQ(framework::ReplaceExtension(GetParam().path, ".jpg"), GetParam().with_jpg);
}

// Dot-files are judged differently here than in ReplaceExtension: "dir/.jpg" counts as a JPEG
// name, yet replacing its extension gives "dir/.jpg.jpg".
TEST_P(Paths, HasJpegExtension) {
  EXPECT_EQ(framework::HasJpegExtension(GetParam().path), GetParam().is_jpg);
}

// The first field becomes part of a test's name, so it must be unique and hold only letters,
// digits and underscores.
const PathCase kPathCases[] = {
    {"empty", "", "", ".jpg", false},
    {"no_extension", "photo", "photo", "photo.jpg", false},
    {"jpg", "photo.jpg", "photo.jpg", "photo.jpg", true},
    {"jpg_upper_case_in_folder", "dir/PHOTO.JPG", "PHOTO.JPG", "dir/PHOTO.jpg", true},
    {"jpg_mixed_case", "a.JpG", "a.JpG", "a.jpg", true},
    {"jpeg", "a.jpeg", "a.jpeg", "a.jpg", true},
    {"jpe", "a.jpe", "a.jpe", "a.jpg", true},
    {"bmp_absolute", "/pictures/a.bmp", "a.bmp", "/pictures/a.jpg", false},
    {"two_extensions", "x.tar.gz", "x.tar.gz", "x.tar.jpg", false},
    {"jpg_then_bmp", "a.jpg.bmp", "a.jpg.bmp", "a.jpg.jpg", false},
    {"bmp_then_jpg", "a.bmp.jpg", "a.bmp.jpg", "a.bmp.jpg", true},
    {"letters_jpg_without_dot", "ajpg", "ajpg", "ajpg.jpg", false},
    {"jpg_and_space", "a.jpg ", "a.jpg ", "a.jpg", false},
    {"dot_file", ".bashrc", ".bashrc", ".bashrc.jpg", false},
    {"dot_file_bmp_in_folder", "dir/.bmp", ".bmp", "dir/.bmp.jpg", false},
    {"dot_file_jpg_in_folder", "dir/.jpg", ".jpg", "dir/.jpg.jpg", true},
    {"dot_file_upper_jpg", ".JPG", ".JPG", ".JPG.jpg", true},
    {"two_dots_then_extension", "..bmp", "..bmp", "..jpg", false},
    {"ends_in_dot", "a.", "a.", "a.jpg", false},
    {"ends_in_two_dots", "a..", "a..", "a..jpg", false},
    {"one_dot", ".", ".", "..jpg", false},
    {"two_dots", "..", "..", "...jpg", false},
    {"three_dots", "...", "...", "...jpg", false},
    {"dot_in_folder_only", "a.b/c", "c", "a.b/c.jpg", false},
    {"jpg_folder", "a.jpg/c", "c", "a.jpg/c.jpg", false},
    {"trailing_slash", "a.jpg/", "", "a.jpg/.jpg", false},
    {"root", "/", "", "/.jpg", false},
    {"double_slash", "a//b.c", "b.c", "a//b.jpg", false},
    {"leading_double_slash", "//x", "x", "//x.jpg", false},
    {"backslash_is_part_of_the_name", "a\\b.jpg", "a\\b.jpg", "a\\b.jpg", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Paths, ::testing::ValuesIn(kPathCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Every extension that says JPEG, in any case, and the near misses that do
// not: the names a save writes as JPEG and a folder lists.
struct JpegNameCase {
  const char* name;  // the test's name
  const char* path;
  bool is_jpeg;
};

void PrintTo(const JpegNameCase& c, std::ostream* os) {
  *os << '"' << c.path << '"';
}

class JpegNames : public ::testing::TestWithParam<JpegNameCase> {};

TEST_P(JpegNames, ExtensionSaysJpeg) {
  EXPECT_EQ(framework::HasJpegExtension(GetParam().path), GetParam().is_jpeg);
}

// The part after the last dot must match as a whole and not just begin alike: "jp" and "jpgx" both
// fail, and a trailing space spoils "jpeg ". A match in a folder's name does not count.
const JpegNameCase kJpegNameCases[] = {
    {"jpg", "a.jpg", true},
    {"jpeg", "a.jpeg", true},
    {"jpe", "a.jpe", true},
    {"jfif", "a.jfif", true},
    {"jpg_upper_case", "A.JPG", true},
    {"jpeg_upper_case", "B.JPEG", true},
    {"jpe_mixed_case", "c.JpE", true},
    {"jfif_mixed_case", "d.jFiF", true},
    {"jpeg_in_folder", "/pictures/2024.07/e.jpeg", true},
    {"jpeg_dot_file", ".jpeg", true},
    {"jfif_dot_file_in_folder", "dir/.JFIF", true},
    {"jpeg_after_bmp", "f.bmp.jpeg", true},
    {"jp", "a.jp", false},
    {"jpgx", "a.jpgx", false},
    {"jpegx", "a.jpegx", false},
    {"jif", "a.jif", false},
    {"jfi", "a.jfi", false},
    {"jpeg_without_dot", "ajpeg", false},
    {"jfif_without_dot", "jfif", false},
    {"jpeg_then_bmp", "a.jpeg.bmp", false},
    {"jpeg_and_space", "a.jpeg ", false},
    {"jpeg_folder", "a.jpeg/b", false},
    {"jpeg_folder_trailing_slash", "a.jpeg/", false},
    {"png", "a.png", false},
};

INSTANTIATE_TEST_SUITE_P(Extensions, JpegNames, ::testing::ValuesIn(kJpegNameCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct AbsoluteCase {
  const char* name;
  const char* path;
  // With a working folder of /w, "./x/../a.jpg" is expected to give "/w/a.jpg".
  const char* absolute;  // after the working folder and a separator, unless it starts with '/'
};

class AbsolutePaths : public ::testing::TestWithParam<AbsoluteCase> {};

TEST_P(AbsolutePaths, AreTakenFromTheWorkingFolderAndLexicallyNormal) {
  // For an empty string, index 0 reads the terminating null, which is how the empty case is told
  // apart: an empty path stays empty and does not become the working folder.
  const std::string expected =
      GetParam().absolute[0] == '/' || GetParam().absolute[0] == '\0'
          ? GetParam().absolute
          : std::filesystem::current_path().string() + "/" + GetParam().absolute;
  EXPECT_EQ(framework::AbsolutePath(GetParam().path), expected);
}

// The folder x is never made, so "x/.." has to be resolved from the text alone. The bytes ff fe
// are not valid UTF-8 and must come through unchanged, since a POSIX file name may hold any byte
// but a slash and a null.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbsolutePaths,
    ::testing::Values(AbsoluteCase{"empty", "", ""}, AbsoluteCase{"name", "a.jpg", "a.jpg"},
                      AbsoluteCase{"dots", "./x/../a.jpg", "a.jpg"},
                      AbsoluteCase{"absolute", "/p/./q//a.jpg", "/p/q/a.jpg"},
                      AbsoluteCase{"absolute_up", "/p/q/../a.jpg", "/p/a.jpg"},
                      AbsoluteCase{"bytes_kept", "\xff\xfe.jpg", "\xff\xfe.jpg"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

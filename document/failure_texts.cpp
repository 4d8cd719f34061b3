/*
 * Builds the user's text for a failed read from the codec's result code and the properties that
 * came with it. ReadFailureReason picks the cause, and the two functions after it append that
 * cause to the codec's message, differing only in the separator. An empty reason leaves the
 * codec's message standing alone.
 */
#include "document/failure_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Megapixels to one decimal, without a trailing ".0".
std::string Megapixels(std::int64_t pixels) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(pixels) / 1e6);
  std::string shown = text;
  // 12,000,000 pixels print as "12.0" and are cut to "12", while 33,177,600 stay "33.2".
  if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0)
    shown.resize(shown.size() - 2);
  return shown;
}

// A side or area equal to its limit still passes. The area is multiplied only once neither side is
// too long.
bool BeyondLimits(std::int64_t width, std::int64_t height) {
  return width > IJL_MAX_SIDE || height > IJL_MAX_SIDE || width * height > IJL_MAX_PIXELS;
}

std::string FileProblem(int error_number) {
  switch (error_number) {
    case 0:
      return {};
    case EISDIR:
      return "It is a folder";
    case ENODEV:
      return "It is not a regular file";
    default:
      return std::strerror(error_number);
  }
}

}  // namespace

std::string PictureSizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " X " + std::to_string(height) + " pixels (" +
         Megapixels(width * height) + " megapixels)";
}

std::string PictureMemoryText(std::int64_t width, std::int64_t height) {
  return std::string(ijlErrorStr(IJL_MEMORY_ERROR)) + "\nNot enough memory for a picture of " +
         PictureSizeText(width, height);
}

std::string ReadFailureReason(int result, const JPEG_CORE_PROPERTIES& props) {
  if (result == IJL_INVALID_FILENAME)
    return FileProblem(props.JPGFileError);
  // Neither code proves by itself that the picture is too large, so the size is tested too; within
  // the limits the reason stays empty.
  if ((result == IJL_MEMORY_ERROR || result == IJL_ERR_SOF) &&
      BeyondLimits(props.JPGWidth, props.JPGHeight))
    return "The picture is " + PictureSizeText(props.JPGWidth, props.JPGHeight) +
           ", larger than the limit of " + std::to_string(IJL_MAX_SIDE) + " pixels a side and " +
           Megapixels(IJL_MAX_PIXELS) + " megapixels in all";
  return {};
}

std::string ReadFailureText(int result, const JPEG_CORE_PROPERTIES& props) {
  const std::string reason = ReadFailureReason(result, props);
  return std::string(ijlErrorStr(result)) + (reason.empty() ? "" : "\n" + reason);
}

std::string ReadFailureLine(int result, const JPEG_CORE_PROPERTIES& props) {
  const std::string reason = ReadFailureReason(result, props);
  return std::string(ijlErrorStr(result)) + (reason.empty() ? "" : ": " + reason);
}

// What a failure's result code does not tell the user by itself: why a file
// could not be read, and the limit a picture passes.
#ifndef DOCUMENT_FAILURE_TEXTS_H
#define DOCUMENT_FAILURE_TEXTS_H

#include <cstdint>
#include <string>

#include "document/ijl.h"

// A picture's size as the user reads it: "7680 X 4320 pixels (33.2
// megapixels)".
std::string PictureSizeText(std::int64_t width, std::int64_t height);

// The codec's memory message, and below it that the memory for a picture of
// this size could not be had: a picture within the limits, on a machine or
// under a limit that has too little memory left for it.
std::string PictureMemoryText(std::int64_t width, std::int64_t height);

// Why the file of `props` could not be read, after the parameter read that
// gave `result`: the system's reason for a file that could not be opened (a
// folder, no permission to read it), or the codec's limits for a picture
// beyond them. Empty where the result's own text says it all.
std::string ReadFailureReason(int result, const JPEG_CORE_PROPERTIES& props);

// The codec's message for `result`, and below it, on a line of its own, the
// reason where there is one.
std::string ReadFailureText(int result, const JPEG_CORE_PROPERTIES& props);

// The same on one line, the reason after a colon: for one-line fields and the
// console.
std::string ReadFailureLine(int result, const JPEG_CORE_PROPERTIES& props);

#endif  // DOCUMENT_FAILURE_TEXTS_H

// Display names of the codec's colour and subsampling values.
#ifndef DOCUMENT_JPEG_NAMES_H
#define DOCUMENT_JPEG_NAMES_H

#include <string>

std::string ColorName(int value);
std::string SubsamplingName(int value);

#endif  // DOCUMENT_JPEG_NAMES_H

/*
 * Maps the codec's colour and subsampling constants to short fixed strings through two independent
 * switches; a value outside the listed cases yields "Unknown" or "Other" rather than an error.
 */
#include "document/jpeg_names.h"

#include "document/ijl.h"

std::string ColorName(int value) {
  switch (value) {
    case IJL_RGB:
      return "RGB";
    case IJL_YCBCR:
      return "YCbCr";
    case IJL_G:
      return "Gray";
    case IJL_RGBA_FPX:
      return "CMYK";
    case IJL_YCBCRA_FPX:
      return "YCCK";
    default:
      return "Unknown";
  }
}

std::string SubsamplingName(int value) {
  switch (value) {
    case IJL_NONE:
      return "None";
    case IJL_411:
      return "411";
    case IJL_422:
      return "422";
    case IJL_4114:
      return "4114";
    case IJL_4224:
      return "4224";
    default:
      return "Other";
  }
}

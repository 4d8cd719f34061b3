// Finding the thumbnail a JPEG file carries: a JFIF APP0 thumbnail, a JFXX
// extension (JPEG, palette or RGB), or an EXIF APP1 IFD1 thumbnail (JPEG or
// uncompressed RGB); and the EXIF orientation of the picture. Pure byte
// parsing with bounds checks; no decoding.
#ifndef DOCUMENT_IJL_THUMBNAIL_H
#define DOCUMENT_IJL_THUMBNAIL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ijl_detail {

struct ThumbnailRef {
  enum class Kind { kNone, kRgb, kPalette, kJpeg, kRgbStrips };
  Kind kind = Kind::kNone;
  int width = 0;  // known for every kind but kJpeg until its header is read
  int height = 0;
  const std::uint8_t* data = nullptr;  // RGB triples, palette indices or JPEG bytes
  std::size_t size = 0;
  const std::uint8_t* palette = nullptr;  // 256 RGB triples for kPalette
  // For kRgbStrips: the strips of an uncompressed EXIF thumbnail, in order.
  std::vector<std::pair<const std::uint8_t*, std::size_t>> strips;
};

// Thumbnail in one APP0 segment's payload (the bytes after the length field).
ThumbnailRef ParseApp0Thumbnail(const std::uint8_t* data, std::size_t size);

// Thumbnail in one APP1 segment's payload, if it is EXIF.
ThumbnailRef ParseExifThumbnail(const std::uint8_t* data, std::size_t size);

// The orientation tag (1 to 8) of the picture in one APP1 segment's payload;
// 0 when the segment is not EXIF or has no valid orientation.
int ParseExifOrientation(const std::uint8_t* data, std::size_t size);

}  // namespace ijl_detail

#endif  // DOCUMENT_IJL_THUMBNAIL_H

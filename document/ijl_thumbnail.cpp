/*
 * Locates thumbnails and the picture's orientation in JPEG application segments by walking their
 * bytes. No pixels are copied: the pointers handed back point into the caller's buffer and are
 * valid only as long as it is. The APP0 parser reads fixed offsets, while the two EXIF parsers
 * share a small TIFF reader. There the first directory leads by its closing link to the second,
 * which describes the thumbnail. A directory that is cut off or a thumbnail that lies out of
 * bounds gives an empty result or 0.
 */
#include "document/ijl_thumbnail.h"

#include <cstring>

namespace ijl_detail {
namespace {

bool StartsWith(const std::uint8_t* data, std::size_t size, const char* tag, std::size_t n) {
  return size >= n && std::memcmp(data, tag, n) == 0;
}

// Reader of a TIFF structure inside an EXIF segment; every access is checked
// against the segment's end.
class Tiff {
 public:
  Tiff(const std::uint8_t* base, std::size_t size) : base_(base), size_(size) {}

  // Must succeed before the other reads: it sets little_, which U16 and U32 consult, including for
  // the 42 and the directory offset read here.
  bool ReadHeader(std::uint32_t* first_ifd) {
    if (size_ < 8)
      return false;
    if (base_[0] == 'I' && base_[1] == 'I') {
      little_ = true;
    } else if (base_[0] == 'M' && base_[1] == 'M') {
      little_ = false;
    } else {
      return false;
    }
    std::uint16_t magic = 0;
    return U16(2, &magic) && magic == 42 && U32(4, first_ifd);
  }

  bool U16(std::size_t at, std::uint16_t* v) const {
    if (at > size_ || size_ - at < 2)
      return false;
    const std::uint8_t* p = base_ + at;
    *v = little_ ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                 : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    return true;
  }
  bool U32(std::size_t at, std::uint32_t* v) const {
    if (at > size_ || size_ - at < 4)
      return false;
    const std::uint8_t* p = base_ + at;
    *v = little_ ? (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                    (std::uint32_t{p[3]} << 24))
                 : ((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                    (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
    return true;
  }

  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::size_t value_at;  // where the value (or its first element) lies
  };

  // The entries of the IFD at `offset`, and the offset of the next IFD.
  bool ReadIfd(std::uint32_t offset, std::vector<Entry>* entries, std::uint32_t* next) const {
    std::uint16_t n = 0;
    if (!U16(offset, &n))
      return false;
    entries->clear();
    for (std::uint16_t i = 0; i < n; ++i) {
      const std::size_t at = std::size_t{offset} + 2 + std::size_t{i} * 12;
      Entry e{};
      std::uint32_t inline_or_offset = 0;
      if (!U16(at, &e.tag) || !U16(at + 2, &e.type) || !U32(at + 4, &e.count) ||
          !U32(at + 8, &inline_or_offset))
        return false;
      const std::size_t unit = e.type == 3 ? 2 : (e.type == 4 ? 4 : 1);
      const std::uint64_t bytes = std::uint64_t{unit} * e.count;
      // A value of up to 4 bytes sits in the entry itself, a longer one at the stored offset: two
      // SHORTs (4 bytes) are inline, three (6 bytes) are not. value_at is not range-checked here;
      // U16 and U32 do that when Value reads.
      e.value_at = bytes <= 4 ? at + 8 : inline_or_offset;
      entries->push_back(e);
    }
    return U32(std::size_t{offset} + 2 + std::size_t{n} * 12, next);
  }

  // Element k of a SHORT or LONG entry.
  bool Value(const Entry& e, std::uint32_t k, std::uint32_t* v) const {
    // `*v` is written only on success, so callers can preset a default and ignore the result.
    if (k >= e.count)
      return false;
    if (e.type == 3) {
      std::uint16_t s = 0;
      if (!U16(e.value_at + std::size_t{k} * 2, &s))
        return false;
      *v = s;
      return true;
    }
    if (e.type == 4)
      return U32(e.value_at + std::size_t{k} * 4, v);
    return false;
  }

  const std::uint8_t* base() const { return base_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* base_;
  std::size_t size_;
  bool little_ = true;
};

bool InRange(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  // Subtracting avoids a sum that could overflow: with size 100, offset 90 and length 20, 20
  // exceeds the 10 bytes left.
  return offset <= size && length <= size - offset;
}

}  // namespace

ThumbnailRef ParseApp0Thumbnail(const std::uint8_t* data, std::size_t size) {
  ThumbnailRef t;
  if (StartsWith(data, size, "JFIF\0", 5) && size >= 14) {
    const int w = data[12];
    const int h = data[13];
    const std::size_t bytes = std::size_t{3} * w * h;
    // Pixels start after 14 bytes, so an 80 x 60 thumbnail needs 14400 bytes and a segment of at
    // least 14414. A zero side leaves the kind at kNone.
    if (w > 0 && h > 0 && size - 14 >= bytes) {
      t.kind = ThumbnailRef::Kind::kRgb;
      t.width = w;
      t.height = h;
      t.data = data + 14;
      t.size = bytes;
    }
    return t;
  }
  if (StartsWith(data, size, "JFXX\0", 5) && size >= 6) {
    const std::uint8_t code = data[5];
    if (code == 0x10 && size > 6) {
      t.kind = ThumbnailRef::Kind::kJpeg;
      t.data = data + 6;
      t.size = size - 6;
    } else if ((code == 0x11 || code == 0x13) && size >= 8) {
      const int w = data[6];
      const int h = data[7];
      const std::size_t pixels = std::size_t{1} * w * h;
      // Code 0x11 puts a 768-byte palette (256 x 3) between the 8-byte header and one index per
      // pixel; code 0x13 has three bytes per pixel right after the header. For 100 x 75 that means
      // 776 + 7500 or 8 + 22500 bytes.
      const std::size_t header = code == 0x11 ? 8 + 768 : 8;
      const std::size_t bytes = code == 0x11 ? pixels : 3 * pixels;
      if (w > 0 && h > 0 && size >= header && size - header >= bytes) {
        t.kind = code == 0x11 ? ThumbnailRef::Kind::kPalette : ThumbnailRef::Kind::kRgb;
        t.width = w;
        t.height = h;
        t.data = data + header;
        t.size = bytes;
        if (code == 0x11)
          t.palette = data + 8;
      }
    }
  }
  return t;
}

int ParseExifOrientation(const std::uint8_t* data, std::size_t size) {
  if (!StartsWith(data, size, "Exif\0\0", 6))
    return 0;
  Tiff tiff(data + 6, size - 6);
  std::uint32_t ifd0 = 0, next = 0;
  std::vector<Tiff::Entry> entries;
  if (!tiff.ReadHeader(&ifd0) || !tiff.ReadIfd(ifd0, &entries, &next))
    return 0;
  constexpr std::uint16_t kOrientationTag = 0x0112;
  for (const auto& e : entries) {
    std::uint32_t value = 0;
    // The first readable SHORT entry with this tag decides; a value outside 1 to 8 gives 0 without
    // looking further.
    if (e.tag == kOrientationTag && e.type == 3 && tiff.Value(e, 0, &value))
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  }
  return 0;
}

ThumbnailRef ParseExifThumbnail(const std::uint8_t* data, std::size_t size) {
  ThumbnailRef t;
  if (!StartsWith(data, size, "Exif\0\0", 6))
    return t;
  Tiff tiff(data + 6, size - 6);
  std::uint32_t ifd0 = 0, ifd1 = 0;
  std::vector<Tiff::Entry> entries;
  // A link of 0 means there is no second directory, and one equal to the first would describe the
  // main picture again. The second read reuses `entries`, so pointers into it may be taken only
  // afterwards.
  if (!tiff.ReadHeader(&ifd0) || !tiff.ReadIfd(ifd0, &entries, &ifd1) || ifd1 == 0 ||
      ifd1 == ifd0 || !tiff.ReadIfd(ifd1, &entries, &ifd0))
    return t;
  std::uint32_t compression = 0, jpeg_offset = 0, jpeg_length = 0, width = 0, height = 0;
  // These stand when a tag is absent or unreadable. Compression stays 0 in that case, which still
  // allows the JPEG branch below but not the strip branch.
  std::uint32_t samples = 3, photometric = 2, planar = 1;
  const Tiff::Entry* offsets = nullptr;
  const Tiff::Entry* counts = nullptr;
  bool has_offset = false, has_length = false;
  for (const auto& e : entries) {
    switch (e.tag) {
      case 0x0103:
        tiff.Value(e, 0, &compression);
        break;
      case 0x0201:
        has_offset = tiff.Value(e, 0, &jpeg_offset);
        break;
      case 0x0202:
        has_length = tiff.Value(e, 0, &jpeg_length);
        break;
      case 0x0100:
        tiff.Value(e, 0, &width);
        break;
      case 0x0101:
        tiff.Value(e, 0, &height);
        break;
      case 0x0115:
        tiff.Value(e, 0, &samples);
        break;
      case 0x0106:
        tiff.Value(e, 0, &photometric);
        break;
      case 0x011C:
        tiff.Value(e, 0, &planar);
        break;
      case 0x0111:
        offsets = &e;
        break;
      case 0x0117:
        counts = &e;
        break;
      default:
        break;
    }
  }
  // The JPEG form takes precedence; if its range is bad, the strips are not tried.
  if (has_offset && has_length && jpeg_length > 0 && compression != 1) {
    if (!InRange(jpeg_offset, jpeg_length, tiff.size()))
      return t;
    t.kind = ThumbnailRef::Kind::kJpeg;
    t.data = tiff.base() + jpeg_offset;
    t.size = jpeg_length;
    return t;
  }
  if (compression == 1 && offsets && counts && offsets->count == counts->count && samples == 3 &&
      photometric == 2 && planar == 1 && width > 0 && height > 0 && width <= 65535 &&
      height <= 65535) {
    std::uint64_t total = 0;
    for (std::uint32_t k = 0; k < offsets->count; ++k) {
      std::uint32_t off = 0, len = 0;
      if (!tiff.Value(*offsets, k, &off) || !tiff.Value(*counts, k, &len) ||
          !InRange(off, len, tiff.size()))
        return ThumbnailRef{};
      t.strips.emplace_back(tiff.base() + off, len);
      total += len;
    }
    // Strips must cover the whole picture: 160 x 120 needs 57600 bytes in total. Zero strips add
    // up to 0 and fail here too.
    if (total < std::uint64_t{3} * width * height)
      return ThumbnailRef{};
    t.kind = ThumbnailRef::Kind::kRgbStrips;
    t.width = static_cast<int>(width);
    t.height = static_cast<int>(height);
  }
  return t;
}

}  // namespace ijl_detail

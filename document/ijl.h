// The JPEG codec layer: one property record per operation, integer result
// codes, and the read and write modes the document and the open dialog use.
// Built on libjpeg-turbo (libjpeg API).
#ifndef DOCUMENT_IJL_H
#define DOCUMENT_IJL_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "framework/core/paths.h"

// Largest picture the codec decodes or encodes, in pixels (width x height).
// A header claiming more fails with IJL_MEMORY_ERROR before anything is
// allocated. 2^28 pixels is 268 megapixels: two four-byte-per-pixel copies of
// such a picture take 2 GiB.
constexpr std::int64_t IJL_MAX_PIXELS = std::int64_t{1} << 28;
// Longest side, in pixels, that the JPEG decoder reads (libjpeg's
// JPEG_MAX_DIMENSION): a header claiming more fails with IJL_ERR_SOF.
constexpr int IJL_MAX_SIDE = 65500;

// Largest input file read, in bytes.
constexpr std::int64_t IJL_MAX_FILE_BYTES = std::int64_t{1} << 30;

// The JPEG quality ijlInit gives a record: the codec's own, which files are
// written at unless the user chooses another.
constexpr int kDefaultJpegQuality = 75;

enum IJLERR {
  IJL_OK = 0,
  IJL_INTERRUPT_OK = 1,
  IJL_ROI_OK = 2,
  IJL_EXCEPTION_DETECTED = -1,
  IJL_INVALID_ENCODER = -2,
  IJL_UNSUPPORTED_SUBSAMPLING = -3,
  IJL_UNSUPPORTED_BYTES_PER_PIXEL = -4,
  IJL_MEMORY_ERROR = -5,
  IJL_BAD_HUFFMAN_TABLE = -6,
  IJL_BAD_QUANT_TABLE = -7,
  IJL_INVALID_JPEG_PROPERTIES = -8,
  IJL_ERR_FILECLOSE = -9,
  IJL_INVALID_FILENAME = -10,
  IJL_ERROR_EOF = -11,
  IJL_PROG_NOT_SUPPORTED = -12,
  IJL_ERR_NOT_JPEG = -13,
  IJL_ERR_COMP = -14,
  IJL_ERR_SOF = -15,
  IJL_ERR_DNL = -16,
  IJL_ERR_NO_HUF = -17,
  IJL_ERR_NO_QUAN = -18,
  IJL_ERR_NO_FRAME = -19,
  IJL_ERR_MULT_FRAME = -20,
  IJL_ERR_DATA = -21,
  IJL_ERR_NO_IMAGE = -22,
  IJL_FILE_ERROR = -23,
  IJL_INTERNAL_ERROR = -24,
  IJL_BAD_RST_MARKER = -25,
  IJL_THUMBNAIL_DIB_TOO_SMALL = -26,
  IJL_THUMBNAIL_DIB_WRONG_COLOR = -27,
  IJL_BUFFER_TOO_SMALL = -28,
  IJL_UNSUPPORTED_FRAME = -29,
  IJL_ERR_COM_BUFFER = -30,
  IJL_RESERVED = -99
};

enum IJL_COLOR {
  IJL_RGB = 1,
  IJL_BGR = 2,
  IJL_YCBCR = 3,
  IJL_G = 4,
  IJL_RGBA_FPX = 5,
  IJL_YCBCRA_FPX = 6,
  IJL_OTHER = 255
};

enum IJL_JPGSUBSAMPLING {
  IJL_SUBSAMPLING_OTHER = -1,  // sampling factors that match none of the codes below
  IJL_NONE = 0,
  IJL_411 = 1,
  IJL_422 = 2,
  IJL_4114 = 3,
  IJL_4224 = 4
};

enum IJLIOTYPE {
  IJL_JFILE_READPARAMS = 0,
  IJL_JFILE_READWHOLEIMAGE = 2,
  IJL_JFILE_WRITEWHOLEIMAGE = 8,
  IJL_JFILE_READONEEIGHTH = 18,
  IJL_JFILE_READTHUMBNAIL = 20
};

// The property record, for one operation: all zeros before ijlInit, ijlFree
// after (IjlRecord below does both). Plain data: it may be cleared with memset.
struct JPEG_CORE_PROPERTIES {
  // Pixel side.
  unsigned char* DIBBytes;
  int DIBWidth;
  int DIBHeight;  // positive: top row first in memory; negative: bottom row first
  int DIBPadBytes;
  int DIBChannels;
  IJL_COLOR DIBColor;
  // When set, the reads that decode JPEG data into DIBBytes (the picture, at
  // full size or one eighth, or a JPEG thumbnail) call it each time they have
  // written a band of rows there, with DIBRowsUser: rows first_row to
  // first_row + rows - 1, counted from the picture's top, in order and each
  // once, while the band is still in the processor's cache. It must not
  // throw.
  void (*DIBRowsDecoded)(void* user, int first_row, int rows);
  void* DIBRowsUser;

  // File side.
  const char* JPGFile;
  int JPGWidth;
  int JPGHeight;
  int JPGChannels;
  IJL_COLOR JPGColor;
  IJL_JPGSUBSAMPLING JPGSubsampling;
  int JPGThumbWidth;
  int JPGThumbHeight;
  int jquality;
  char* jpeg_comment;
  std::uint16_t jpeg_comment_size;
  // The EXIF orientation of the picture (1 to 8; 0 when the file has none),
  // read with the parameters. The decoded pixels are as stored.
  int JPGOrientation;
  // Why the file could not be read, after IJL_INVALID_FILENAME: the system's
  // error number, EISDIR for a folder and ENODEV for anything else that is not
  // a regular file; 0 otherwise.
  int JPGFileError;

  // Codec state (the file's bytes between calls); released by ijlFree.
  void* internal;
};

int ijlInit(JPEG_CORE_PROPERTIES* jcprops);
int ijlFree(JPEG_CORE_PROPERTIES* jcprops);
// A parameter read of a picture beyond IJL_MAX_PIXELS or IJL_MAX_SIDE fails
// (IJL_MEMORY_ERROR, IJL_ERR_SOF) with the size its header claims in JPGWidth
// and JPGHeight, so that the caller can say by how much.
int ijlRead(JPEG_CORE_PROPERTIES* jcprops, IJLIOTYPE iotype);
int ijlWrite(JPEG_CORE_PROPERTIES* jcprops, IJLIOTYPE iotype);
// The text of a result code; "Unknown error code" for a number that is none.
const char* ijlErrorStr(int code);

// While it lives, whole-picture reads (IJL_JFILE_READWHOLEIMAGE) and writes
// on the thread that made it tell `progress` how far they have got (0 ... 1,
// never falling) as libjpeg's progress monitor reports it; a true return
// stops the read or write, which then returns IJL_INTERRUPT_OK (a write
// leaves the file it was to replace as it was). Null: no reports.
using IjlProgress = std::function<bool(double fraction)>;
class IjlProgressScope {
 public:
  explicit IjlProgressScope(const IjlProgress* progress);
  ~IjlProgressScope();
  IjlProgressScope(const IjlProgressScope&) = delete;
  IjlProgressScope& operator=(const IjlProgressScope&) = delete;

 private:
  const IjlProgress* m_pPrevious;
};

// A property record for one operation: all zeros and then ijlInit when made,
// ijlFree when it goes. Given a file name, it keeps its own copy and points
// JPGFile at it.
class IjlRecord {
 public:
  IjlRecord() : init_result_(ijlInit(&props_)) {}
  explicit IjlRecord(std::string file) : IjlRecord() {
    file_ = std::move(file);
    props_.JPGFile = file_.c_str();
  }
  ~IjlRecord() { ijlFree(&props_); }
  IjlRecord(const IjlRecord&) = delete;
  IjlRecord& operator=(const IjlRecord&) = delete;

  JPEG_CORE_PROPERTIES* get() { return &props_; }
  JPEG_CORE_PROPERTIES* operator->() { return &props_; }
  const JPEG_CORE_PROPERTIES* operator->() const { return &props_; }
  // What ijlInit returned.
  int init_result() const { return init_result_; }
  // The file the record's bytes were read from, as the descriptor they were
  // read through saw it: the same before and after the reading, or none (as
  // before anything was read).
  std::optional<framework::FileIdentity> source_identity() const;

 private:
  JPEG_CORE_PROPERTIES props_{};
  std::string file_;
  int init_result_;
};

#endif  // DOCUMENT_IJL_H

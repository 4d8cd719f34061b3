#include "document/ijl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/ijl_thumbnail.h"
#include "document/safe_file.h"
#include "framework/core/paths.h"

// jpeglib.h needs FILE and size_t declared first, and jerror.h needs the
// configuration jpeglib.h brings in.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

static_assert(IJL_MAX_SIDE == JPEG_MAX_DIMENSION, "the side limit is libjpeg's");

namespace {

using ijl_detail::ThumbnailRef;

// What ijlRead keeps between calls: the file's bytes, read once, and the
// file they came from when it did not change while they were read.
struct CodecState {
  std::string path;
  std::vector<std::uint8_t> bytes;
  std::optional<framework::FileIdentity> source;
};

// Null until the first LoadFile on this record, so callers may dereference it only after LoadFile
// has returned IJL_OK.
CodecState* State(JPEG_CORE_PROPERTIES* p) {
  return static_cast<CodecState*>(p->internal);
}

// ---------------------------------------------------------------------------
// libjpeg error handling: never exit, never print. Fatal errors and warnings
// that mean picture data is missing or damaged jump back with a result code.

struct ErrorManager {
  // Must stay the first member: libjpeg hands the callbacks a pointer to this part, and they cast
  // it back to the whole ErrorManager.
  jpeg_error_mgr pub;
  // Valid only while the function that called setjmp is still running, so each libjpeg session
  // keeps its own on its own stack frame.
  std::jmp_buf jump;
  // Written just before the jump and returned by the setjmp branch, since longjmp itself carries
  // only the value 1.
  int result;
};

// Takes warning codes (JWRN_) as well as errors, because OnEmitMessage ends a decode on damage
// warnings. Those without a case of their own, such as JWRN_HIT_MARKER, come out as IJL_ERR_DATA.
int MapError(int msg_code) {
  switch (msg_code) {
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
    case JWRN_JPEG_EOF:
      return IJL_ERROR_EOF;
    case JERR_NO_SOI:
      return IJL_ERR_NOT_JPEG;
    case JERR_BAD_PRECISION:
    case JERR_SOF_UNSUPPORTED:
    case JERR_ARITH_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED:
      return IJL_UNSUPPORTED_FRAME;
    case JERR_COMPONENT_COUNT:
    case JERR_BAD_COMPONENT_ID:
      return IJL_ERR_COMP;
    case JERR_EMPTY_IMAGE:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_BAD_LENGTH:
      return IJL_ERR_SOF;
    case JERR_BAD_HUFF_TABLE:
    case JERR_HUFF_CLEN_OVERFLOW:
    case JERR_HUFF_MISSING_CODE:
    case JERR_DHT_INDEX:
      return IJL_BAD_HUFFMAN_TABLE;
    case JERR_DQT_INDEX:
    case JERR_MISMATCHED_QUANT_TABLE:
      return IJL_BAD_QUANT_TABLE;
    case JERR_NO_HUFF_TABLE:
    case JERR_NO_ARITH_TABLE:
      return IJL_ERR_NO_HUF;
    case JERR_NO_QUANT_TABLE:
      return IJL_ERR_NO_QUAN;
    case JERR_NO_IMAGE:
    case JERR_SOS_NO_SOF:
      return IJL_ERR_NO_FRAME;
    case JERR_SOF_DUPLICATE:
      return IJL_ERR_MULT_FRAME;
    case JERR_SOF_NO_SOS:
      return IJL_ERR_NO_IMAGE;
    case JERR_BAD_SAMPLING:
    case JERR_BAD_MCU_SIZE:
      return IJL_UNSUPPORTED_SUBSAMPLING;
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_TFILE_CREATE:
      return IJL_MEMORY_ERROR;
    case JERR_CONVERSION_NOTIMPL:
    case JERR_BAD_IN_COLORSPACE:
    case JERR_BAD_J_COLORSPACE:
      return IJL_PROG_NOT_SUPPORTED;
    case JERR_FILE_READ:
    case JERR_FILE_WRITE:
      return IJL_FILE_ERROR;
    case JWRN_MUST_RESYNC:
      return IJL_BAD_RST_MARKER;
    default:
      return IJL_ERR_DATA;
  }
}

// Warnings after which the picture is incomplete or wrong. Others (extraneous
// bytes between segments, an unknown Adobe transform, a newer JFIF version, a
// damaged ICC chunk) leave the picture whole and pass.
bool IsDamage(int msg_code) {
  switch (msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_TOO_MUCH_DATA:
      return true;
    default:
      return false;
  }
}

// libjpeg requires that error_exit does not return. The jump lands in the setjmp branch of the
// function that owns this ErrorManager, which destroys the libjpeg object and returns the mapped
// code.
[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->result = MapError(err->pub.msg_code);
  std::longjmp(err->jump, 1);
}

// libjpeg passes level -1 for warnings and 0 or more for traces. A harmless warning is only
// counted, and returning lets libjpeg continue; a damaging one leaves by the same jump as a fatal
// error.
void OnEmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level >= 0)
    return;  // trace messages
  err->pub.num_warnings++;
  if (IsDamage(err->pub.msg_code)) {
    err->result = MapError(err->pub.msg_code);
    std::longjmp(err->jump, 1);
  }
}

// Empty on purpose: the standard handler would print the message to stderr.
void OnOutputMessage(j_common_ptr) {}

void InstallErrorManager(ErrorManager* err) {
  // Fills in the whole table of handlers, so it has to come before the three replacements below or
  // it would overwrite them.
  jpeg_std_error(&err->pub);
  err->pub.error_exit = OnErrorExit;
  err->pub.emit_message = OnEmitMessage;
  err->pub.output_message = OnOutputMessage;
  err->result = IJL_OK;
}

void CreateCodec(jpeg_decompress_struct* cinfo) {
  jpeg_create_decompress(cinfo);
}
void CreateCodec(jpeg_compress_struct* cinfo) {
  jpeg_create_compress(cinfo);
}
void DestroyCodec(jpeg_decompress_struct* cinfo) {
  jpeg_destroy_decompress(cinfo);
}
void DestroyCodec(jpeg_compress_struct* cinfo) {
  jpeg_destroy_compress(cinfo);
}

// Runs `work` on a libjpeg object of its own (a jpeg_decompress_struct or a
// jpeg_compress_struct) with libjpeg's errors turned into result codes: an
// error jumps back here, `on_error` sees the object as the error left it, and
// the error's code is returned; otherwise work's result. The object is
// destroyed on either way out. A jump leaves the frames between libjpeg and
// here without running destructors, so `work` holds no C++ object that has
// one.
template <typename Codec, typename Work, typename OnError>
int WithCodec(Work work, OnError on_error) {
  Codec cinfo;
  ErrorManager err;
  cinfo.err = &err.pub;
  InstallErrorManager(&err);
  if (setjmp(err.jump)) {
    on_error(cinfo);
    DestroyCodec(&cinfo);
    return err.result;
  }
  CreateCodec(&cinfo);
  const int result = work(cinfo);
  DestroyCodec(&cinfo);
  return result;
}

template <typename Codec, typename Work>
int WithCodec(Work work) {
  return WithCodec<Codec>(work, [](const Codec&) {});
}

// ---------------------------------------------------------------------------
// Progress of whole-picture reads and writes (IjlProgressScope).

thread_local const IjlProgress* t_progress = nullptr;

// libjpeg's progress record, with what the reports go to.
struct ProgressMonitor {
  jpeg_progress_mgr pub;
  const IjlProgress* report;
  double reported;
};

void OnProgress(j_common_ptr cinfo) {
  auto* monitor = reinterpret_cast<ProgressMonitor*>(cinfo->progress);
  const jpeg_progress_mgr& p = monitor->pub;
  const double passes = p.total_passes > 0 ? p.total_passes : 1;
  const double in_pass = p.pass_limit > 0 ? static_cast<double>(p.pass_counter) / p.pass_limit : 0;
  monitor->reported =
      std::max(monitor->reported, std::min(1.0, (p.completed_passes + in_pass) / passes));
  if ((*monitor->report)(monitor->reported)) {
    // Out as an error is: the caller drops what it had.
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->result = IJL_INTERRUPT_OK;
    std::longjmp(err->jump, 1);
  }
}

// Hands the codec's progress to the thread's IjlProgressScope, if any.
// `monitor` lives as long as the codec's work.
void WatchProgress(j_common_ptr cinfo, ProgressMonitor* monitor) {
  if (t_progress == nullptr)
    return;
  *monitor = ProgressMonitor{};
  monitor->pub.progress_monitor = OnProgress;
  monitor->report = t_progress;
  cinfo->progress = &monitor->pub;
}

// Upper bound on libjpeg's own working memory (coefficient buffers of
// progressive files and the like).
constexpr long kLibjpegMemoryLimit = 3L << 30;

// ---------------------------------------------------------------------------
// Reading the file.

int LoadFile(JPEG_CORE_PROPERTIES* p) {
  if (p->JPGFile == nullptr || p->JPGFile[0] == '\0')
    return IJL_INVALID_FILENAME;
  CodecState* state = State(p);
  if (state != nullptr && state->path == p->JPGFile)
    return IJL_OK;
  if (state == nullptr) {
    state = new (std::nothrow) CodecState;
    if (state == nullptr)
      return IJL_MEMORY_ERROR;
    p->internal = state;
  }
  state->path.clear();
  state->bytes.clear();
  state->source.reset();
  // A named pipe is refused rather than waited on; only regular files are
  // read.
  struct stat st {};
  const int fd = framework::OpenForReading(p->JPGFile, &st);
  if (fd < 0) {
    p->JPGFileError = errno;
    return IJL_INVALID_FILENAME;
  }
  std::FILE* f = S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
  if (f == nullptr) {
    p->JPGFileError = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? errno : ENODEV;
    close(fd);
    return IJL_INVALID_FILENAME;
  }
  p->JPGFileError = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  if (st.st_size > IJL_MAX_FILE_BYTES)
    return IJL_MEMORY_ERROR;
  try {
    state->bytes.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return IJL_MEMORY_ERROR;
  }
  if (!state->bytes.empty() &&
      std::fread(state->bytes.data(), 1, state->bytes.size(), f) != state->bytes.size())
    return IJL_FILE_ERROR;
  state->path = p->JPGFile;
  // The file these bytes are, unless it was written to while they were read.
  struct stat after {};
  if (fstat(fileno(f), &after) == 0 && framework::IdentityOf(after) == framework::IdentityOf(st))
    state->source = framework::IdentityOf(st);
  return IJL_OK;
}

// Four-ink files are reported under the FPX names: CMYK as IJL_RGBA_FPX and YCCK as
// IJL_YCBCRA_FPX. WriteImage uses the same pairing in the other direction.
IJL_COLOR FileColor(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return IJL_G;
    case JCS_YCbCr:
      return IJL_YCBCR;
    case JCS_RGB:
      return IJL_RGB;
    case JCS_CMYK:
      return IJL_RGBA_FPX;
    case JCS_YCCK:
      return IJL_YCBCRA_FPX;
    default:
      return IJL_OTHER;
  }
}

// Compares the sampling factors of the components with each other. Luminance 2x2 with both chroma
// at 1x1 gives IJL_411, and 2x1 gives IJL_422; with four components the fourth must match the
// first. Luminance 1x2 with chroma 1x1 fits no code and gives IJL_SUBSAMPLING_OTHER.
IJL_JPGSUBSAMPLING FileSubsampling(const jpeg_decompress_struct& cinfo) {
  const jpeg_component_info* c = cinfo.comp_info;
  auto is = [&](int i, int h, int v) { return c[i].h_samp_factor == h && c[i].v_samp_factor == v; };
  const int n = cinfo.num_components;
  bool all_equal = true;
  // Only the ratio between components matters, so three components all at 2x2 count as IJL_NONE. A
  // single component never enters the loop and gives IJL_NONE too.
  for (int i = 1; i < n; ++i)
    all_equal = all_equal && is(i, c[0].h_samp_factor, c[0].v_samp_factor);
  if (all_equal)
    return IJL_NONE;
  if (n == 3 && is(1, 1, 1) && is(2, 1, 1)) {
    if (is(0, 2, 2))
      return IJL_411;
    if (is(0, 2, 1))
      return IJL_422;
  }
  if (n == 4 && is(1, 1, 1) && is(2, 1, 1)) {
    if (is(0, 2, 2) && is(3, 2, 2))
      return IJL_4114;
    if (is(0, 2, 1) && is(3, 2, 1))
      return IJL_4224;
  }
  return IJL_SUBSAMPLING_OTHER;
}

// Thumbnail the file carries: JFIF/JFXX in APP0 first, then EXIF in APP1.
ThumbnailRef FindThumbnail(const jpeg_decompress_struct& cinfo) {
  // Two passes over the list, not one, so that an APP0 thumbnail wins even when the APP1 segment
  // comes first in the file.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0) {
      ThumbnailRef t = ijl_detail::ParseApp0Thumbnail(m->data, m->data_length);
      if (t.kind != ThumbnailRef::Kind::kNone)
        return t;
    }
  }
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      ThumbnailRef t = ijl_detail::ParseExifThumbnail(m->data, m->data_length);
      if (t.kind != ThumbnailRef::Kind::kNone)
        return t;
    }
  }
  return {};
}

void SaveMarkers(jpeg_decompress_struct* cinfo) {
  // Has to run before jpeg_read_header, which otherwise skips these segments. The limit 0xFFFF is
  // above the largest payload a segment can hold, so none is cut short.
  jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
  jpeg_save_markers(cinfo, JPEG_APP0, 0xFFFF);
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
}

// ---------------------------------------------------------------------------
// Where the decoded rows go.

struct Destination {
  unsigned char* bytes;
  int width, height;  // height > 0
  int channels;
  std::ptrdiff_t stride;
  bool bottom_up;
  // Finds where picture row y, counted from the top, lies in memory. With height 4 and bottom_up
  // set, row 0 is at 3 x stride and row 3 at the start of the buffer.
  unsigned char* Row(int y) const { return bytes + (bottom_up ? (height - 1 - y) : y) * stride; }
};

// Conversion applied after libjpeg's own output conversion.
enum class PostConvert {
  kNone,
  kInkToBgr,  // four stored (Adobe, inverted) ink values -> blue, green, red
  kInkToRgb,
  kRgbToBgr,
};

// Reads one row from the scratch buffer and writes three bytes per pixel to the destination. For
// kNone there is nothing to do, since libjpeg has then decoded straight into the destination.
void ConvertRow(PostConvert how, const unsigned char* src, unsigned char* dst, int width) {
  switch (how) {
    case PostConvert::kNone:
      break;
    case PostConvert::kInkToBgr:
    case PostConvert::kInkToRgb:
      for (int x = 0; x < width; ++x) {
        const unsigned k = src[4 * x + 3];
        // Inverted ink means 255 is no ink, so ink times black is already a light value. Adding
        // 127 rounds to nearest: 200 with k = 150 gives 30127 / 255 = 118, where plain division of
        // 30000 would give 117.
        const unsigned r = (src[4 * x + 0] * k + 127) / 255;
        const unsigned g = (src[4 * x + 1] * k + 127) / 255;
        const unsigned b = (src[4 * x + 2] * k + 127) / 255;
        const bool bgr = how == PostConvert::kInkToBgr;
        dst[3 * x + 0] = static_cast<unsigned char>(bgr ? b : r);
        dst[3 * x + 1] = static_cast<unsigned char>(g);
        dst[3 * x + 2] = static_cast<unsigned char>(bgr ? r : b);
      }
      break;
    case PostConvert::kRgbToBgr:
      for (int x = 0; x < width; ++x) {
        dst[3 * x + 0] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x + 0];
      }
      break;
  }
}

// Chooses libjpeg's output colour space for the requested DIB colour, keeping
// the file's own transform (the colour space the file declares decides how it
// is decoded).
int ChooseOutput(jpeg_decompress_struct* cinfo, IJL_COLOR dib_color, int dib_channels,
                 PostConvert* post) {
  *post = PostConvert::kNone;
  const J_COLOR_SPACE in = cinfo->jpeg_color_space;
  const bool four = in == JCS_CMYK || in == JCS_YCCK;
  switch (dib_color) {
    case IJL_BGR:
    case IJL_RGB:
      if (dib_channels != 3)
        return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
      // libjpeg has no conversion from ink to RGB, so it delivers four ink values per pixel and
      // ConvertRow turns them into three bytes.
      if (four) {
        cinfo->out_color_space = JCS_CMYK;
        *post = dib_color == IJL_BGR ? PostConvert::kInkToBgr : PostConvert::kInkToRgb;
      } else if (in == JCS_GRAYSCALE || in == JCS_YCbCr || in == JCS_RGB) {
        cinfo->out_color_space = dib_color == IJL_BGR ? JCS_EXT_BGR : JCS_EXT_RGB;
      } else {
        return IJL_PROG_NOT_SUPPORTED;
      }
      return IJL_OK;
    case IJL_RGBA_FPX:
      if (dib_channels != 4)
        return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
      // Ink files keep their four stored values per pixel here, with no post-conversion; the other
      // kinds are expanded to red, green, blue and a filler byte.
      if (four) {
        cinfo->out_color_space = JCS_CMYK;
      } else if (in == JCS_GRAYSCALE || in == JCS_YCbCr || in == JCS_RGB) {
        cinfo->out_color_space = JCS_EXT_RGBX;
      } else {
        return IJL_PROG_NOT_SUPPORTED;
      }
      return IJL_OK;
    case IJL_G:
      if (dib_channels != 1)
        return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
      if (in != JCS_GRAYSCALE && in != JCS_YCbCr && in != JCS_RGB)
        return IJL_PROG_NOT_SUPPORTED;
      cinfo->out_color_space = JCS_GRAYSCALE;
      return IJL_OK;
    // Components are passed through without colour conversion, so the buffer needs exactly as many
    // channels as the file has.
    case IJL_OTHER:
      if (dib_channels != cinfo->num_components)
        return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
      cinfo->out_color_space = in;
      return IJL_OK;
    default:
      return IJL_INVALID_JPEG_PROPERTIES;
  }
}

// Checks the pixel-side fields against the size being decoded.
int CheckDestination(const JPEG_CORE_PROPERTIES* p, int width, int height, Destination* dst) {
  // Fills dst only when the buffer describes exactly width x height pixels; a larger buffer is
  // refused as well. The sign of DIBHeight picks the row order and is then dropped, so dst->height
  // is always positive.
  if (p->DIBBytes == nullptr || p->DIBWidth <= 0 || p->DIBHeight == 0 || p->DIBPadBytes < 0 ||
      p->DIBChannels <= 0)
    return IJL_INVALID_JPEG_PROPERTIES;
  const int abs_height = p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight;
  if (p->DIBWidth != width || abs_height != height)
    return IJL_INVALID_JPEG_PROPERTIES;
  dst->bytes = p->DIBBytes;
  dst->width = width;
  dst->height = height;
  dst->channels = p->DIBChannels;
  // Distance between rows in bytes, padding included: 101 pixels of 3 channels with 1 pad byte
  // give 304. Widening to ptrdiff_t before multiplying keeps wide rows from overflowing int.
  dst->stride = std::ptrdiff_t{width} * p->DIBChannels + p->DIBPadBytes;
  dst->bottom_up = p->DIBHeight < 0;
  return IJL_OK;
}

// Rows in a band handed to DIBRowsDecoded: 16 rows of a 6000-pixel picture
// (288 KB) stay in a core's cache until the caller has used them.
constexpr int kRowsBand = 16;

// Decodes a JPEG held in memory into the record's pixel buffer. scale_denom 1
// or 8. The only C++ object it touches, the row scratch buffer, belongs to the
// caller, so a jump back from libjpeg skips no destructor.
int DecodeJpegInto(const std::uint8_t* data, std::size_t size, int scale_denom, IJL_COLOR dib_color,
                   const JPEG_CORE_PROPERTIES* p, std::vector<unsigned char>* scratch_buffer) {
  return WithCodec<jpeg_decompress_struct>([&](jpeg_decompress_struct& cinfo) {
    std::vector<unsigned char>& scratch = *scratch_buffer;
    cinfo.mem->max_memory_to_use = kLibjpegMemoryLimit;
    ProgressMonitor monitor;
    if (scale_denom == 1)
      WatchProgress(reinterpret_cast<j_common_ptr>(&cinfo), &monitor);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    int result = IJL_OK;
    Destination dst{};
    PostConvert post = PostConvert::kNone;
    if (std::int64_t{cinfo.image_width} * cinfo.image_height > IJL_MAX_PIXELS) {
      result = IJL_MEMORY_ERROR;
    } else {
      result = ChooseOutput(&cinfo, dib_color, p->DIBChannels, &post);
    }
    if (result == IJL_OK) {
      cinfo.scale_num = 1;
      cinfo.scale_denom = static_cast<unsigned>(scale_denom);
      jpeg_calc_output_dimensions(&cinfo);
      const int out_w = static_cast<int>(cinfo.output_width);
      const int out_h = static_cast<int>(cinfo.output_height);
      result = CheckDestination(p, out_w, out_h, &dst);
    }
    if (result != IJL_OK)
      return result;
    jpeg_start_decompress(&cinfo);
    const int row_samples = static_cast<int>(cinfo.output_width) * cinfo.output_components;
    if (post != PostConvert::kNone)
      scratch.resize(static_cast<std::size_t>(row_samples));
    int band_start = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
      const int y = static_cast<int>(cinfo.output_scanline);
      JSAMPROW row = post == PostConvert::kNone ? dst.Row(y) : scratch.data();
      jpeg_read_scanlines(&cinfo, &row, 1);
      if (post != PostConvert::kNone)
        ConvertRow(post, scratch.data(), dst.Row(y), dst.width);
      const int done = static_cast<int>(cinfo.output_scanline);
      if (p->DIBRowsDecoded != nullptr && (done - band_start >= kRowsBand || done == dst.height)) {
        p->DIBRowsDecoded(p->DIBRowsUser, band_start, done - band_start);
        band_start = done;
      }
    }
    jpeg_finish_decompress(&cinfo);
    return static_cast<int>(IJL_OK);
  });
}

int DecodeJpeg(const std::uint8_t* data, std::size_t size, int scale_denom, IJL_COLOR dib_color,
               const JPEG_CORE_PROPERTIES* p) {
  // Lives in this frame, outside the function that calls setjmp, so it is destroyed normally even
  // when the decode ends with a jump.
  std::vector<unsigned char> scratch;
  return DecodeJpegInto(data, size, scale_denom, dib_color, p, &scratch);
}

// The size a frame header claims, as read before anything refused it (0 x 0
// where no frame header was read).
struct ClaimedSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Reads the header of a JPEG held in memory (with the COM, APP0 and APP1
// markers saved when `markers` is set) and calls fn(cinfo) while it is in
// memory. Returns fn's result, or the code of a failure reading the header,
// with the size the frame header claims in *claimed (may be null).
template <typename Fn>
int WithHeader(const std::uint8_t* data, std::size_t size, bool markers, Fn fn,
               ClaimedSize* claimed = nullptr) {
  return WithCodec<jpeg_decompress_struct>(
      [&](jpeg_decompress_struct& cinfo) {
        if (markers)
          SaveMarkers(&cinfo);
        jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
        jpeg_read_header(&cinfo, TRUE);
        return fn(cinfo);
      },
      [claimed](const jpeg_decompress_struct& cinfo) {
        if (claimed != nullptr)
          *claimed = ClaimedSize{cinfo.image_width, cinfo.image_height};
      });
}

template <typename Fn>
int WithHeader(const CodecState& state, Fn fn, ClaimedSize* claimed = nullptr) {
  return WithHeader(state.bytes.data(), state.bytes.size(), true, fn, claimed);
}

// Fills in the size of a JPEG thumbnail; a thumbnail whose header cannot be
// read counts as none.
void SizeThumbnail(ThumbnailRef* t) {
  // Raw thumbnails are left as they are; only a JPEG one needs its own header read to learn its
  // size. Markers are not saved for it, since only the dimensions are wanted.
  if (t->kind != ThumbnailRef::Kind::kJpeg)
    return;
  int w = 0, h = 0;
  const int read = WithHeader(t->data, t->size, false, [&](jpeg_decompress_struct& cinfo) {
    w = static_cast<int>(cinfo.image_width);
    h = static_cast<int>(cinfo.image_height);
    return static_cast<int>(IJL_OK);
  });
  // Resetting the reference turns its kind to none, so ReadThumbnail later answers
  // IJL_ERR_NO_IMAGE for it.
  if (read != IJL_OK || w <= 0 || h <= 0 || std::int64_t{w} * h > IJL_MAX_PIXELS) {
    *t = ThumbnailRef{};
    return;
  }
  t->width = w;
  t->height = h;
}

// Fills the record from the header libjpeg has read. The size comes first,
// so that a picture beyond the pixel cap leaves the size it claims.
int ReadHeaderFields(JPEG_CORE_PROPERTIES* p, const jpeg_decompress_struct& cinfo) {
  p->JPGWidth = static_cast<int>(cinfo.image_width);
  p->JPGHeight = static_cast<int>(cinfo.image_height);
  if (std::int64_t{cinfo.image_width} * cinfo.image_height > IJL_MAX_PIXELS)
    return IJL_MEMORY_ERROR;
  p->JPGChannels = cinfo.num_components;
  p->JPGColor = FileColor(cinfo.jpeg_color_space);
  p->JPGSubsampling = FileSubsampling(cinfo);
  ThumbnailRef thumb = FindThumbnail(cinfo);
  SizeThumbnail(&thumb);
  p->JPGThumbWidth = thumb.width;
  p->JPGThumbHeight = thumb.height;
  p->JPGOrientation = 0;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      p->JPGOrientation = ijl_detail::ParseExifOrientation(m->data, m->data_length);
      if (p->JPGOrientation != 0)
        break;
    }
  }
  // The first comment, as much as fits the caller's buffer.
  int result = IJL_OK;
  std::size_t length = 0;
  const std::uint8_t* text = nullptr;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_COM) {
      text = m->data;
      length = m->data_length;
      break;
    }
  }
  const std::size_t capacity = p->jpeg_comment != nullptr ? p->jpeg_comment_size : 0;
  if (text != nullptr && capacity > 0) {
    const std::size_t copied = std::min(length, capacity);
    std::memcpy(p->jpeg_comment, text, copied);
    if (copied < capacity)
      p->jpeg_comment[copied] = '\0';
    if (length > capacity)
      result = IJL_ERR_COM_BUFFER;
  } else if (p->jpeg_comment != nullptr && capacity > 0) {
    p->jpeg_comment[0] = '\0';
  }
  p->jpeg_comment_size = static_cast<std::uint16_t>(std::min<std::size_t>(length, 0xFFFF));
  return result;
}

int ReadParams(JPEG_CORE_PROPERTIES* p) {
  const int loaded = LoadFile(p);
  if (loaded != IJL_OK)
    return loaded;
  if (State(p)->bytes.empty())
    return IJL_ERROR_EOF;
  ClaimedSize claimed;
  const int read = WithHeader(
      *State(p), [p](jpeg_decompress_struct& cinfo) { return ReadHeaderFields(p, cinfo); },
      &claimed);
  // libjpeg refuses a side beyond its limit while it reads the header; the
  // size claimed is kept, as it is for the pixel cap.
  if (read != IJL_OK && (claimed.width > IJL_MAX_SIDE || claimed.height > IJL_MAX_SIDE)) {
    p->JPGWidth = static_cast<int>(claimed.width);
    p->JPGHeight = static_cast<int>(claimed.height);
  }
  return read;
}

// scale_denom is 1 or 8. The DIB fields must already describe the output size, so callers normally
// get the dimensions from IJL_JFILE_READPARAMS first.
int ReadImage(JPEG_CORE_PROPERTIES* p, int scale_denom) {
  const int loaded = LoadFile(p);
  if (loaded != IJL_OK)
    return loaded;
  const CodecState& state = *State(p);
  if (state.bytes.empty())
    return IJL_ERROR_EOF;
  return DecodeJpeg(state.bytes.data(), state.bytes.size(), scale_denom, p->DIBColor, p);
}

// Uncompressed thumbnails (RGB triples, palette indices or EXIF strips) to
// blue-green-red.
int StoreRawThumbnail(const ThumbnailRef& t, const Destination& dst) {
  std::vector<std::uint8_t> joined;
  const std::uint8_t* rgb = t.data;
  // Strips may break in the middle of a row, so they are joined into one run that can be indexed
  // by pixel number.
  if (t.kind == ThumbnailRef::Kind::kRgbStrips) {
    for (const auto& strip : t.strips)
      joined.insert(joined.end(), strip.first, strip.first + strip.second);
    rgb = joined.data();
  }
  for (int y = 0; y < t.height; ++y) {
    unsigned char* out = dst.Row(y);
    for (int x = 0; x < t.width; ++x) {
      // Pixel number from the top left: with width 100, x = 3 in row 2 is pixel 203, so its RGB
      // triple starts at byte 609. A palette thumbnail has one byte per pixel, and index 5 selects
      // the triple at palette offset 15.
      const std::size_t i = static_cast<std::size_t>(y) * t.width + x;
      const std::uint8_t* px = t.kind == ThumbnailRef::Kind::kPalette
                                   ? t.palette + 3 * std::size_t{t.data[i]}
                                   : rgb + 3 * i;
      out[3 * x + 0] = px[2];
      out[3 * x + 1] = px[1];
      out[3 * x + 2] = px[0];
    }
  }
  return IJL_OK;
}

int ReadThumbnail(JPEG_CORE_PROPERTIES* p) {
  const int loaded = LoadFile(p);
  if (loaded != IJL_OK)
    return loaded;
  const CodecState& state = *State(p);
  if (state.bytes.empty())
    return IJL_ERROR_EOF;
  // The work is done inside the callback because the thumbnail is taken from markers that cinfo
  // owns.
  return WithHeader(state, [p](jpeg_decompress_struct& cinfo) {
    ThumbnailRef thumb = FindThumbnail(cinfo);
    SizeThumbnail(&thumb);
    if (thumb.kind == ThumbnailRef::Kind::kNone)
      return static_cast<int>(IJL_ERR_NO_IMAGE);
    // DIBColor 0, as in a record that was only zeroed, is accepted as blue-green-red.
    if (p->DIBChannels != 3 || (p->DIBColor != IJL_BGR && p->DIBColor != 0))
      return static_cast<int>(IJL_THUMBNAIL_DIB_WRONG_COLOR);
    Destination dst{};
    if (p->DIBBytes == nullptr || p->DIBHeight == 0)
      return static_cast<int>(IJL_INVALID_JPEG_PROPERTIES);
    const int abs_h = p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight;
    // Too small a buffer gets its own code so the caller can tell it from other mistakes. One that
    // is too large passes here but fails the exact size check that follows.
    if (p->DIBWidth < thumb.width || abs_h < thumb.height)
      return static_cast<int>(IJL_THUMBNAIL_DIB_TOO_SMALL);
    if (CheckDestination(p, thumb.width, thumb.height, &dst) != IJL_OK)
      return static_cast<int>(IJL_INVALID_JPEG_PROPERTIES);
    // IJL_BGR is passed explicitly because DIBColor may be 0 here, which ChooseOutput would
    // reject.
    if (thumb.kind == ThumbnailRef::Kind::kJpeg)
      return DecodeJpeg(thumb.data, thumb.size, 1, IJL_BGR, p);
    return StoreRawThumbnail(thumb, dst);
  });
}

// ---------------------------------------------------------------------------
// Writing.

struct EncodeSettings {
  // Layout of the caller's pixels; file_space is what is stored. libjpeg converts between them
  // while compressing.
  J_COLOR_SPACE in_space;
  J_COLOR_SPACE file_space;
  int h, v;  // sampling of the full-resolution components
};

// Encodes the record's pixels into an open file. Holds no C++ objects, so a
// jump back from libjpeg skips no destructor.
int Encode(const JPEG_CORE_PROPERTIES* p, const EncodeSettings& s, std::FILE* file) {
  return WithCodec<jpeg_compress_struct>([&](jpeg_compress_struct& cinfo) {
    ProgressMonitor monitor;
    WatchProgress(reinterpret_cast<j_common_ptr>(&cinfo), &monitor);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(p->JPGWidth);
    cinfo.image_height = static_cast<JDIMENSION>(p->JPGHeight);
    cinfo.input_components = p->DIBChannels;
    cinfo.in_color_space = s.in_space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, s.file_space);
    jpeg_set_quality(&cinfo, p->jquality, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i) {
      const bool full = i == 0 || i == 3;
      cinfo.comp_info[i].h_samp_factor = full ? s.h : 1;
      cinfo.comp_info[i].v_samp_factor = full ? s.v : 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::ptrdiff_t stride = std::ptrdiff_t{p->DIBWidth} * p->DIBChannels + p->DIBPadBytes;
    const bool bottom_up = p->DIBHeight < 0;
    while (cinfo.next_scanline < cinfo.image_height) {
      const int y = static_cast<int>(cinfo.next_scanline);
      JSAMPROW row = p->DIBBytes + (bottom_up ? (p->JPGHeight - 1 - y) : y) * stride;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return static_cast<int>(IJL_OK);
  });
}

int WriteImage(JPEG_CORE_PROPERTIES* p) {
  if (p->JPGFile == nullptr || p->JPGFile[0] == '\0')
    return IJL_INVALID_FILENAME;
  if (p->DIBBytes == nullptr || p->DIBWidth <= 0 || p->DIBHeight == 0 || p->DIBPadBytes < 0 ||
      p->JPGWidth != p->DIBWidth ||
      p->JPGHeight != (p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight))
    return IJL_INVALID_JPEG_PROPERTIES;
  if (std::int64_t{p->JPGWidth} * p->JPGHeight > IJL_MAX_PIXELS ||
      p->JPGWidth > JPEG_MAX_DIMENSION || p->JPGHeight > JPEG_MAX_DIMENSION)
    return IJL_INVALID_JPEG_PROPERTIES;
  if (p->jquality < 1 || p->jquality > 100)
    return IJL_INVALID_JPEG_PROPERTIES;

  // Input layout and file colour space.
  J_COLOR_SPACE in_space;
  J_COLOR_SPACE file_space;
  int components;
  if (p->DIBColor == IJL_BGR || p->DIBColor == IJL_RGB) {
    if (p->DIBChannels != 3)
      return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
    in_space = p->DIBColor == IJL_BGR ? JCS_EXT_BGR : JCS_EXT_RGB;
    if (p->JPGColor == IJL_YCBCR && p->JPGChannels == 3) {
      file_space = JCS_YCbCr;
    } else if (p->JPGColor == IJL_G && p->JPGChannels == 1) {
      file_space = JCS_GRAYSCALE;
    } else if (p->JPGColor == IJL_RGB && p->JPGChannels == 3) {
      file_space = JCS_RGB;
    } else {
      return IJL_INVALID_JPEG_PROPERTIES;
    }
    components = 3;
  } else if (p->DIBColor == IJL_RGBA_FPX) {
    if (p->DIBChannels != 4)
      return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
    if (p->JPGChannels != 4)
      return IJL_INVALID_JPEG_PROPERTIES;
    // Four bytes (R, G, B, A in FlashPix terms) are stored as Adobe ink values:
    // YCCK for a YCbCr-A file, plain CMYK otherwise.
    in_space = JCS_CMYK;
    if (p->JPGColor == IJL_YCBCRA_FPX) {
      file_space = JCS_YCCK;
    } else if (p->JPGColor == IJL_RGBA_FPX) {
      file_space = JCS_CMYK;
    } else {
      return IJL_INVALID_JPEG_PROPERTIES;
    }
    components = 4;
  } else if (p->DIBColor == IJL_G) {
    if (p->DIBChannels != 1 || p->JPGColor != IJL_G || p->JPGChannels != 1)
      return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
    in_space = JCS_GRAYSCALE;
    file_space = JCS_GRAYSCALE;
    components = 1;
  } else {
    return IJL_UNSUPPORTED_BYTES_PER_PIXEL;
  }
  // Sampling of the luminance (and, for four components, the fourth) channel.
  int h = 1, v = 1;
  switch (p->JPGSubsampling) {
    case IJL_NONE:
      break;
    case IJL_411:
      h = v = 2;
      if (components != 3)
        return IJL_UNSUPPORTED_SUBSAMPLING;
      break;
    case IJL_422:
      h = 2;
      if (components != 3)
        return IJL_UNSUPPORTED_SUBSAMPLING;
      break;
    case IJL_4114:
      h = v = 2;
      if (components != 4)
        return IJL_UNSUPPORTED_SUBSAMPLING;
      break;
    case IJL_4224:
      h = 2;
      if (components != 4)
        return IJL_UNSUPPORTED_SUBSAMPLING;
      break;
    default:
      return IJL_UNSUPPORTED_SUBSAMPLING;
  }
  if (file_space == JCS_GRAYSCALE || file_space == JCS_RGB || file_space == JCS_CMYK)
    h = v = 1;

  // The writer's reason is left in errno, for the caller to tell the user.
  SafeFileWriter writer(p->JPGFile);
  if (const int error = writer.Open(); error != 0) {
    errno = error;
    return IJL_INVALID_FILENAME;
  }
  const int result = Encode(p, EncodeSettings{in_space, file_space, h, v}, writer.file());
  if (result != IJL_OK)
    return result;  // the writer drops its temporary file
  if (const int error = writer.Commit(); error != 0) {
    errno = error;
    return IJL_FILE_ERROR;
  }
  return IJL_OK;
}

}  // namespace

int ijlInit(JPEG_CORE_PROPERTIES* p) {
  if (p == nullptr)
    return IJL_INVALID_JPEG_PROPERTIES;
  p->DIBChannels = 3;
  p->DIBColor = IJL_BGR;
  p->JPGChannels = 3;
  p->JPGColor = IJL_YCBCR;
  p->JPGSubsampling = IJL_411;
  p->jquality = kDefaultJpegQuality;
  return IJL_OK;
}

// Releases only the cached file bytes; DIBBytes, JPGFile and jpeg_comment stay the caller's.
// Clearing internal makes a second call harmless and lets the record be read with again.
int ijlFree(JPEG_CORE_PROPERTIES* p) {
  if (p == nullptr)
    return IJL_INVALID_JPEG_PROPERTIES;
  delete State(p);
  p->internal = nullptr;
  return IJL_OK;
}

IjlProgressScope::IjlProgressScope(const IjlProgress* progress) : m_pPrevious(t_progress) {
  t_progress = progress;
}

IjlProgressScope::~IjlProgressScope() {
  t_progress = m_pPrevious;
}

std::optional<framework::FileIdentity> IjlRecord::source_identity() const {
  const auto* state = static_cast<const CodecState*>(props_.internal);
  return state != nullptr ? state->source : std::nullopt;
}

int ijlRead(JPEG_CORE_PROPERTIES* p, IJLIOTYPE iotype) {
  if (p == nullptr)
    return IJL_INVALID_JPEG_PROPERTIES;
  // Keeps C++ exceptions, such as a failed allocation of the row buffer, from reaching callers,
  // who expect only result codes. bad_alloc must come before the catch-all to keep its own code.
  try {
    switch (iotype) {
      case IJL_JFILE_READPARAMS:
        return ReadParams(p);
      case IJL_JFILE_READWHOLEIMAGE:
        return ReadImage(p, 1);
      case IJL_JFILE_READONEEIGHTH:
        // One eighth in each direction; libjpeg does the scaling as part of decoding, so a
        // full-size copy is not needed.
        return ReadImage(p, 8);
      case IJL_JFILE_READTHUMBNAIL:
        return ReadThumbnail(p);
      default:
        return IJL_INVALID_JPEG_PROPERTIES;
    }
  } catch (const std::bad_alloc&) {
    return IJL_MEMORY_ERROR;
  } catch (...) {
    return IJL_EXCEPTION_DETECTED;
  }
}

int ijlWrite(JPEG_CORE_PROPERTIES* p, IJLIOTYPE iotype) {
  if (p == nullptr)
    return IJL_INVALID_JPEG_PROPERTIES;
  // Whole-image writing is the only output mode; the read modes are refused here.
  if (iotype != IJL_JFILE_WRITEWHOLEIMAGE)
    return IJL_INVALID_JPEG_PROPERTIES;
  try {
    return WriteImage(p);
  } catch (const std::bad_alloc&) {
    return IJL_MEMORY_ERROR;
  } catch (...) {
    return IJL_EXCEPTION_DETECTED;
  }
}

// Returns string literals, which callers must not free and may keep for as long as they like.
const char* ijlErrorStr(int code) {
  switch (code) {
    case IJL_OK:
      return "Success";
    case IJL_INTERRUPT_OK:
      return "Interrupt Success";
    case IJL_ROI_OK:
      return "ROI Success";
    case IJL_EXCEPTION_DETECTED:
      return "Exception detected";
    case IJL_INVALID_ENCODER:
      return "Invalid Encoder";
    case IJL_UNSUPPORTED_SUBSAMPLING:
      return "Unsupported subsampling";
    case IJL_UNSUPPORTED_BYTES_PER_PIXEL:
      return "Unsupported bytes per pixel";
    case IJL_MEMORY_ERROR:
      return "Memory error";
    case IJL_BAD_HUFFMAN_TABLE:
      return "Bad Huffman table";
    case IJL_BAD_QUANT_TABLE:
      return "Bad Quantization table";
    case IJL_INVALID_JPEG_PROPERTIES:
      return "Invalid JPEG_PROPERTIES";
    case IJL_ERR_FILECLOSE:
      return "Error close file";
    case IJL_INVALID_FILENAME:
      return "Invalid file name";
    case IJL_ERROR_EOF:
      return "Error EOF";
    case IJL_PROG_NOT_SUPPORTED:
      return "Not supported";
    case IJL_ERR_NOT_JPEG:
      return "Not JPEG";
    case IJL_ERR_COMP:
      return "Error COMP";
    case IJL_ERR_SOF:
      return "Error SOF";
    case IJL_ERR_DNL:
      return "Error DNL";
    case IJL_ERR_NO_HUF:
      return "No Huffman table";
    case IJL_ERR_NO_QUAN:
      return "No Quantization table";
    case IJL_ERR_NO_FRAME:
      return "No frame";
    case IJL_ERR_MULT_FRAME:
      return "Multiply frame";
    case IJL_ERR_DATA:
      return "Data error";
    case IJL_ERR_NO_IMAGE:
      return "No image";
    case IJL_FILE_ERROR:
      return "File error";
    case IJL_INTERNAL_ERROR:
      return "Internal error";
    case IJL_BAD_RST_MARKER:
      return "Bad RST marker";
    case IJL_THUMBNAIL_DIB_TOO_SMALL:
      return "Thumbnail too small";
    case IJL_THUMBNAIL_DIB_WRONG_COLOR:
      return "Thumbnail has wrong color";
    case IJL_BUFFER_TOO_SMALL:
      return "Output buffer too small";
    case IJL_UNSUPPORTED_FRAME:
      return "Unsupported frame";
    case IJL_ERR_COM_BUFFER:
      return "Error access to jpeg_comment buffer";
    case IJL_RESERVED:
      return "Reserved";
    default:
      return "Unknown error code";
  }
}

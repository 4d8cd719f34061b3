#include "document/LumivexDoc.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "document/failure_texts.h"
#include "document/filter_call.h"
#include "document/ijl.h"
#include "document/orientation.h"
#include "document/safe_file.h"
#include "framework/core/paths.h"
#include "framework/core/services.h"
#include "framework/core/standard_ids.h"

std::string ProcessingErrorText(const std::string& support_address) {
  return "An error occured while applying the Kestrova filter.\n"
         "Please report this error by sending this JPEG file to\n" +
         support_address + "\n";
}

std::string FilterMemoryText(int width, int height, bool picture_kept) {
  return "Not enough memory to filter this picture of " + PictureSizeText(width, height) +
         (picture_kept ? ".\nThe picture is left as it was."
                       : ".\nThe picture is shown unfiltered.");
}

namespace {

// Allocates stride x height bytes, or null when that is beyond the codec's cap
// or cannot be had.
PixelBuffer AllocateImage(int width, int height, int channels) {
  if (width < 1 || height < 1 || channels < 1)
    return nullptr;
  if (std::int64_t{width} * height > IJL_MAX_PIXELS)
    return nullptr;
  const std::int64_t bytes = PaddedStride(width, channels) * std::int64_t{height};
  if (bytes <= 0 || static_cast<std::uint64_t>(bytes) > std::numeric_limits<std::size_t>::max())
    return nullptr;
  return AllocatePixels(static_cast<std::size_t>(bytes));
}

// What the decoder's bands of rows are finished with while they are in the
// cache: the pads cleared, four components scaled, the source copy made.
struct DecodedRowsFinish {
  unsigned char* bits;
  unsigned char* source;  // null: no copy while decoding
  std::size_t stride;
  std::size_t row_bytes;
  int width;
  bool premultiply;  // four components
};

void FinishDecodedRows(void* user, int first_row, int rows) {
  const auto& f = *static_cast<const DecodedRowsFinish*>(user);
  unsigned char* const band = f.bits + static_cast<std::size_t>(first_row) * f.stride;
  // The decoder leaves the bytes that pad each row alone: they are cleared,
  // so that the buffers (and a bitmap saved from them) depend on the file
  // alone.
  if (f.stride > f.row_bytes) {
    for (int r = 0; r < rows; ++r)
      std::memset(band + static_cast<std::size_t>(r) * f.stride + f.row_bytes, 0,
                  f.stride - f.row_bytes);
  }
  // Four bytes a pixel need no pad: padded rows are packed ones.
  if (f.premultiply)
    CLumivexDoc::PremultiplySwap(band, f.width, rows);
  if (f.source != nullptr)
    std::memcpy(f.source + static_cast<std::size_t>(first_row) * f.stride, band,
                static_cast<std::size_t>(rows) * f.stride);
}

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12. The caller makes
// sure that both bytes lie inside the vector.
void PutU16(std::vector<unsigned char>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<unsigned char>(v & 0xFF);
  out[at + 1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

CLumivexDoc::CLumivexDoc() {
  OnCommand(framework::ID_FILE_OPEN, [this] { OnFileOpen(); });
}

CLumivexDoc::~CLumivexDoc() {
  // In a destructor the virtual call resolves to this class's own version, even for an object of a
  // derived class.
  DeleteContents();
}

void CLumivexDoc::OnFileOpen() {
  if (GetDocTemplate() == nullptr)
    return;
  framework::FilePrompt prompt;
  prompt.default_extension = kOpenDefaultExtension;
  prompt.file_name = kOpenInitialName;
  prompt.flags = kOpenDialogFlags;
  prompt.filter = kOpenFilter;
  prompt.initial_folder = GetPathFolder();
  if (const std::string path = framework::GetServices().PromptOpenFileName(prompt); !path.empty())
    GetDocTemplate()->OpenDocumentFile(path);
}

std::ptrdiff_t CLumivexDoc::Stride() const {
  return PaddedStride(m_nWidth, m_nChannels);
}

void CLumivexDoc::DeleteContents() {
  m_pWorkingBits.reset();
  m_pSourceBits.reset();
  m_nWidth = 1;
  m_nHeight = 1;
  m_nChannels = 0;
  m_bWorkingPacked = false;
  m_bFilteredInPlace = false;
}

namespace {

// Hands the codec's progress on the calling thread to `progress` (may be
// null) for as long as it lives, and tells it the work has ended when it
// goes; stopped() says whether it asked the codec to stop.
class CCodecProgress {
 public:
  CCodecProgress(CWorkProgress* progress, CWorkProgress::Work work)
      : m_pProgress(progress),
        m_work(work),
        m_report([this](double fraction) {
          m_bStopped = m_bStopped || m_pProgress->Progress(m_work, fraction);
          return m_bStopped;
        }),
        m_scope(progress != nullptr ? &m_report : nullptr) {}
  ~CCodecProgress() {
    if (m_pProgress != nullptr)
      m_pProgress->Ended(m_work);
  }
  CCodecProgress(const CCodecProgress&) = delete;
  CCodecProgress& operator=(const CCodecProgress&) = delete;
  bool stopped() const { return m_bStopped; }

 private:
  CWorkProgress* m_pProgress;
  CWorkProgress::Work m_work;
  bool m_bStopped = false;
  IjlProgress m_report;
  IjlProgressScope m_scope;
};

// What the error boxes show below their text: the file, and why.
std::string FileAndReason(const std::string& path, const std::string& reason) {
  return path + "\n" + reason;
}

}  // namespace

bool CLumivexDoc::OnOpenDocument(const std::string& path) {
  return framework::Show(Open(path));
}

framework::Result CLumivexDoc::Open(const std::string& path, SourceCopy source) {
  // The picture is decoded beside the one held, which stays whole (and shown)
  // when the new one cannot be had.
  if (framework::Result readable = CheckReadable(path); !readable)
    return readable;
  std::string reason;
  bool stopped = false;
  std::unique_ptr<CDecodedImage> picture = ReadJpeg(path, source, &reason, &stopped);
  if (stopped)
    return framework::Message::Stopped();
  // Whoever shows the picture needs its copy before the picture shown now
  // may go.
  if (picture != nullptr && m_pCopyReserve != nullptr &&
      !m_pCopyReserve->ReserveCopy(
          static_cast<std::size_t>(PaddedStride(picture->width, picture->channels)) *
          static_cast<std::size_t>(picture->height))) {
    reason = PictureMemoryText(picture->width, picture->height);
    picture.reset();
  }
  if (picture == nullptr)
    return framework::Message::AppBox(kErrorOpeningJpeg, FileAndReason(path, reason));
  DeleteContents();
  m_pWorkingBits = std::move(picture->bits);
  if (source == SourceCopy::kKept)
    m_pSourceBits = std::move(picture->source);
  m_nWidth = picture->width;
  m_nHeight = picture->height;
  m_nChannels = picture->channels;
  m_bWorkingPacked = false;
  SetModifiedFlag(false);
  return {};
}

std::unique_ptr<CDecodedImage> DecodeJpegImage(const std::string& path, std::string* reason,
                                               bool with_source, std::size_t max_bytes) {
  std::string ignored;
  if (reason == nullptr)
    reason = &ignored;
  auto picture = std::make_unique<CDecodedImage>();
  IjlRecord props(path);
  int result = props.init_result();
  if (result == IJL_OK)
    result = ijlRead(props.get(), IJL_JFILE_READPARAMS);
  if (result != IJL_OK) {
    *reason = ReadFailureText(result, *props.get());
    return nullptr;
  }

  switch (props->JPGChannels) {
    case 1:
      props->JPGColor = IJL_G;
      props->DIBColor = IJL_BGR;
      props->DIBChannels = 3;
      break;
    case 3:
      props->JPGColor = IJL_YCBCR;
      props->DIBColor = IJL_BGR;
      props->DIBChannels = 3;
      break;
    case 4:
      props->JPGColor = IJL_YCBCRA_FPX;
      props->DIBColor = IJL_RGBA_FPX;
      props->DIBChannels = 4;
      break;
    default:
      props->JPGColor = IJL_OTHER;
      props->DIBColor = IJL_OTHER;
      props->DIBChannels = props->JPGChannels;
      break;
  }
  const int width = props->JPGWidth;
  const int height = props->JPGHeight;
  const int channels = props->DIBChannels;
  props->DIBWidth = width;
  props->DIBHeight = height;
  const std::ptrdiff_t stride = PaddedStride(width, channels);
  props->DIBPadBytes = static_cast<int>(stride - std::ptrdiff_t{width} * channels);
  // The caller's bound on the copies, tested before anything is allocated
  // (within the codec's pixel cap the product cannot overflow).
  if (width > 0 && height > 0 && std::int64_t{width} * height <= IJL_MAX_PIXELS &&
      static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height) >
          max_bytes / (with_source ? 2 : 1)) {
    *reason = ijlErrorStr(IJL_MEMORY_ERROR);
    return nullptr;
  }

  // A picture that needs no turning gets its source copy band by band as it
  // is decoded, from the cache, rather than in one pass over memory after.
  const int orientation = props->JPGOrientation;
  const bool copy_while_decoding = with_source && orientation <= 1;
  PixelBuffer bits = AllocateImage(width, height, channels);
  PixelBuffer source = copy_while_decoding ? AllocateImage(width, height, channels) : nullptr;
  if (bits == nullptr || (copy_while_decoding && source == nullptr)) {
    *reason = PictureMemoryText(width, height);
    return nullptr;
  }
  DecodedRowsFinish finish{bits.get(),
                           source.get(),
                           static_cast<std::size_t>(stride),
                           static_cast<std::size_t>(width) * channels,
                           width,
                           props->DIBColor == IJL_RGBA_FPX};
  props->DIBBytes = bits.get();
  props->DIBRowsDecoded = FinishDecodedRows;
  props->DIBRowsUser = &finish;
  result = ijlRead(props.get(), IJL_JFILE_READWHOLEIMAGE);
  if (result != IJL_OK) {
    *reason = ijlErrorStr(result);
    return nullptr;
  }

  // Shown, filtered and saved as the camera was held.
  if (orientation > 1) {
    const bool swap = OrientationSwapsSides(orientation);
    const int upright_width = swap ? height : width;
    PixelBuffer upright =
        Orient(bits.get(), width, height, channels, static_cast<std::size_t>(stride), orientation,
               static_cast<std::size_t>(PaddedStride(upright_width, channels)));
    if (upright == nullptr) {
      *reason = PictureMemoryText(width, height);
      return nullptr;
    }
    bits = std::move(upright);
    picture->width = upright_width;
    picture->height = swap ? width : height;
  } else {
    picture->width = width;
    picture->height = height;
  }
  picture->channels = channels;
  picture->bits = std::move(bits);
  picture->file = props.source_identity();
  if (source != nullptr) {
    picture->source = std::move(source);
  } else if (with_source) {
    picture->source = AllocateImage(picture->width, picture->height, channels);
    if (picture->source == nullptr) {
      *reason = PictureMemoryText(picture->width, picture->height);
      return nullptr;
    }
    std::memcpy(picture->source.get(), picture->bits.get(),
                static_cast<std::size_t>(PaddedStride(picture->width, channels)) *
                    static_cast<std::size_t>(picture->height));
  }
  return picture;
}

std::unique_ptr<CDecodedImage> CLumivexDoc::ReadJpeg(const std::string& path, SourceCopy source,
                                                     std::string* reason, bool* stopped) const {
  framework::CWaitCursor wait;
  if (m_pDecodedSource != nullptr) {
    if (std::unique_ptr<CDecodedImage> ahead = m_pDecodedSource->TakeDecoded(path))
      return ahead;
  }
  std::unique_ptr<CDecodedImage> picture;
  {
    const CCodecProgress progress(m_pWorkProgress, CWorkProgress::Work::kOpen);
    picture = DecodeJpegImage(path, reason, /*with_source=*/source == SourceCopy::kKept);
    *stopped = progress.stopped();
  }
  return *stopped ? nullptr : std::move(picture);
}

CLumivexDoc::WorkingImage CLumivexDoc::CopyWorkingImage() const {
  WorkingImage copy;
  if (m_pWorkingBits == nullptr)
    return copy;
  // Counts the padded size even when the rows are packed. The buffer was allocated at that size,
  // and packed rows fill only its front part.
  const std::size_t bytes =
      static_cast<std::size_t>(Stride()) * static_cast<std::size_t>(m_nHeight);
  try {
    copy.bits.assign(m_pWorkingBits.get(), m_pWorkingBits.get() + bytes);
  } catch (const std::bad_alloc&) {
    // An empty copy is the failure signal: RestoreWorkingImage refuses it by its size.
    return WorkingImage{};
  }
  copy.packed = m_bWorkingPacked;
  copy.modified = IsModified();
  return copy;
}

bool CLumivexDoc::RestoreWorkingImage(const WorkingImage& copy) {
  const std::size_t bytes =
      static_cast<std::size_t>(Stride()) * static_cast<std::size_t>(m_nHeight);
  if (m_pWorkingBits == nullptr || copy.bits.size() != bytes)
    return false;
  std::memcpy(m_pWorkingBits.get(), copy.bits.data(), bytes);
  // The layout flag must go back together with the bytes, or a save would read the rows at the
  // wrong offsets.
  m_bWorkingPacked = copy.packed;
  SetModifiedFlag(copy.modified);
  return true;
}

// Scales each colour by the fourth byte with (colour * fourth + 1) >> 8 in place of a division by
// 255. Full values give (255 * 255 + 1) >> 8 = 254, not 255, and a fourth byte of 0 gives 0. The
// fourth byte itself is unchanged.
void CLumivexDoc::PremultiplySwap(unsigned char* bits, int width, int height) {
  for (int r = 0; r < height; ++r) {
    unsigned char* p = bits + static_cast<std::size_t>(r) * width * 4;
    for (int x = 0; x < width; ++x, p += 4) {
      // All four bytes are read before any is written, since bytes 0 and 2 trade places.
      const unsigned b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
      p[0] = static_cast<unsigned char>((b2 * b3 + 1) >> 8);
      p[1] = static_cast<unsigned char>((b1 * b3 + 1) >> 8);
      p[2] = static_cast<unsigned char>((b0 * b3 + 1) >> 8);
    }
  }
}

// Applying it twice restores the original order.
void CLumivexDoc::SwapRedBlue(unsigned char* bits, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, bits += 4) {
    const unsigned char t = bits[0];
    bits[0] = bits[2];
    bits[2] = t;
  }
}

bool CLumivexDoc::OnSaveDocument(const std::string& path) {
  return framework::Show(Save(path));
}

framework::Result CLumivexDoc::Save(const std::string& path) {
  if (framework::HasJpegExtension(path))
    return SaveJpeg(path);
  return SaveBitmap(path);
}

bool CLumivexDoc::HasSavablePixels() const {
  return m_pWorkingBits != nullptr && (m_nChannels == 3 || m_nChannels == 4);
}

std::string CLumivexDoc::UnsavableReason() const {
  if (m_pWorkingBits == nullptr)
    return kNoPictureToSave;
  if (!HasSavablePixels())
    return "A picture of " + std::to_string(m_nChannels) + " bytes a pixel cannot be saved";
  return {};
}

framework::Result CLumivexDoc::SaveJpeg(const std::string& path) {
  // Nothing to save, or a pixel format the JPEG writer has no layout for:
  // report it rather than hand the writer a missing or misread buffer.
  std::string reason = UnsavableReason();
  bool stopped = false;
  if (!reason.empty() || !WriteJpeg(path, &reason, &stopped))
    return stopped ? framework::Message::Stopped()
                   : framework::Message::AppBox(kErrorStoringJpeg, FileAndReason(path, reason));
  return {};
}

bool CLumivexDoc::WriteJpeg(const std::string& path, std::string* reason, bool* stopped) const {
  framework::CWaitCursor wait;
  IjlRecord props(path);
  if (props.init_result() != IJL_OK) {
    *reason = ijlErrorStr(props.init_result());
    return false;
  }
  props->jquality = m_nJpegQuality;

  props->DIBWidth = props->JPGWidth = m_nWidth;
  props->DIBHeight = props->JPGHeight = m_nHeight;
  const std::size_t row_bytes = static_cast<std::size_t>(m_nWidth) * m_nChannels;
  props->DIBPadBytes = m_bWorkingPacked ? 0 : static_cast<int>(Stride() - row_bytes);

  // The encoder takes four-component pixels red first; the working image keeps
  // its blue-first order, so it is given a swapped copy.
  std::vector<unsigned char> swapped;
  if (m_nChannels == 3) {
    props->DIBColor = IJL_BGR;
    props->DIBChannels = 3;
    props->JPGColor = IJL_YCBCR;
    props->JPGChannels = 3;
    props->JPGSubsampling = IJL_411;
    props->DIBBytes = m_pWorkingBits.get();
  } else {
    props->DIBColor = IJL_RGBA_FPX;
    props->DIBChannels = 4;
    props->JPGColor = IJL_YCBCRA_FPX;
    props->JPGChannels = 4;
    props->JPGSubsampling = IJL_4114;
    try {
      swapped.assign(m_pWorkingBits.get(), m_pWorkingBits.get() + row_bytes * m_nHeight);
    } catch (const std::bad_alloc&) {
      *reason = PictureMemoryText(m_nWidth, m_nHeight);
      return false;
    }
    SwapRedBlue(swapped.data(), static_cast<std::size_t>(m_nWidth) * m_nHeight);
    props->DIBBytes = swapped.data();
  }
  errno = 0;
  int result = IJL_OK;
  {
    const CCodecProgress progress(m_pWorkProgress, CWorkProgress::Work::kSave);
    result = ijlWrite(props.get(), IJL_JFILE_WRITEWHOLEIMAGE);
    *stopped = progress.stopped();
  }
  if (*stopped)
    return false;
  if (result != IJL_OK) {
    // The system's reason (a read-only or missing folder, a full disk) says
    // more than the codec's.
    const int error_number = errno;
    *reason = error_number != 0 ? framework::ErrorReason(error_number) : ijlErrorStr(result);
    return false;
  }
  return true;
}

bool CLumivexDoc::WriteBitmap(std::FILE* file) const {
  const std::size_t stride = static_cast<std::size_t>(Stride());
  const std::size_t image_size = stride * m_nHeight;
  std::vector<unsigned char> header(54, 0);
  header[0] = 'B';
  header[1] = 'M';
  PutU32(header, 2, static_cast<std::uint32_t>(image_size + 54));
  PutU32(header, 10, 54);
  PutU32(header, 14, 40);
  PutU32(header, 18, static_cast<std::uint32_t>(m_nWidth));
  PutU32(header, 22, static_cast<std::uint32_t>(-m_nHeight));
  PutU16(header, 26, 1);
  PutU16(header, 28, static_cast<std::uint16_t>(m_nChannels == 4 ? 32 : 24));
  PutU32(header, 34, static_cast<std::uint32_t>(image_size));
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size())
    return false;
  const std::size_t row_bytes = static_cast<std::size_t>(m_nWidth) * m_nChannels;
  // Rows without pad bytes lie in the bitmap's layout whichever layout the
  // working image has: one write, not one or two a row.
  if (!m_bWorkingPacked || row_bytes == stride)
    return std::fwrite(m_pWorkingBits.get(), 1, image_size, file) == image_size;
  const unsigned char pad[4] = {0, 0, 0, 0};
  for (int r = 0; r < m_nHeight; ++r) {
    if (std::fwrite(m_pWorkingBits.get() + r * row_bytes, 1, row_bytes, file) != row_bytes)
      return false;
    if (stride > row_bytes && std::fwrite(pad, 1, stride - row_bytes, file) != stride - row_bytes)
      return false;
  }
  return true;
}

framework::Result CLumivexDoc::SaveBitmap(const std::string& path) {
  // A bitmap has 24- or 32-bit pixels only; an empty document has none.
  if (!HasSavablePixels())
    return framework::Message::AppBox(kErrorStoringJpeg);
  if (std::int64_t{static_cast<std::int64_t>(Stride())} * m_nHeight + 54 >
      std::numeric_limits<std::uint32_t>::max())
    return framework::Message::FileError(path, EFBIG);
  SafeFileWriter writer(path);
  int err = writer.Open();
  if (err == 0) {
    errno = 0;
    if (!WriteBitmap(writer.file()))
      err = errno != 0 ? errno : EIO;
  }
  if (err == 0)
    err = writer.Commit();
  if (err != 0) {
    writer.Abandon();
    return framework::Message::FileError(path, err);
  }
  return {};
}

void CLumivexDoc::RestoreSourceInto(unsigned char* working) const {
  const unsigned char* const source = m_pSourceBits.get();
  const std::size_t row_bytes = static_cast<std::size_t>(m_nWidth) * m_nChannels;
  const std::size_t stride = static_cast<std::size_t>(Stride());
  if (row_bytes % 4 == 0) {
    std::memcpy(working, source, stride * m_nHeight);
  } else {
    for (int r = 0; r < m_nHeight; ++r)
      std::memcpy(working + r * row_bytes, source + r * stride, row_bytes);
  }
}

bool CLumivexDoc::HasPicture() const {
  return m_nWidth >= 1 && m_nHeight >= 1 && m_pWorkingBits != nullptr;
}

void CLumivexDoc::ApplyFilter(float intensity, float secondary, int filterType) {
  if (!HasPicture())
    return;
  // Up to the end: a processing-error box shows under the wait cursor.
  framework::CWaitCursor wait;
  framework::Show(Filter(intensity, secondary, filterType));
}

framework::Result CLumivexDoc::Filter(float intensity, float secondary, int filterType) {
  if (!HasPicture())
    return {};
  if (m_pSourceBits == nullptr)
    return FilterInPlaceOnce(intensity, secondary, filterType);
  if (!FilterRuns(intensity)) {
    RestoreSourceInto(m_pWorkingBits.get());
    m_bWorkingPacked = true;
    SetModifiedFlag(false);
    return {};
  }
  // The filter works on a copy of the source of its own, which becomes the
  // working image once it has succeeded: a failure, running out of memory
  // above all, leaves the picture as it was before the command. Where that
  // copy cannot be had, the working image is filtered in place, so that a
  // picture filters wherever it did: a failure then leaves it unfiltered.
  PixelBuffer filtered = PackedSourceCopy();
  const bool in_place = filtered == nullptr;
  unsigned char* const target = in_place ? m_pWorkingBits.get() : filtered.get();
  if (in_place) {
    RestoreSourceInto(target);
    m_bWorkingPacked = true;
  }
  bool out_of_memory = false;
  const int result = CallFilterOn(target, intensity, secondary, filterType, &out_of_memory);
  if (result != 0 && in_place) {
    // Whatever a failing call left, the picture shown is the unfiltered one,
    // and the flag follows it.
    RestoreSourceInto(target);
    SetModifiedFlag(false);
  }
  if (result == 0) {
    if (!in_place)
      m_pWorkingBits = std::move(filtered);
    m_bWorkingPacked = true;
    SetModifiedFlag(true);
    return {};
  }
  if (out_of_memory && in_place)
    return framework::Message::Box(FilterMemoryText(m_nWidth, m_nHeight, false),
                                   kProcessingErrorCaption);
  return FilterFailure(out_of_memory);
}

PixelBuffer CLumivexDoc::PackedSourceCopy() const {
  if (!HasPicture() || m_pSourceBits == nullptr)
    return nullptr;
  PixelBuffer copy = AllocateImage(m_nWidth, m_nHeight, m_nChannels);
  if (copy != nullptr)
    RestoreSourceInto(copy.get());
  return copy;
}

void CLumivexDoc::TakeFilteredImage(PixelBuffer filtered) {
  m_pWorkingBits = std::move(filtered);
  m_bWorkingPacked = true;
  SetModifiedFlag(true);
}

framework::Message CLumivexDoc::FilterFailure(bool out_of_memory) const {
  if (out_of_memory)
    return framework::Message::Box(FilterMemoryText(m_nWidth, m_nHeight, true),
                                   kProcessingErrorCaption);
  return framework::Message::Box(ProcessingErrorText(m_strSupportAddress), kProcessingErrorCaption);
}

int CLumivexDoc::CallFilterOn(unsigned char* target, float intensity, float secondary,
                              int filterType, bool* out_of_memory) const {
  int result = -1;
  const FilterArguments args = MapFilterSettings(intensity, secondary, filterType);
  const int height = m_nHeight < 0 ? -m_nHeight : m_nHeight;
  try {
    result = CallFilter(target, m_nWidth, height, m_nChannels, args, filterType);
  } catch (const std::bad_alloc&) {
    *out_of_memory = true;
  } catch (...) {
    result = -1;
  }
  *out_of_memory = *out_of_memory || FilterRanOutOfMemory(result);
  return result;
}

void CLumivexDoc::PackWorkingRows() {
  if (m_bWorkingPacked)
    return;
  const std::size_t row_bytes = static_cast<std::size_t>(m_nWidth) * m_nChannels;
  const std::size_t stride = static_cast<std::size_t>(Stride());
  // Each row moves towards the start, onto bytes already moved from.
  if (row_bytes != stride) {
    unsigned char* const bits = m_pWorkingBits.get();
    for (int r = 1; r < m_nHeight; ++r)
      std::memmove(bits + r * row_bytes, bits + r * stride, row_bytes);
  }
  m_bWorkingPacked = true;
}

framework::Result CLumivexDoc::FilterInPlaceOnce(float intensity, float secondary, int filterType) {
  if (m_bFilteredInPlace)
    return framework::Message::Box(kFilteredOnceOnly, kProcessingErrorCaption);
  PackWorkingRows();
  if (!FilterRuns(intensity)) {
    SetModifiedFlag(false);
    return {};
  }
  bool out_of_memory = false;
  if (CallFilterOn(m_pWorkingBits.get(), intensity, secondary, filterType, &out_of_memory) == 0) {
    m_bFilteredInPlace = true;
    SetModifiedFlag(true);
    return {};
  }
  // The library leaves the picture as it was whenever it fails: the
  // unfiltered picture is still there, and may be filtered again.
  return FilterFailure(out_of_memory);
}

std::optional<float> CLumivexDoc::SourceStatNoise() const {
  if (m_pSourceBits == nullptr || m_nWidth < 1 || m_nHeight < 1)
    return std::nullopt;
  const std::size_t row_bytes = static_cast<std::size_t>(m_nWidth) * m_nChannels;
  const unsigned char* packed = m_pSourceBits.get();
  // Padded rows are packed ones only when no row needs padding.
  PixelBuffer copy;
  if (row_bytes != static_cast<std::size_t>(Stride())) {
    copy = AllocatePixels(row_bytes * m_nHeight);
    if (copy == nullptr)
      return std::nullopt;
    RestoreSourceInto(copy.get());
    packed = copy.get();
  }
  float sigma = 0;
  if (EstimateStatNoise(packed, m_nWidth, m_nHeight, m_nChannels, &sigma) != 0)
    return std::nullopt;
  return sigma;
}

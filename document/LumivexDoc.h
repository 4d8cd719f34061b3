// The image document: one decoded JPEG held twice, the unfiltered source and
// the working copy the filter rewrites, the view shows and Save writes.
#ifndef DOCUMENT_LUMIVEXDOC_H
#define DOCUMENT_LUMIVEXDOC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/ijl.h"
#include "document/pixel_buffer.h"
#include "framework/core/document_base.h"
#include "framework/core/paths.h"
#include "framework/core/result.h"

// Document type string (resource 128).
inline constexpr const char* kDocTypeString =
    "Kestrova/App by Merrowind\n\nJPG\nJPG Files (*.jpg)\n.jpg\nJPG.Document\nJPG Document";

// Message texts.
inline constexpr const char* kErrorOpeningJpeg = "Error opening JPEG file";
inline constexpr const char* kErrorStoringJpeg = "Error storing JPEG file";
inline constexpr const char* kProcessingErrorCaption = "Processing error";
inline constexpr const char* kNoPictureToSave = "No picture to save";
// A picture held without its source copy, filtered once already, has no
// unfiltered picture left to start again from.
inline constexpr const char* kFilteredOnceOnly =
    "This picture was opened without its unfiltered copy and is filtered already";
// The filter-error box text for a given support address.
std::string ProcessingErrorText(const std::string& support_address);
// The filter box's text when the filter's working memory could not be had for
// a picture of this size: the picture is as it was before the command, or
// (`picture_kept` false) shown unfiltered.
std::string FilterMemoryText(int width, int height, bool picture_kept);

// Row stride of the padded layout: width x channels rounded up to a multiple
// of 4 bytes.
constexpr std::ptrdiff_t PaddedStride(std::int64_t width, std::int64_t channels) {
  return static_cast<std::ptrdiff_t>((width * channels + 3) / 4 * 4);
}

// A picture decoded from a file and turned upright, not yet the document's:
// its padded rows, and the source copy of them when the decoding made one.
struct CDecodedImage {
  PixelBuffer bits;
  PixelBuffer source;
  int width = 0;
  int height = 0;
  int channels = 0;
  // The file as it was read; none when it changed while it was read.
  std::optional<framework::FileIdentity> file;
};

// Decodes the JPEG file at `path` as the document's open does, turned
// upright, and reports nothing: null when it cannot, with the codec's reason
// in `reason` (may be null). With `with_source` the source copy is made too.
// Null as well when the copies would take more than `max_bytes`. Safe to
// call from any thread.
std::unique_ptr<CDecodedImage> DecodeJpegImage(const std::string& path, std::string* reason,
                                               bool with_source = false,
                                               std::size_t max_bytes = SIZE_MAX);

// Where an open may find its picture already decoded.
class CDecodedImageSource {
 public:
  virtual ~CDecodedImageSource() = default;
  // The picture of `path`, with its source copy, when one was decoded ahead
  // and the file has not changed since; null otherwise. Asked once by every open, after the file
  // was found readable.
  virtual std::unique_ptr<CDecodedImage> TakeDecoded(const std::string& path) = 0;
};

// Whoever shows the document's picture from a copy of its own: an open may
// replace the picture shown only once that copy is had.
class CPictureCopyReserve {
 public:
  virtual ~CPictureCopyReserve() = default;
  // Makes ready a copy of `bytes` bytes (the padded rows of the picture an
  // open is about to take), kept for that picture; false when the memory
  // cannot be had, and the open then fails as one short of memory.
  virtual bool ReserveCopy(std::size_t bytes) = 0;
};

// Whoever shows how far a long open or save of the document has got, and
// lets the user stop it. Called on the thread that opens or saves.
class CWorkProgress {
 public:
  enum class Work { kOpen, kSave };
  virtual ~CWorkProgress() = default;
  // `fraction` (0 ... 1, never falling) of the decoding or encoding is done;
  // true stops it: the open then keeps the picture held, the save the file
  // it was to replace, and neither tells the user anything.
  virtual bool Progress(Work work, double fraction) = 0;
  // The decoding or encoding has ended, stopped or not.
  virtual void Ended(Work work) = 0;
};

// The document's open dialog: JPEG files first, the file and its folder must
// exist, the working folder is left as it is, and the viewer's own dialog
// (with its preview) is used.
inline constexpr const char* kOpenDefaultExtension = "jpg";
inline constexpr const char* kOpenInitialName = "*.jpg";
inline constexpr unsigned kOpenDialogFlags =
    framework::OFN_EXPLORER | framework::OFN_FILEMUSTEXIST | framework::OFN_PATHMUSTEXIST |
    framework::OFN_ENABLETEMPLATE | framework::OFN_NOCHANGEDIR | framework::OFN_HIDEREADONLY;
inline constexpr const char* kOpenFilter = "JPEG Files (*.jpg)|*.jpg|All Files (*.*)|*.*||";

class CLumivexDoc : public framework::CDocument {
 public:
  CLumivexDoc();
  ~CLumivexDoc() override;

  void DeleteContents() override;
  // Open, then shows why it failed.
  bool OnOpenDocument(const std::string& path) override;
  // Save, then shows why it failed.
  bool OnSaveDocument(const std::string& path) override;
  // Filter under the wait cursor, which stays up while the box saying why it
  // failed shows.
  void ApplyFilter(float intensity, float secondary, int filterType);

  // Whether an open keeps the unfiltered picture beside the working one.
  enum class SourceCopy {
    kKept,  // every Filter starts again from it
    // The picture held once, for a caller that filters it once and saves it
    // (the tool): Filter works on it in place, and after a filter that ran
    // there is no unfiltered picture left, so that another Filter fails.
    kNone,
  };

  // The operations themselves, telling the user nothing: why they failed is
  // in their result, the box the viewer shows or the line the tool prints.
  // Open decodes the file and takes its picture; a failure leaves the
  // picture held as it was.
  framework::Result Open(const std::string& path, SourceCopy source = SourceCopy::kKept);
  // Writes JPEG for a JPEG extension and a bitmap for any other name.
  framework::Result Save(const std::string& path);
  framework::Result SaveJpeg(const std::string& path);
  framework::Result SaveBitmap(const std::string& path);
  // Why the working image cannot be saved in either format; empty when it
  // can.
  std::string UnsavableReason() const;
  // The working image restored from the source and filtered with these
  // settings (or left unfiltered at and below kNoFilterThreshold).
  framework::Result Filter(float intensity, float secondary, int filterType);
  // A copy of the source image in the packed layout, in a buffer of the
  // working image's size, for a filter run of its own; null without a
  // picture or when the memory cannot be had.
  PixelBuffer PackedSourceCopy() const;
  // Takes `filtered`, a PackedSourceCopy of this picture that the filter has
  // rewritten, as the working image (packed layout, modified).
  void TakeFilteredImage(PixelBuffer filtered);
  // What the filter box says of a call that failed (its working memory not
  // had, or any other failure), the picture being as it was before the
  // command.
  framework::Message FilterFailure(bool out_of_memory) const;
  // The noise level the Stat filter types read on the source picture, as
  // the filter gets it (packed rows); none without a picture, or when it
  // cannot be measured.
  std::optional<float> SourceStatNoise() const;

  // Row stride of the padded layout (PaddedStride of the picture).
  std::ptrdiff_t Stride() const;
  // True while the working image is in the packed layout.
  bool IsWorkingPacked() const { return m_bWorkingPacked; }

  // Four-component pixels as decoded (red, green, blue, fourth) become blue,
  // green, red, fourth with the colours scaled by the fourth component.
  static void PremultiplySwap(unsigned char* bits, int width, int height);
  // Exchanges bytes 0 and 2 of every 4-byte pixel of `count` pixels.
  static void SwapRedBlue(unsigned char* bits, std::size_t count);

  // Opens take their picture from `source` when it has it (null: none; not
  // owned). The source's owner clears it before going away.
  void SetDecodedImageSource(CDecodedImageSource* source) { m_pDecodedSource = source; }
  CDecodedImageSource* GetDecodedImageSource() const { return m_pDecodedSource; }
  // Opens reserve the copy `reserve` shows before they take their picture
  // (null: none; not owned). Its owner clears it before going away.
  void SetPictureCopyReserve(CPictureCopyReserve* reserve) { m_pCopyReserve = reserve; }
  CPictureCopyReserve* GetPictureCopyReserve() const { return m_pCopyReserve; }
  // Opens and saves report their progress to `progress` (null: none; not
  // owned). Its owner clears it before going away.
  void SetWorkProgress(CWorkProgress* progress) { m_pWorkProgress = progress; }
  CWorkProgress* GetWorkProgress() const { return m_pWorkProgress; }

  // File Open: the open prompt, then the open of the file chosen through the
  // document's template; nothing on Cancel, nor for a document that no
  // template made.
  void OnFileOpen();

  // The working image as it stands, to be put back after work that must leave
  // no trace in it (the benchmark's runs). Empty when it could not be copied.
  struct WorkingImage {
    std::vector<unsigned char> bits;
    bool packed = false;
    bool modified = false;
  };
  WorkingImage CopyWorkingImage() const;
  // Puts back a copy taken of this same picture; false (nothing changed) for
  // an empty copy or one that does not fit.
  bool RestoreWorkingImage(const WorkingImage& copy);

  PixelBuffer m_pWorkingBits;
  PixelBuffer m_pSourceBits;
  int m_nWidth = 1;
  int m_nHeight = 1;
  int m_nChannels = 0;
  // Quality of the JPEG files written (1 to 100).
  int m_nJpegQuality = kDefaultJpegQuality;
  // Where the filter-error box asks the user to send the picture: the
  // application's address.
  std::string m_strSupportAddress;

 private:
  // Takes the picture from the decoded-image source, or decodes the file,
  // under the wait cursor, with its source copy as `source` says (a picture
  // decoded ahead has it); on failure, why (the codec's reason) in `reason`,
  // and `*stopped` true when the user stopped it.
  std::unique_ptr<CDecodedImage> ReadJpeg(const std::string& path, SourceCopy source,
                                          std::string* reason, bool* stopped) const;
  // Encodes the working image under the wait cursor; on failure, why (the
  // system's reason where there is one, else the codec's) in `reason`, and
  // `*stopped` true when the user stopped it.
  bool WriteJpeg(const std::string& path, std::string* reason, bool* stopped) const;
  bool WriteBitmap(std::FILE* file) const;
  // Copies the source image into `working` in the packed layout.
  void RestoreSourceInto(unsigned char* working) const;
  // Filter of a picture held without its source: in place, once.
  framework::Result FilterInPlaceOnce(float intensity, float secondary, int filterType);
  // Moves the working image's rows together into the packed layout.
  void PackWorkingRows();
  // Calls the library on `target` (this picture's packed rows): 0 when it
  // filtered, with *out_of_memory set where its working memory could not be
  // had.
  int CallFilterOn(unsigned char* target, float intensity, float secondary, int filterType,
                   bool* out_of_memory) const;
  // A picture is there to filter.
  bool HasPicture() const;
  // A picture is there, with three or four bytes a pixel: the layouts both
  // file formats have.
  bool HasSavablePixels() const;
  bool m_bWorkingPacked = false;
  // A filter ran on the picture held without its source.
  bool m_bFilteredInPlace = false;
  CDecodedImageSource* m_pDecodedSource = nullptr;
  CPictureCopyReserve* m_pCopyReserve = nullptr;
  CWorkProgress* m_pWorkProgress = nullptr;
};

#endif  // DOCUMENT_LUMIVEXDOC_H

// Decodes the next picture of a folder in the background, one picture ahead,
// so that stepping to it finds it ready. What it hands over is exactly what
// the document's own open would have decoded, and only while the file is
// still the one that was read (framework::FileIdentity).
#ifndef BROWSE_IMAGEPREFETCHER_H
#define BROWSE_IMAGEPREFETCHER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "document/LumivexDoc.h"
#include "framework/core/paths.h"

class CImagePrefetcher : public CDecodedImageSource {
 public:
  // Pictures whose two copies would take more than this are not decoded
  // ahead: they open as usual.
  static constexpr std::size_t kMaxPictureBytes = std::size_t{512} << 20;

  explicit CImagePrefetcher(std::size_t max_picture_bytes = kMaxPictureBytes)
      : m_nMaxPictureBytes(max_picture_bytes) {}
  // Drops what it holds and waits for a decoding under way to end.
  ~CImagePrefetcher() override;
  CImagePrefetcher(const CImagePrefetcher&) = delete;
  CImagePrefetcher& operator=(const CImagePrefetcher&) = delete;

  // Starts decoding `path` in the background, in place of whatever was held
  // or planned for another file. Nothing happens when `path` is already
  // decoded or being decoded.
  void Request(const std::string& path);
  // Drops what is held or planned. A decoding under way cannot be stopped
  // half-way: it finishes in the background and its result is dropped.
  void Cancel();
  // The picture of `path` when it was decoded ahead and the file is
  // unchanged, waiting for its decoding when it is under way. Anything held
  // for another file is dropped: the user has opened something else.
  std::unique_ptr<CDecodedImage> TakeDecoded(const std::string& path) override;

  // Waits until nothing is being decoded or waiting to be; false when
  // `timeout` passed first (tests and benchmarks).
  bool WaitIdle(std::chrono::milliseconds timeout);

  struct Stats {
    int requested = 0;  // decodings started in the background
    int taken = 0;      // pictures handed to an open
    int stale = 0;      // held pictures refused because their file had changed
    int failed = 0;     // background decodings that gave nothing (the open decodes itself)
  };
  Stats GetStats() const;

 private:
  struct Ready {
    std::string path;
    framework::FileIdentity file;          // as the decoding read it
    std::unique_ptr<CDecodedImage> image;  // null: the decoding failed
  };

  void Run();
  // Takes the held picture out, for the caller to free outside the lock.
  std::optional<Ready> DropLocked();

  const std::size_t m_nMaxPictureBytes;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  // Bumped whenever what is held or planned is given up; a decoding started
  // under an older generation is dropped when it ends.
  std::uint64_t m_generation = 0;
  std::optional<std::string> m_pending;
  bool m_bBusy = false;
  std::string m_strBusyPath;
  std::uint64_t m_busyGeneration = 0;
  std::optional<Ready> m_ready;
  Stats m_stats;
  bool m_bStop = false;
  std::thread m_worker;  // started by the first request
};

#endif  // BROWSE_IMAGEPREFETCHER_H

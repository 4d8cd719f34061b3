#include "browse/ImagePrefetcher.h"

#include <system_error>
#include <utility>

CImagePrefetcher::~CImagePrefetcher() {
  std::optional<Ready> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_bStop = true;
    dropped = DropLocked();
  }
  m_changed.notify_all();
  if (m_worker.joinable())
    m_worker.join();
}

std::optional<CImagePrefetcher::Ready> CImagePrefetcher::DropLocked() {
  ++m_generation;
  m_pending.reset();
  std::optional<Ready> ready = std::move(m_ready);
  m_ready.reset();
  return ready;
}

void CImagePrefetcher::Request(const std::string& path) {
  std::optional<Ready> dropped;
  {
    std::lock_guard lock(m_mutex);
    if (m_bStop)
      return;
    if ((m_ready && m_ready->path == path) || m_pending == path ||
        (m_bBusy && m_busyGeneration == m_generation && m_strBusyPath == path))
      return;
    dropped = DropLocked();
    if (!m_worker.joinable()) {
      try {
        m_worker = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        return;  // no thread to be had: pictures open as usual
      }
    }
    m_pending = path;
  }
  m_changed.notify_all();
}

void CImagePrefetcher::Cancel() {
  std::optional<Ready> dropped;
  {
    std::lock_guard lock(m_mutex);
    dropped = DropLocked();
  }
  m_changed.notify_all();
}

std::unique_ptr<CDecodedImage> CImagePrefetcher::TakeDecoded(const std::string& path) {
  std::optional<Ready> ready;
  {
    std::unique_lock lock(m_mutex);
    // The picture asked for is being decoded, or about to be by an idle
    // worker: what is done of it is not done again.
    const std::uint64_t generation = m_generation;
    m_changed.wait(lock, [&] {
      const bool decoding = m_bBusy && m_busyGeneration == generation && m_strBusyPath == path;
      const bool starting = !m_bBusy && m_pending == path;
      return !decoding && !starting;
    });
    ready = DropLocked();
    if (!ready || ready->path != path || ready->image == nullptr)
      return nullptr;
    // The file may have been replaced since it was decoded.
    if (framework::RegularFileIdentity(path) != ready->file) {
      ++m_stats.stale;
      return nullptr;
    }
    ++m_stats.taken;
  }
  return std::move(ready->image);
}

bool CImagePrefetcher::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return !m_bBusy && !m_pending; });
}

CImagePrefetcher::Stats CImagePrefetcher::GetStats() const {
  std::lock_guard lock(m_mutex);
  return m_stats;
}

void CImagePrefetcher::Run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_bStop || m_pending.has_value(); });
    if (m_bStop)
      return;
    const std::string path = std::move(*m_pending);
    m_pending.reset();
    const std::uint64_t generation = m_generation;
    m_bBusy = true;
    m_strBusyPath = path;
    m_busyGeneration = generation;
    ++m_stats.requested;
    lock.unlock();

    // A file that changed while it was read gives nothing: its open decodes
    // it. The identity is the one of the descriptor the decoding read.
    Ready result{path, {}, nullptr};
    try {
      result.image = DecodeJpegImage(path, nullptr, true, m_nMaxPictureBytes);
      if (result.image != nullptr && result.image->file)
        result.file = *result.image->file;
      else
        result.image.reset();
    } catch (...) {
      // Nothing may leave the worker; the open decodes the file itself.
      result.image.reset();
    }

    lock.lock();
    m_bBusy = false;
    if (result.image == nullptr)
      ++m_stats.failed;
    std::optional<Ready> dropped;
    if (generation == m_generation)
      m_ready = std::move(result);
    else
      dropped = std::move(result);
    m_changed.notify_all();
    if (dropped) {
      // Freed outside the lock: a large picture takes a moment to give back.
      lock.unlock();
      dropped.reset();
      lock.lock();
    }
  }
}

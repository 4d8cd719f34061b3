// The document's open on arbitrary bytes, then a save of whatever it holds.
#include <cstdint>
#include <cstdlib>

#include "document/LumivexDoc.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/recording_services.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  framework::ScopedRecordingServices ui;
  const std::string path = fuzz::WriteInputFile(data, size);
  CLumivexDoc doc;
  const bool opened = doc.OnOpenDocument(path);
  if (opened != (doc.m_pWorkingBits != nullptr))
    std::abort();
  if (!opened && doc.m_nWidth != 1)
    std::abort();  // a failed open leaves it empty
  if (opened && std::int64_t{doc.m_nWidth} * doc.m_nHeight <= (1 << 16)) {
    doc.ApplyFilter(-100.0f, 0.0f, 0);
    doc.OnSaveDocument(path + ".bmp");
    std::remove((path + ".bmp").c_str());
  }
  if (ui.wait_cursor_depth != 0)
    std::abort();
  return 0;
}

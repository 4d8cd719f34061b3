/*
 * Carries the main window's placement, show state and bar layout from one run to the next.
 * OnCreate reads them back once the status bar exists, but only remembers the show state, which
 * ActivateFrame applies later. DestroyWindow writes all three while the window still exists.
 */
#include "shell/LumivexFrame.h"

#include <cstring>

#include <QByteArray>

#include "framework/qt/settings_store.h"
#include "framework/qt/winapp.h"
#include "resources/command_table.h"
#include "resources/settings.h"
#include "shell/LumivexView.h"

using framework::CSettingsStore;
namespace settings = resources::settings;

namespace {

const unsigned kIndicators[] = {framework::ID_SEPARATOR};

// Four little-endian 32-bit signed values.
QByteArray PackRect(const std::int32_t rect[4]) {
  QByteArray out(16, '\0');
  for (int i = 0; i < 4; ++i) {
    // Unsigned, so the shifts work on the plain bit pattern: -8 becomes 0xFFFFFFF8 and is stored
    // as F8 FF FF FF.
    const auto v = static_cast<std::uint32_t>(rect[i]);
    for (int b = 0; b < 4; ++b)
      out[i * 4 + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  return out;
}

// The inverse of PackRect. It reads 16 bytes without checking, so the caller must test the length
// first. Going through unsigned char keeps a byte such as F8 from being sign-extended over the
// higher bytes.
void UnpackRect(const QByteArray& bytes, std::int32_t rect[4]) {
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b)
      v |= std::uint32_t{static_cast<unsigned char>(bytes[i * 4 + b])} << (8 * b);
    rect[i] = static_cast<std::int32_t>(v);
  }
}

}  // namespace

CLumivexFrame::CLumivexFrame() = default;

int CLumivexFrame::OnCreate() {
  m_bAutoMenuEnable = false;
  if (framework::CFrameWnd::OnCreate() == -1)
    return -1;

  m_wndStatusBar = new framework::CStatusBar;
  if (!m_wndStatusBar->Create(this,
                              framework::WS_CHILD | framework::WS_VISIBLE | framework::CBRS_BOTTOM,
                              resources::AFX_IDW_STATUS_BAR))
    return -1;
  if (!m_wndStatusBar->SetIndicators(kIndicators, 1))
    return -1;
  SetMessageBar(m_wndStatusBar);
  SetMessageText(resources::kIdleMessage);

  // A stored rectangle of any other length, or one that is no placement on
  // the screens there are now, leaves the window at its default one.
  if (const auto position = CSettingsStore::GetProfileBinary(settings::kPosition);
      position && position->size() == 16) {
    std::int32_t r[4];
    UnpackRect(*position, r);
    RestoreNormalPosition(r);
  }
  const int show = CSettingsStore::GetProfileInt(settings::kCmdShow);
  // A window last closed while minimized starts minimized again, but without taking the
  // activation.
  m_nRestoreCmdShow = show == framework::SW_SHOWMINIMIZED ? framework::SW_SHOWMINNOACTIVE : show;

  // The result is ignored: a layout Qt does not accept does not stop the frame from being created.
  if (const auto state = CSettingsStore::GetProfileBinary(settings::kBarState))
    restoreState(*state);
  return 0;
}

void CLumivexFrame::ActivateFrame(int show_command) {
  // Only a plain "show normal" gives way to the remembered state; other requests, the default -1
  // included, pass through unchanged.
  if (show_command == framework::SW_SHOWNORMAL)
    show_command = m_nRestoreCmdShow;
  framework::CFrameWnd::ActivateFrame(show_command);
}

bool CLumivexFrame::DestroyWindow() {
  // A repeated call must not save the state of a window already destroyed.
  if (IsDestroyed())
    return false;
  CSettingsStore::WriteProfileBinary(settings::kBarState, saveState());
  framework::WINDOWPLACEMENT placement;
  std::memset(&placement, 0, sizeof placement);
  // Win32 convention: the caller fills in the structure's size before asking for the placement.
  placement.length = sizeof placement;
  // If the placement cannot be had, the stored position and show state both stay as they were.
  if (GetWindowPlacement(&placement)) {
    CSettingsStore::WriteProfileBinary(settings::kPosition, PackRect(placement.rcNormalPosition));
    CSettingsStore::WriteProfileInt(settings::kCmdShow, static_cast<int>(placement.showCmd));
  }
  return framework::CFrameWnd::DestroyWindow();
}

void CLumivexFrame::closeEvent(QCloseEvent* event) {
  if (auto* view = dynamic_cast<CLumivexView*>(GetActiveView()))
    view->StopFilterRun();
  framework::CFrameWnd::closeEvent(event);
}

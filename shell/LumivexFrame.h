// The main frame: menu, view and a one-pane status bar; keeps its position
// and show state in the settings store between runs.
#ifndef SHELL_LUMIVEXFRAME_H
#define SHELL_LUMIVEXFRAME_H

#include "framework/qt/frame_wnd.h"

class CLumivexFrame : public framework::CFrameWnd {
 public:
  CLumivexFrame();

  int OnCreate() override;
  void ActivateFrame(int show_command = -1) override;
  bool DestroyWindow() override;

 protected:
  // A filter run under way stops before the save-changes question, which
  // then asks about the picture of before it.
  void closeEvent(QCloseEvent* event) override;

 public:
  framework::CStatusBar* m_wndStatusBar = nullptr;  // a child of the frame
  int m_nRestoreCmdShow = -1;
};

#endif  // SHELL_LUMIVEXFRAME_H

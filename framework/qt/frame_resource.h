// What a frame shows that belongs to the application: its menu, accelerator
// table, status-bar prompts, title and icon. The application describes these
// once and hands the description to its document template; the framework
// builds the frame from it and knows no application of its own.
#ifndef FRAMEWORK_QT_FRAME_RESOURCE_H
#define FRAMEWORK_QT_FRAME_RESOURCE_H

#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <Qt>

namespace framework {

// One item of a popup menu; id 0 is a separator.
struct MenuItem {
  unsigned id;
  const char* text;  // "\t" separates the key hint shown at the right
  bool greyed;
};

struct Popup {
  const char* text;
  std::vector<MenuItem> items;
};

// One accelerator: a key with its modifiers and the command it sends.
struct Accelerator {
  Qt::KeyboardModifiers modifiers;
  Qt::Key key;
  unsigned id;
};

struct CFrameResource {
  unsigned nID = 0;         // the resource number
  std::string strTitle;     // the frame's own title, after the document's
  QString strIconPath;      // a Qt resource path; none when empty
  std::vector<Popup> menu;  // popups in order
  std::vector<Accelerator> accelerators;
  // The status-bar prompt of a command; empty when it has none.
  std::function<std::string(unsigned)> statusPrompt;
  std::string strIdleMessage;  // shown when a menu closes
};

}  // namespace framework

#endif  // FRAMEWORK_QT_FRAME_RESOURCE_H

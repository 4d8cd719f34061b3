// Command routing by numeric command id: every object that can handle a
// command keeps a table of handlers, and update handlers that settle a menu
// item's state before its menu opens.
#ifndef FRAMEWORK_CORE_CMD_TARGET_H
#define FRAMEWORK_CORE_CMD_TARGET_H

#include <functional>
#include <map>

namespace framework {

// The state of one user-interface item, as an update handler sets it.
class CCmdUI {
 public:
  explicit CCmdUI(unsigned id) : m_nID(id) {}
  virtual ~CCmdUI() = default;
  virtual void Enable(bool enable = true) {
    m_bEnabled = enable;
    m_bEnableChanged = true;
  }
  virtual void SetCheck(int check = 1) {
    m_nCheck = check;
    m_bCheckChanged = true;
  }

  unsigned m_nID;
  bool m_bEnabled = true;
  bool m_bEnableChanged = false;
  int m_nCheck = 0;
  bool m_bCheckChanged = false;
};

class CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;

  // Runs the handler of `id`; false when this object has none.
  virtual bool OnCmdMsg(unsigned id);
  // Runs the update handler of `ui.m_nID`; false when this object has none.
  virtual bool OnUpdateCmdMsg(CCmdUI& ui);
  // True when this object has a command handler for `id`.
  virtual bool HasCommandHandler(unsigned id) const;

 protected:
  using Handler = std::function<void()>;
  using RangeHandler = std::function<void(unsigned)>;
  using UpdateHandler = std::function<void(CCmdUI&)>;

  void OnCommand(unsigned id, Handler handler);
  // One handler for the commands first ... last, given the id.
  void OnCommandRange(unsigned first, unsigned last, RangeHandler handler);
  void OnUpdateCommand(unsigned id, UpdateHandler handler);

 private:
  struct Range {
    unsigned last;
    RangeHandler handler;
  };
  const Range* FindRange(unsigned id) const;

  std::map<unsigned, Handler> m_handlers;
  std::map<unsigned, Range> m_ranges;  // by first id
  std::map<unsigned, UpdateHandler> m_updateHandlers;
};

}  // namespace framework

#endif  // FRAMEWORK_CORE_CMD_TARGET_H

/*
 * Looks up command ids in the tables filled by the three registration methods and runs the handler
 * it finds. An exact id wins over a range that covers it, and false tells the caller that nothing
 * matched.
 */
#include "framework/core/cmd_target.h"

#include <utility>

namespace framework {

bool CCmdTarget::OnCmdMsg(unsigned id) {
  if (auto it = m_handlers.find(id); it != m_handlers.end()) {
    // The handler may change the tables (or run a nested command): call a copy.
    Handler handler = it->second;
    handler();
    return true;
  }
  if (const Range* range = FindRange(id)) {
    RangeHandler handler = range->handler;
    handler(id);
    return true;
  }
  return false;
}

bool CCmdTarget::OnUpdateCmdMsg(CCmdUI& ui) {
  auto it = m_updateHandlers.find(ui.m_nID);
  if (it == m_updateHandlers.end())
    return false;
  it->second(ui);
  return true;
}

bool CCmdTarget::HasCommandHandler(unsigned id) const {
  return m_handlers.count(id) != 0 || FindRange(id) != nullptr;
}

void CCmdTarget::OnCommand(unsigned id, Handler handler) {
  m_handlers[id] = std::move(handler);
}

void CCmdTarget::OnCommandRange(unsigned first, unsigned last, RangeHandler handler) {
  m_ranges[first] = Range{last, std::move(handler)};
}

void CCmdTarget::OnUpdateCommand(unsigned id, UpdateHandler handler) {
  m_updateHandlers[id] = std::move(handler);
}

const CCmdTarget::Range* CCmdTarget::FindRange(unsigned id) const {
  // The only candidate is the range with the greatest first id not above `id`: with 10-19 and
  // 30-39, 25 steps back to 10-19 and fails because 25 > 19.
  auto it = m_ranges.upper_bound(id);
  if (it == m_ranges.begin())
    return nullptr;
  --it;
  return id <= it->second.last ? &it->second : nullptr;
}

}  // namespace framework

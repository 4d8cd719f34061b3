/*
 * Turns a set of facts about the last filter run and the current view into text lines and paints
 * them on a panel. WhatRanLines builds the lines in a fixed order, taking names from menu items
 * and the zoom text from ZoomPercentText. DrawWhatRan takes finished lines and measures them
 * itself, so the two meet just in the vector of strings.
 */
#include "shell/what_ran.h"

#include <cstdio>
#include <utility>

#include <QFontMetrics>
#include <QPainter>

#include "resources/command_table.h"
#include "shell/view_zoom.h"

namespace shell {
namespace {

using namespace resources;

template <typename... Args>
std::string Format(const char* format, Args... args) {
  // Longer text is cut to 255 characters and still terminated. The arguments pass through a C
  // variadic call, so strings must come as char pointers.
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The menu item that sets a value, by the value.
template <typename Value>
std::string ItemName(Value value, std::initializer_list<std::pair<Value, unsigned>> items) {
  // The comparison is exact, floats included, so a value between two items, such as an intensity
  // of 1, gets the question mark.
  for (const auto& [item_value, id] : items)
    if (item_value == value)
      return MenuItemName(id);
  return "?";
}

std::string SecondaryName(float secondary) {
  return ItemName(
      secondary,
      {{-4.0f, ID_SECONDARY_LOW}, {0.0f, ID_SECONDARY_MEDIUM}, {4.0f, ID_SECONDARY_HIGH}});
}

std::string ShownLine(const WhatRanFacts& facts) {
  switch (facts.shown) {
    case Shown::Working:
      return kWhatRanFiltered;
    case Shown::Source:
      return kWhatRanOriginal;
    case Shown::Split:
      return facts.split_horizontal ? kWhatRanSplitHorizontal : kWhatRanSplit;
    case Shown::Difference:
      return Format(kWhatRanDifference, facts.difference_gain);
  }
  return {};
}

}  // namespace

std::string IntensityName(float intensity) {
  return ItemName(intensity, {{-100.0f, ID_INTENSITY_NONE},
                              {-4.0f, ID_INTENSITY_LIGHT},
                              {-2.0f, ID_INTENSITY_QUITE_LIGHT},
                              {0.0f, ID_INTENSITY_AVERAGE},
                              {2.0f, ID_INTENSITY_QUITE_HEAVY},
                              {4.0f, ID_INTENSITY_HEAVY}});
}

std::string FilterTypeName(int type) {
  return ItemName(type, {{0, ID_FILTER_KNN},
                         {1, ID_FILTER_NLM},
                         {2, ID_FILTER_QNLM},
                         {3, ID_FILTER_STAT_KNN},
                         {4, ID_FILTER_STAT_NLM},
                         {5, ID_FILTER_STAT_QNLM}});
}

std::vector<std::string> WhatRanLines(const WhatRanFacts& facts) {
  std::vector<std::string> lines;
  // The temporary name lives until the whole expression ends, so its pointer stays valid while
  // Format reads it.
  lines.push_back(Format(kWhatRanIntensity, IntensityName(facts.intensity).c_str(),
                         static_cast<double>(facts.intensity)));
  lines.push_back(
      Format(kWhatRanFilterType, FilterTypeName(facts.filter_type).c_str(), facts.filter_type));
  lines.push_back(Format(kWhatRanSecondary, SecondaryName(facts.secondary).c_str(),
                         static_cast<double>(facts.secondary)));
  lines.push_back(facts.stat_noise ? Format(kWhatRanNoise, static_cast<double>(*facts.stat_noise))
                                   : std::string(kWhatRanNoNoise));
  // A missing time and a time of 0 both give the no-run line, which also keeps the division below
  // from dividing by zero. 24 megapixels in 500 ms come out as 48 per second.
  if (facts.last_run_ms && *facts.last_run_ms > 0)
    lines.push_back(Format(kWhatRanLastRun, *facts.last_run_ms,
                           facts.megapixels / (*facts.last_run_ms / 1000)));
  else
    lines.push_back(kWhatRanNoRun);
  const std::string zoom = ZoomPercentText(facts.zoom);
  lines.push_back(Format(facts.fitted ? kWhatRanFitZoom : kWhatRanZoom, zoom.c_str()));
  lines.push_back(ShownLine(facts));
  return lines;
}

void DrawWhatRan(QPainter& painter, const QFont& font, const std::vector<std::string>& lines) {
  constexpr int kMargin = 8, kPadding = 6;
  const QFontMetrics metrics(font);
  int width = 0;
  for (const std::string& line : lines)
    width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(line)));
  const int line_height = metrics.height();
  // Padding counts on both sides: seven lines of 16 pixels make a panel 124 high.
  const QRect panel(kMargin, kMargin, width + 2 * kPadding,
                    line_height * static_cast<int>(lines.size()) + 2 * kPadding);
  painter.save();
  // Drops the view's scaling and scrolling so that the panel is placed in device pixels; the save
  // above and the restore at the end give the caller its painter state back.
  painter.resetTransform();
  painter.fillRect(panel, QColor(0, 0, 0, 170));
  painter.setFont(font);
  painter.setPen(Qt::white);
  // drawText places text by its baseline, so the first line starts one ascent below the padding.
  int y = panel.top() + kPadding + metrics.ascent();
  for (const std::string& line : lines) {
    painter.drawText(panel.left() + kPadding, y, QString::fromStdString(line));
    y += line_height;
  }
  painter.restore();
}

}  // namespace shell

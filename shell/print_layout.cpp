#include "shell/print_layout.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace shell {
namespace {

// Toward zero, held inside the int range (and 0 for what is not a number).
int TruncateToInt(double v) {
  if (std::isnan(v))
    return 0;
  constexpr double kMax = std::numeric_limits<int>::max();
  constexpr double kMin = std::numeric_limits<int>::min();
  if (v >= kMax)
    return std::numeric_limits<int>::max();
  if (v <= kMin)
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// a + b without leaving the int range.
int Add(int a, int b) {
  const std::int64_t sum = std::int64_t{a} + b;
  if (sum > std::numeric_limits<int>::max())
    return std::numeric_limits<int>::max();
  if (sum < std::numeric_limits<int>::min())
    return std::numeric_limits<int>::min();
  return static_cast<int>(sum);
}

// Screen pixels to printer pixels: `pixels` x printer dpi / screen dpi.
int ToPrinter(int pixels, int printer_dpi, double screen_dpi) {
  return TruncateToInt(static_cast<double>(printer_dpi) * pixels / screen_dpi);
}

}  // namespace

Destination PrintDestination(const Destination& screen, int w, int h, const PrinterPage& page,
                             const std::optional<ScreenResolution>& screen_dpi,
                             const PrintOptions& options) {
  if (options.scale_to_fit) {
    if (page.dpi_x <= 0 || page.dpi_y <= 0 || w <= 0)
      return {0, 0, 0, 0};  // no page to lay out on
    const double height =
        static_cast<double>(h) * page.width * page.dpi_y / (static_cast<double>(w) * page.dpi_x);
    return {0, 0, page.width, TruncateToInt(height)};
  }
  if (!screen_dpi || !(screen_dpi->dpi_x > 0) || !(screen_dpi->dpi_y > 0))
    return screen;
  Destination d = screen;
  d.x1 = Add(d.x0, ToPrinter(screen.x1 - screen.x0, page.dpi_x, screen_dpi->dpi_x));
  d.y1 = Add(d.y0, ToPrinter(screen.y1 - screen.y0, page.dpi_y, screen_dpi->dpi_y));
  if (options.center_on_page) {
    const int pw = ToPrinter(w, page.dpi_x, screen_dpi->dpi_x);
    const int ph = ToPrinter(h, page.dpi_y, screen_dpi->dpi_y);
    // Each halving an arithmetic shift; no lower limit.
    d.x0 = (page.width >> 1) - (pw >> 1);
    d.y0 = (page.height >> 1) - (ph >> 1);
    d.x1 = Add(d.x0, pw);
    d.y1 = Add(d.y0, ph);
  }
  return d;
}

}  // namespace shell

// Where the picture lands on a printed page: scaled to the page width, or at
// the size it has on the screen, measured in inches, and then optionally
// centred on the page. Plain arithmetic, apart from any printer.
#ifndef SHELL_PRINT_LAYOUT_H
#define SHELL_PRINT_LAYOUT_H

#include <optional>

#include "shell/view_geometry.h"

namespace shell {

// The printable area in printer pixels, its origin the area's top-left
// corner, and the printer's pixels per inch in each direction.
struct PrinterPage {
  int width, height;
  int dpi_x, dpi_y;
};

// The screen's logical pixels per inch.
struct ScreenResolution {
  double dpi_x, dpi_y;
};

struct PrintOptions {
  bool scale_to_fit = false;
  bool center_on_page = false;
};

// The destination of a w x h picture on the page, given its destination on
// the screen (`screen`, as ScreenDestination gives it).
// Fit: the printable width from (0, 0), the height in proportion to the
// picture in inches (printer pixels need not be square); it may run past the
// bottom of the page. Otherwise the screen rectangle, its origin kept as it
// is, its size converted from screen pixels to printer pixels through inches;
// with centring on the page, that size centred on the printable area instead,
// the origin negative when the picture is larger than the page. Without a
// screen resolution the screen rectangle stays as it is. Every quotient is
// truncated toward zero. A page without a resolution gets an empty
// destination in fit mode.
Destination PrintDestination(const Destination& screen, int w, int h, const PrinterPage& page,
                             const std::optional<ScreenResolution>& screen_dpi,
                             const PrintOptions& options);

}  // namespace shell

#endif  // SHELL_PRINT_LAYOUT_H

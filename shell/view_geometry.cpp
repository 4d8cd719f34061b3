/*
 * Computes where a picture is drawn, how the frame around it grows, and which picture pixels a
 * scrolled client area shows. ScreenDestination goes from sizes to a rectangle, and
 * VisiblePicturePart goes the other way, from a drawn rectangle back to picture pixels. The
 * functions share no state and work from their arguments alone.
 */
#include "shell/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace shell {
namespace {

// Half of the free space, each halving by an arithmetic shift; 0 unless
// positive.
int CentringOffset(int client, int size) {
  const int offset = (client >> 1) - (size >> 1);
  return offset > 0 ? offset : 0;
}

int Truncate(double v) {
  if (!(v > 0))
    return 0;  // also NaN
  // Converting a double outside the int range is undefined, so this test must precede the cast;
  // infinity ends here too.
  if (v >= 2147483647.0)
    return 2147483647;
  return static_cast<int>(v);
}

}  // namespace

Destination ScreenDestination(int w, int h, int cw, int ch, const ViewOptions& options) {
  const bool centre = options.center_in_window && !options.resize_with_image;
  int x0 = centre ? CentringOffset(cw, w) : 0;
  int y0 = centre ? CentringOffset(ch, h) : 0;
  if (!options.scale_to_fit)
    return {x0, y0, x0 + w, y0 + h};

  const double fw = static_cast<double>(w) / cw;
  const double fh = static_cast<double>(h) / ch;
  // The larger ratio makes both directions fit: 4000 x 3000 in 1000 x 600 gives ratios 4 and 5, so
  // 800 x 600. An empty picture in an empty client area gives 0 / 0, which Truncate later turns
  // into 0.
  const double f = std::isunordered(fw, fh) ? fh : (fw > fh ? fw : fh);
  const int dw = Truncate(w / f);
  const int dh = Truncate(h / f);
  // Centring the unscaled picture and then scaling it would stretch or mirror
  // it; the fitted picture is centred instead.
  if (x0 > 0)
    x0 = CentringOffset(cw, dw);
  if (y0 > 0)
    y0 = CentringOffset(ch, dh);
  return {x0, y0, x0 + dw, y0 + dh};
}

Rect ResizedFrame(const Rect& window, int cw, int ch, int w, int h, bool center_to_previous,
                  const Rect& work) {
  Rect r = window;
  if (!center_to_previous) {
    r.right += w - cw;
    r.bottom += h - ch;
  } else {
    // Both edges move by the same amount, so an odd difference is not met exactly: 5 widens the
    // frame by 4, -5 narrows it by 6.
    const int dx = (w - cw) >> 1;
    r.left -= dx;
    r.right += dx;
    const int dy = (h - ch) >> 1;
    r.top -= dy;
    r.bottom += dy;
  }
  if (r.left < work.left) {
    r.right += work.left - r.left;
    r.left = work.left;
  }
  if (r.top < work.top) {
    r.bottom += work.top - r.top;
    r.top = work.top;
  }
  // The size is kept until the left edge reaches 0, then the frame is cut. With a work area of
  // 0..800, 300..900 becomes 200..800, but 100..1000 becomes 0..800.
  if (r.right > work.right) {
    r.left -= r.right - work.right;
    if (r.left <= 0)
      r.left = 0;
    r.right = work.right;
  }
  if (r.bottom > work.bottom) {
    r.top -= r.bottom - work.bottom;
    if (r.top <= 0)
      r.top = 0;
    r.bottom = work.bottom;
  }
  return r;
}

Rect VisiblePicturePart(const Destination& d, int w, int h, int sx, int sy, int cw, int ch) {
  if (w < 1 || h < 1 || d.x1 <= d.x0 || d.y1 <= d.y0)
    return {0, 0, 0, 0};
  // One axis: the client's span [scroll, scroll + client) in picture pixels.
  const auto span = [](int d0, int d1, int length, int scroll, int client, int* lo, int* hi) {
    // Device pixels per picture pixel. For 100 pixels drawn over 0..400, scroll 10 and client 50
    // give 2.5 and 15, so the span is 2 to 15.
    const double scale = static_cast<double>(d1 - d0) / length;
    *lo = std::clamp(static_cast<int>(std::floor((scroll - d0) / scale)), 0, length);
    *hi = std::clamp(static_cast<int>(std::ceil((scroll + client - d0) / scale)), 0, length);
  };
  Rect r{};
  span(d.x0, d.x1, w, sx, cw, &r.left, &r.right);
  span(d.y0, d.y1, h, sy, ch, &r.top, &r.bottom);
  return r;
}

}  // namespace shell

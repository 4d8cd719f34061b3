// Where the view draws the picture and how the main frame grows to fit it:
// plain arithmetic on sizes and rectangles, apart from any window.
#ifndef SHELL_VIEW_GEOMETRY_H
#define SHELL_VIEW_GEOMETRY_H

namespace shell {

// A rectangle as the window system gives it: right and bottom exclusive.
struct Rect {
  int left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};

// The destination of the picture on the screen: (x0, y0) to (x1, y1).
struct Destination {
  int x0, y0, x1, y1;
  bool operator==(const Destination&) const = default;
};

struct ViewOptions {
  bool resize_with_image = false;
  bool center_in_window = false;
  bool scale_to_fit = false;
};

// A w x h picture in a cw x ch client area. Real size: one picture pixel per
// device pixel at the top-left corner, or centred (offsets halved separately,
// negative ones 0) when centring is on and resizing off. Fit: scaled by
// f = max(w / cw, h / ch) in both directions, up or down, the size truncated;
// with centring on as well, the fitted picture is centred in each direction in
// which the picture itself is smaller than the client area.
Destination ScreenDestination(int w, int h, int cw, int ch, const ViewOptions& options);

// The pixels of a w x h picture drawn at `d` (in the scrolled area, scaled to
// its size) that a cw x ch client area scrolled to (sx, sy) shows: rounded
// outward to whole pixels and clipped to the picture, empty (right <= left
// or bottom <= top) where none of it shows.
Rect VisiblePicturePart(const Destination& d, int w, int h, int sx, int sy, int cw, int ch);

// The frame rectangle that gives a cw x ch client area the size w x h: the
// top-left corner stays, or with `center_to_previous` the centre stays (each
// difference halved toward minus infinity); then pushed inside the work area,
// left and top first, never past screen x or y 0 when pushed back from the
// right or bottom.
Rect ResizedFrame(const Rect& window, int cw, int ch, int w, int h, bool center_to_previous,
                  const Rect& work);

}  // namespace shell

#endif  // SHELL_VIEW_GEOMETRY_H

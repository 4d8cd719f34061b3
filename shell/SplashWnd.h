// The splash window: a borderless, top-most window showing one bitmap at its
// own size, centred on the screen's work area, draggable with the left
// button, deaf to close requests until the application sets
// m_bCloseRequested.
#ifndef SHELL_SPLASHWND_H
#define SHELL_SPLASHWND_H

#include <QImage>
#include <QPoint>
#include <QWidget>

class CSplashWnd : public QWidget {
 public:
  CSplashWnd();
  ~CSplashWnd() override;

  void SetBitmap(unsigned id) { m_nBitmapID = id; }
  void SetDropShadow(bool shadow) { m_bDropShadow = shadow; }
  // Loads the bitmap and shows the window; true when the window exists.
  virtual bool CreateSplash();
  // Loads bitmap m_nBitmapID and takes its size; false when it cannot be loaded.
  virtual bool LoadSplashBitmap();
  // Screens here have no palettes: nothing to build or realise.
  void BuildPalette() {}
  int RealizeSplashPalette() { return 0; }

  bool m_bCloseRequested = false;
  QImage m_bitmap;
  int m_nHeight = 0;
  int m_nWidth = 0;
  unsigned m_nBitmapID = 0;
  bool m_bDraggable = true;
  bool m_bDropShadow = false;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CenterWindow();

  bool m_bDragging = false;
  QPoint m_dragOffset;
};

// The application's splash: bitmap 146 with a drop shadow.
class CMySplashWnd : public CSplashWnd {
 public:
  CMySplashWnd();
};

#endif  // SHELL_SPLASHWND_H

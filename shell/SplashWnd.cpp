#include "shell/SplashWnd.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "resources/command_table.h"

CSplashWnd::CSplashWnd()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_NoSystemBackground);
  setCursor(Qt::ArrowCursor);
}

CSplashWnd::~CSplashWnd() = default;

bool CSplashWnd::LoadSplashBitmap() {
  QImage bitmap(QString::fromStdString(resources::BitmapPath(m_nBitmapID)));
  if (bitmap.isNull())
    return false;
  m_bitmap = bitmap;
  m_nHeight = bitmap.height();
  m_nWidth = bitmap.width();
  return true;
}

bool CSplashWnd::CreateSplash() {
  // Without the bitmap the window still exists, with no visible area.
  LoadSplashBitmap();
  // Qt draws no shadows under plain windows; a window manager that casts
  // them does so for this one too.
  setFixedSize(m_nWidth, m_nHeight);
  CenterWindow();
  setVisible(true);
  if (!isVisible())
    return false;
  BuildPalette();
  RealizeSplashPalette();
  return true;
}

void CSplashWnd::CenterWindow() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return;
  const QRect work = screen->availableGeometry();
  move(work.left() + (work.width() - m_nWidth) / 2, work.top() + (work.height() - m_nHeight) / 2);
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), m_bitmap, QRect(0, 0, m_nWidth, m_nHeight));
}

void CSplashWnd::mousePressEvent(QMouseEvent* event) {
  if (!m_bDraggable || event->button() != Qt::LeftButton)
    return;
  // The window manager moves it where there is one; otherwise it follows the
  // mouse here until the button is released.
  if (windowHandle() != nullptr && windowHandle()->startSystemMove())
    return;
  m_bDragging = true;
  m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CSplashWnd::mouseMoveEvent(QMouseEvent* event) {
  if (m_bDragging && (event->buttons() & Qt::LeftButton))
    move(event->globalPosition().toPoint() - m_dragOffset);
}

void CSplashWnd::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    m_bDragging = false;
}

void CSplashWnd::closeEvent(QCloseEvent* event) {
  if (m_bCloseRequested)
    event->accept();
  else
    event->ignore();
}

CMySplashWnd::CMySplashWnd() {
  SetBitmap(resources::IDB_SPLASH);
  SetDropShadow(true);
}

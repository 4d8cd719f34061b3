// The icon theme's sizes of the viewer's icon: each the lens alone at its
// size, round on a transparent ground, and at 64 x 64 the window icon itself.
#include <string>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>

#include <gtest/gtest.h>

namespace {

QImage LoadThemeIcon(int size) {
  const QString path =
      QString("%1/%2x%2/apps/%3.png").arg(KESTROVA_ICONS).arg(size).arg(KESTROVA_APP_ID);
  return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

class ThemeIcon : public ::testing::TestWithParam<int> {};

TEST_P(ThemeIcon, IsTheLensAloneAtItsSize) {
  const int size = GetParam();
  const QImage icon = LoadThemeIcon(size);
  ASSERT_FALSE(icon.isNull()) << size;
  EXPECT_EQ(icon.width(), size);
  EXPECT_EQ(icon.height(), size);
  for (const QPoint corner :
       {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)})
    EXPECT_EQ(qAlpha(icon.pixel(corner)), 0) << corner.x() << "," << corner.y();
  EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThemeIcon, ::testing::Values(KESTROVA_ICON_SIZES),
                         [](const auto& p) { return std::to_string(p.param) + "px"; });

TEST(ThemeIcons, SixtyFourPixelsIsTheWindowIcon) {
  const QImage window = QImage(KESTROVA_WINDOW_ICON).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(window.isNull());
  // The pixels, whatever colour space the files' chunks name.
  const QImage icon = LoadThemeIcon(64);
  ASSERT_EQ(icon.size(), window.size());
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x)
      ASSERT_EQ(icon.pixel(x, y), window.pixel(x, y)) << x << "," << y;
}

}  // namespace

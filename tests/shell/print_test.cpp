// Printing: where the picture lands on the page, on a page whose size and
// resolution the test sets, on a real PDF page rendered back to pixels, and
// the print, direct print, preview and setup commands.
#include <QApplication>
#include <QDir>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPrintEngine>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <optional>

#include <gtest/gtest.h>

#include "framework/core/services.h"
#include "resources/command_table.h"
#include "shell/print_layout.h"
#include "tests/shell/shell_fixture.h"

using namespace shell_test;
using namespace resources;
using shell::Destination;

namespace {

// ---------------------------------------------------------------------------
// The layout on its own

struct LayoutCase {
  const char* name;
  int w, h;                 // the picture
  Destination screen;       // where it is on the screen
  shell::PrinterPage page;  // printable area and resolution
  std::optional<shell::ScreenResolution> screen_dpi;
  shell::PrintOptions options;
  Destination expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class PrintLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PrintLayout, PlacesThePictureOnThePage) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(shell::PrintDestination(c.screen, c.w, c.h, c.page, c.screen_dpi, c.options),
            c.expected);
}

constexpr shell::PrinterPage kPage600{4800, 6600, 600, 600};
constexpr shell::ScreenResolution kScreen96{96, 96};

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintLayout,
    ::testing::Values(
        // A 120-dpi screen: 600 screen pixels are 5 inches.
        LayoutCase{"LargeFontScreen",
                   600,
                   400,
                   {0, 0, 600, 400},
                   kPage600,
                   {{120, 120}},
                   {},
                   {0, 0, 3000, 2000}},
        // Quotients truncated toward zero: 7 x 600 / 96 = 43.75.
        LayoutCase{"Truncated", 7, 5, {0, 0, 7, 5}, kPage600, kScreen96, {}, {0, 0, 43, 31}},
        // The screen offset is kept, counted in printer pixels.
        LayoutCase{"ScreenOffsetKept",
                   600,
                   400,
                   {30, 50, 630, 450},
                   kPage600,
                   kScreen96,
                   {},
                   {30, 50, 3780, 2550}},
        // Odd sizes halve by a shift: (4801 >> 1) - (43 >> 1) = 2400 - 21.
        LayoutCase{"OddCentring",
                   7,
                   5,
                   {0, 0, 7, 5},
                   {4801, 6601, 600, 600},
                   kScreen96,
                   {false, true},
                   {2379, 3285, 2422, 3316}},
        // Without a screen resolution the screen rectangle stays, centring
        // included.
        LayoutCase{"NoScreenResolution",
                   600,
                   400,
                   {100, 0, 700, 400},
                   kPage600,
                   std::nullopt,
                   {false, true},
                   {100, 0, 700, 400}},
        LayoutCase{"ZeroScreenResolution",
                   600,
                   400,
                   {0, 0, 600, 400},
                   kPage600,
                   {{0, 96}},
                   {},
                   {0, 0, 600, 400}},
        // Fitting ignores the screen altogether.
        LayoutCase{"FitWithoutScreenResolution",
                   600,
                   400,
                   {100, 0, 700, 400},
                   kPage600,
                   std::nullopt,
                   {true, false},
                   {0, 0, 4800, 3200}},
        // A page without a resolution has no width in inches to fit.
        LayoutCase{"FitOnAPageWithoutResolution",
                   600,
                   400,
                   {0, 0, 600, 400},
                   {4800, 6600, 0, 600},
                   kScreen96,
                   {true, false},
                   {0, 0, 0, 0}},
        // Sizes beyond the int range are held at its end, not wrapped.
        LayoutCase{"HugeFitHeld",
                   1,
                   2000000000,
                   {0, 0, 1, 1},
                   kPage600,
                   kScreen96,
                   {true, false},
                   {0, 0, 4800, 2147483647}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Drawing on a page whose size and resolution the test sets

// What the view drew: solid fills and pictures, with their rectangles.
struct Fill {
  QRectF rect;
  QColor colour;
};
struct DrawnPicture {
  QRectF target;
  QRectF source;
  QSize size;
  bool smooth;
};

class RecordingEngine : public QPaintEngine {
 public:
  RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& changed) override {
    if (changed.state() & DirtyBrush)
      m_brush = changed.brush();
    if (changed.state() & DirtyHints)
      m_smooth = changed.renderHints().testFlag(QPainter::SmoothPixmapTransform);
    if (changed.state() & DirtyTransform) {
      EXPECT_TRUE(changed.transform().isIdentity());
    }
  }
  void drawRects(const QRectF* rects, int count) override {
    for (int i = 0; i < count; ++i)
      fills.push_back({rects[i], m_brush.color()});
  }
  void drawImage(const QRectF& target, const QImage& image, const QRectF& source,
                 Qt::ImageConversionFlags) override {
    pictures.push_back({target, source, image.size(), m_smooth});
  }
  void drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF& source) override {
    pictures.push_back({target, source, pixmap.size(), m_smooth});
  }
  Type type() const override { return QPaintEngine::User; }

  std::vector<Fill> fills;
  std::vector<DrawnPicture> pictures;

 private:
  QBrush m_brush;
  bool m_smooth = false;
};

// A printable area of width x height printer pixels at dpi_x x dpi_y.
class PageDevice : public QPaintDevice {
 public:
  PageDevice(int width, int height, int dpi_x, int dpi_y)
      : m_width(width), m_height(height), m_dpiX(dpi_x), m_dpiY(dpi_y) {}
  QPaintEngine* paintEngine() const override { return &engine; }

  mutable RecordingEngine engine;

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return m_width;
      case PdmHeight:
        return m_height;
      case PdmWidthMM:
        return static_cast<int>(m_width * 25.4 / m_dpiX);
      case PdmHeightMM:
        return static_cast<int>(m_height * 25.4 / m_dpiY);
      case PdmDpiX:
      case PdmPhysicalDpiX:
        return m_dpiX;
      case PdmDpiY:
      case PdmPhysicalDpiY:
        return m_dpiY;
      case PdmNumColors:
        return 0;
      case PdmDepth:
        return 32;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        break;
    }
    return 0;
  }

 private:
  int m_width, m_height, m_dpiX, m_dpiY;
};

struct PageCase {
  const char* name;
  int w, h;      // the picture
  QSize client;  // the view's client area on the screen
  bool center_in_window;
  bool scale_to_fit;
  bool center_on_page;
  int dpi_x, dpi_y;  // the printer's; the page is 4800 x 6600 printer pixels
  QRect expected;    // where the picture lands, printer pixels
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

class PrintedPage : public ::testing::TestWithParam<PageCase> {
 protected:
  framework::ScopedRecordingServices ui;
  CLumivexDoc doc;
  CLumivexView view;
};

TEST_P(PrintedPage, PictureLandsWhereTheLayoutPutsIt) {
  const PageCase& c = GetParam();
  // The figures are those of a screen at 96 pixels per inch, as the test
  // platform's screen is.
  ASSERT_EQ(view.screen()->logicalDotsPerInchX(), 96.0);
  ASSERT_EQ(view.screen()->logicalDotsPerInchY(), 96.0);
  view.SetDocument(&doc);
  view.resize(c.client);
  view.show();
  view.m_bCenterInWindow = c.center_in_window;
  view.m_bScaleToFit = c.scale_to_fit;
  view.m_bCenterOnPage = c.center_on_page;
  LoadPattern(doc, c.w, c.h);
  view.OnInitialUpdate();
  ASSERT_EQ(view.GetClientRect().size(), c.client);

  PageDevice page(4800, 6600, c.dpi_x, c.dpi_y);
  QPainter painter(&page);
  framework::CDC dc;
  dc.painter = &painter;
  dc.printing = true;
  view.OnDraw(dc);
  painter.end();

  // First the client area's size in black, in printer pixels, at the corner
  // of the printable area; then the whole display copy over it, never
  // smoothed.
  ASSERT_EQ(page.engine.fills.size(), 1u);
  EXPECT_EQ(page.engine.fills[0].rect, QRectF(QPointF(0, 0), QSizeF(c.client)));
  EXPECT_EQ(page.engine.fills[0].colour, QColor(Qt::black));
  ASSERT_EQ(page.engine.pictures.size(), 1u);
  const DrawnPicture& picture = page.engine.pictures[0];
  EXPECT_EQ(picture.target, QRectF(c.expected));
  EXPECT_EQ(picture.source, QRectF(0, 0, c.w, c.h));
  EXPECT_EQ(picture.size, QSize(c.w, c.h));
  EXPECT_FALSE(picture.smooth);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, PrintedPage,
    ::testing::Values(
        // 6.25 x 4.17 inches, as on the screen.
        PageCase{
            "ScreenSize", 600, 400, {800, 600}, false, false, false, 600, 600, {0, 0, 3750, 2500}},
        // (2400 - 1875, 3300 - 1250).
        PageCase{"CentredOnThePage",
                 600,
                 400,
                 {800, 600},
                 false,
                 false,
                 true,
                 600,
                 600,
                 {525, 2050, 3750, 2500}},
        PageCase{"FittedToThePageWidth",
                 600,
                 400,
                 {800, 600},
                 false,
                 true,
                 false,
                 600,
                 600,
                 {0, 0, 4800, 3200}},
        PageCase{"FittedIgnoresPageCentring",
                 600,
                 400,
                 {800, 600},
                 false,
                 true,
                 true,
                 600,
                 600,
                 {0, 0, 4800, 3200}},
        // 8 x 5.33 inches on a printer whose pixels are twice as tall as wide.
        PageCase{"FittedOnOblongPixels",
                 600,
                 400,
                 {800, 600},
                 false,
                 true,
                 false,
                 600,
                 300,
                 {0, 0, 4800, 1600}},
        // Runs past the bottom: only its top 6600 rows lie on the page.
        PageCase{"FittedTallPictureOverflows",
                 1000,
                 4000,
                 {800, 600},
                 false,
                 true,
                 false,
                 600,
                 600,
                 {0, 0, 4800, 19200}},
        // Larger than the page and centred: cut off evenly on both sides (a
        // window as large as the picture, so that it needs no scroll bars).
        PageCase{"CentredLargerThanThePage",
                 1000,
                 4000,
                 {1000, 4000},
                 false,
                 false,
                 true,
                 600,
                 600,
                 {2400 - 3125, 3300 - 12500, 6250, 25000}},
        // The window 200 screen pixels wider than the picture: the offset of
        // 100 stays, counted in printer pixels.
        PageCase{"CentredInTheWindow",
                 600,
                 400,
                 {800, 400},
                 true,
                 false,
                 false,
                 600,
                 600,
                 {100, 0, 3750, 2500}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Real prints: a PDF file rendered back to pixels

constexpr int kPrinterDpi = 150;

struct PdfCase {
  const char* name;
  int w, h;
  bool scale_to_fit;
  bool center_on_page;
};

void PrintTo(const PdfCase& c, std::ostream* os) {
  *os << c.name;
}

class PdfPrint : public ViewerTest, public ::testing::WithParamInterface<PdfCase> {
 protected:
  // Renders page 1 of `pdf` at the printer's resolution.
  QImage Render(const std::string& pdf) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    EXPECT_FALSE(tool.isEmpty()) << "pdftoppm (poppler-utils) is needed";
    if (tool.isEmpty())
      return {};
    const QString out = QString::fromStdString(dir.File("page"));
    QProcess process;
    process.start(tool, {"-r", QString::number(kPrinterDpi), "-png", "-singlefile",
                         QString::fromStdString(pdf), out});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QImage(out + ".png").convertToFormat(QImage::Format_RGB32);
  }
};

// Colours within a few levels: the PDF may carry the picture compressed.
::testing::AssertionResult Near(const QColor& seen, const QColor& wanted) {
  const int d =
      std::max({std::abs(seen.red() - wanted.red()), std::abs(seen.green() - wanted.green()),
                std::abs(seen.blue() - wanted.blue())});
  if (d <= 12)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "seen " << seen.name().toStdString() << ", wanted " << wanted.name().toStdString();
}

TEST_P(PdfPrint, RendersThePicturesPixelsWhereTheLayoutPutsThem) {
  const PdfCase& c = GetParam();
  ASSERT_TRUE(Start());
  ASSERT_EQ(View()->screen()->logicalDotsPerInchX(), 96.0);
  LoadPattern(*Doc(), c.w, c.h);
  View()->OnInitialUpdate();
  View()->m_bScaleToFit = c.scale_to_fit;
  View()->m_bCenterOnPage = c.center_on_page;

  const std::string pdf = dir.File("print.pdf");
  QPrinter* printer = app->GetPrinter();
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(QString::fromStdString(pdf));
  printer->setResolution(kPrinterDpi);
  printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(10, 15, 10, 15), QPageLayout::Millimeter));
  ASSERT_TRUE(Command(ID_FILE_PRINT_DIRECT));
  EXPECT_TRUE(ui.boxes.empty());

  const QImage page = Render(pdf);
  ASSERT_FALSE(page.isNull());
  // The printable area on the rendered sheet.
  const QRect area = printer->pageLayout().paintRectPixels(kPrinterDpi);
  // The sheet, give or take the rounding of its last pixel.
  const QSize sheet_size = printer->pageLayout().fullRectPixels(kPrinterDpi).size();
  ASSERT_LE(std::abs(page.width() - sheet_size.width()), 1);
  ASSERT_LE(std::abs(page.height() - sheet_size.height()), 1);

  // Where the picture should be, in printer pixels from the printable
  // area's corner: screen size through inches, the page width, or centred.
  QRect expected;
  if (c.scale_to_fit) {
    expected = QRect(0, 0, area.width(), area.width() * c.h / c.w);
  } else {
    const int pw = c.w * kPrinterDpi / 96;
    const int ph = c.h * kPrinterDpi / 96;
    expected = c.center_on_page
                   ? QRect(area.width() / 2 - pw / 2, area.height() / 2 - ph / 2, pw, ph)
                   : QRect(0, 0, pw, ph);
  }
  const QRect black(QPoint(0, 0), View()->GetClientRect().size());
  auto sheet = [&](int x, int y) { return page.pixelColor(area.x() + x, area.y() + y); };

  // Sample points across the picture, kept off its edges.
  for (double u : {0.02, 0.3, 0.5, 0.77, 0.98})
    for (double v : {0.02, 0.4, 0.61, 0.98}) {
      const int x = expected.x() + static_cast<int>(u * expected.width());
      const int y = expected.y() + static_cast<int>(v * expected.height());
      if (y >= area.height())
        continue;  // past the bottom of the page
      const int px = static_cast<int>(u * c.w);
      const int py = static_cast<int>(v * c.h);
      EXPECT_TRUE(Near(sheet(x, y), PatternColour(px, py))) << u << ", " << v;
    }
  // Just outside the picture: the black of the client area where it reaches,
  // paper elsewhere.
  const QPoint outside[] = {expected.topRight() + QPoint(4, 4),
                            expected.bottomLeft() + QPoint(4, 4),
                            expected.topLeft() - QPoint(4, 4)};
  for (const QPoint& p : outside) {
    if (p.x() < 0 || p.y() < 0 || p.x() >= area.width() || p.y() >= area.height())
      continue;
    const QColor wanted = black.contains(p) ? QColor(Qt::black) : QColor(Qt::white);
    EXPECT_TRUE(Near(sheet(p.x(), p.y()), wanted)) << p.x() << ", " << p.y();
  }
  // The margins stay paper.
  EXPECT_TRUE(Near(page.pixelColor(area.x() / 2, area.y() / 2), Qt::white));
  // A picture fitted to the width and taller than the page reaches the
  // bottom of the printable area.
  if (c.scale_to_fit && expected.height() > area.height()) {
    const int y = area.height() - 3;
    EXPECT_TRUE(Near(sheet(area.width() / 2, y), PatternColour(c.w / 2, y * c.w / area.width())));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PdfPrint,
                         ::testing::Values(PdfCase{"ScreenSize", 192, 96, false, false},
                                           PdfCase{"CentredOnThePage", 192, 96, false, true},
                                           PdfCase{"FittedToTheWidth", 192, 96, true, false},
                                           PdfCase{"TallFittedRunsOffThePage", 48, 192, true,
                                                   false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// A paint engine that runs out of memory

// A printer whose paint engine fails on pictures of `limit` bytes or more as
// Qt's engines do when their copy of a picture cannot be had: by throwing
// std::bad_alloc. It draws nothing and counts what it was given.
class ShortOfMemoryEngine : public QPaintEngine, public QPrintEngine {
 public:
  explicit ShortOfMemoryEngine(qsizetype limit) : QPaintEngine(AllFeatures), m_limit(limit) {}

  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawRects(const QRectF*, int) override {}
  void drawRects(const QRect*, int) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawImage(const QRectF&, const QImage& image, const QRectF&,
                 Qt::ImageConversionFlags) override {
    if (image.sizeInBytes() >= m_limit)
      throw std::bad_alloc();
    ++images;
  }
  Type type() const override { return User; }

  void setProperty(PrintEnginePropertyKey, const QVariant&) override {}
  QVariant property(PrintEnginePropertyKey) const override { return {}; }
  bool newPage() override { return true; }
  bool abort() override {
    aborted = true;
    return true;
  }
  int metric(QPaintDevice::PaintDeviceMetric metric) const override {
    switch (metric) {
      case QPaintDevice::PdmWidth:
        return 800;
      case QPaintDevice::PdmHeight:
        return 1100;
      case QPaintDevice::PdmWidthMM:
        return 203;
      case QPaintDevice::PdmHeightMM:
        return 279;
      case QPaintDevice::PdmNumColors:
        return INT_MAX;
      case QPaintDevice::PdmDepth:
        return 32;
      case QPaintDevice::PdmDevicePixelRatio:
        return 1;
      case QPaintDevice::PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      default:
        return 100;  // the resolutions
    }
  }
  QPrinter::PrinterState printerState() const override { return QPrinter::Idle; }

  int images = 0;
  bool aborted = false;

 private:
  qsizetype m_limit;
};

class ShortOfMemoryPrinter : public QPrinter {
 public:
  explicit ShortOfMemoryPrinter(ShortOfMemoryEngine* engine) { setEngines(engine, engine); }
};

struct PrintMemoryCase {
  const char* name;
  int w, h;  // the picture; the engine fails from 64 x 48 x 3 bytes on
  bool prints;
};

class PrintShortOfMemory : public ::testing::TestWithParam<PrintMemoryCase> {};

TEST_P(PrintShortOfMemory, GivesTheJobUpWithTheReason) {
  const PrintMemoryCase& c = GetParam();
  framework::ScopedRecordingServices ui;
  CLumivexDoc doc;
  CLumivexView view;
  view.SetDocument(&doc);
  LoadPattern(doc, c.w, c.h);
  view.OnInitialUpdate();
  ShortOfMemoryEngine engine(64 * 48 * 3);
  ShortOfMemoryPrinter printer(&engine);
  framework::CPrintInfo info;
  info.m_pPrinter = &printer;
  info.m_bDirect = true;
  ASSERT_TRUE(view.OnPreparePrinting(info));
  EXPECT_EQ(view.PrintPages(info), c.prints);
  EXPECT_EQ(engine.images, c.prints ? 1 : 0);
  EXPECT_EQ(engine.aborted, !c.prints);
  EXPECT_EQ(info.m_nError, c.prints ? 0 : ENOMEM);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PrintShortOfMemory,
                         ::testing::Values(PrintMemoryCase{"UnderTheLimit", 64, 47, true},
                                           PrintMemoryCase{"AtTheLimit", 64, 48, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The print commands

TEST_F(ViewerTest, APrintThatCannotStartIsReported) {
  ASSERT_TRUE(Start());
  LoadPattern(*Doc(), 40, 30);
  View()->OnInitialUpdate();
  QPrinter* printer = app->GetPrinter();
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(QString::fromStdString(dir.File("missing/folder/print.pdf")));
  ASSERT_TRUE(Command(ID_FILE_PRINT_DIRECT));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, framework::kPrintFailed);
  EXPECT_EQ(ui.boxes[0].caption, kAppTitle);
}

TEST_F(ViewerTest, CtrlPOpensThePrintDialogAndCancelPrintsNothing) {
  ASSERT_TRUE(Start());
  LoadPattern(*Doc(), 40, 30);
  View()->OnInitialUpdate();
  const std::string pdf = dir.File("print.pdf");
  QPrinter* printer = app->GetPrinter();
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(QString::fromStdString(pdf));
  Frame()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
  {
    ModalDialogWatcher watcher;
    QTest::keyClick(View(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(watcher.seen, std::vector<std::string>{"QPrintDialog"});
  }
  EXPECT_FALSE(QFile::exists(QString::fromStdString(pdf)));
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(ViewerTest, PrintPreviewShowsOnePageOnTheSharedPrinter) {
  ASSERT_TRUE(Start());
  LoadPattern(*Doc(), 60, 40);
  View()->OnInitialUpdate();
  QPrinter* printer = app->GetPrinter();
  printer->setPageOrientation(QPageLayout::Landscape);
  int pages = -1;
  QPageLayout::Orientation orientation = QPageLayout::Portrait;
  {
    ModalDialogWatcher watcher([&](QWidget* dialog) {
      auto* preview = dialog->findChild<QPrintPreviewWidget*>();
      ASSERT_NE(preview, nullptr);
      pages = preview->pageCount();
      orientation = preview->orientation();
    });
    ASSERT_TRUE(Command(ID_FILE_PRINT_PREVIEW));
    EXPECT_EQ(watcher.seen, std::vector<std::string>{"QPrintPreviewDialog"});
  }
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(orientation, QPageLayout::Landscape);
}

TEST_F(ViewerTest, PrintSetupSetsUpTheSharedPrinter) {
  ASSERT_TRUE(Start());
  QPrinter* seen_printer = nullptr;
  {
    ModalDialogWatcher watcher([&](QWidget* dialog) {
      if (auto* setup = qobject_cast<QPageSetupDialog*>(dialog))
        seen_printer = setup->printer();
    });
    ASSERT_TRUE(Command(ID_FILE_PRINT_SETUP));
    EXPECT_EQ(watcher.seen, std::vector<std::string>{"QPageSetupDialog"});
  }
  EXPECT_EQ(seen_printer, app->GetPrinter());
}

}  // namespace

#include "shell/FileDialogEx.h"

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStringDecoder>
#include <QVBoxLayout>

#include "document/failure_texts.h"
#include "document/ijl.h"
#include "document/jpeg_names.h"
#include "framework/qt/dib.h"
#include "resources/command_table.h"

namespace {

// Dialog units of a font: a quarter of its average character width across,
// an eighth of its height down.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The 52 letters are measured as one string and divided as a double, so the fraction of the
    // average width is kept.
    m_x = metrics.horizontalAdvance(letters) / 52.0;
    m_y = metrics.height();
  }
  // Rounds once, after multiplying: with an average width of 7 pixels, X(75) is 131.25 and becomes
  // 131.
  int X(int units) const { return static_cast<int>(std::lround(units * m_x / 4)); }
  int Y(int units) const { return static_cast<int>(std::lround(units * m_y / 8)); }

 private:
  double m_x = 6;
  double m_y = 13;
};

// The light grey of the platform's stock brush.
const QColor kLightGrey(192, 192, 192);

// The last `count` characters of `path` (all of it where it is shorter)
// equal `ending`, in any case.
bool EndsWith(const std::string& path, std::size_t count, const char* ending) {
  // A path shorter than count starts at 0, since the unsigned subtraction would wrap. For "a.jpeg"
  // and 4, from is 2 and "jpeg" is compared; an empty path matches no ending used here.
  const std::size_t from = path.size() <= count ? 0 : path.size() - count;
  return strcasecmp(path.c_str() + from, ending) == 0;
}

// A comment's bytes as text: UTF-8 when they are, else Latin-1, which older
// cameras and editors wrote.
std::string CommentText(const char* bytes, std::size_t length) {
  const QByteArrayView view(bytes, static_cast<qsizetype>(length));
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The conversion to QString is what runs the decoder, so hasError must be asked after this line.
  // Latin-1 gives every byte a character, so the fallback cannot fail.
  const QString text = utf8(view);
  return (utf8.hasError() ? QString::fromLatin1(view) : text).toStdString();
}

// The block must not be null and its header must already be written, which ReadJpegPreview does
// only after a successful decode.
const framework::BITMAPINFOHEADER& HeaderOf(const unsigned char* block) {
  return *reinterpret_cast<const framework::BITMAPINFOHEADER*>(block);
}

// The picture of a preview block as the screen shows it. Four-byte pixels
// hold the four ink values as the codec gives them; they are shown as the
// viewer shows the opened picture: colours scaled by the fourth value.
QImage DeviceBitmap(const unsigned char* block) {
  const framework::BITMAPINFOHEADER& header = HeaderOf(block);
  const unsigned char* bits = block + CFileDialogEx::kDibHeaderSize;
  const QRect extent(0, 0, header.biWidth, header.biHeight);
  if (header.biBitCount != 32)
    return framework::StretchToDevice(extent, extent, bits, header, extent);
  // Works on a copy because the pixels are changed in place and the block should stay as decoded.
  // Four-byte pixels need no row padding, so 10 by 5 pixels take exactly 200 bytes.
  std::vector<unsigned char> shown(bits, bits + std::size_t{4} *
                                                    static_cast<std::size_t>(header.biWidth) *
                                                    static_cast<std::size_t>(header.biHeight));
  CLumivexDoc::PremultiplySwap(shown.data(), header.biWidth, header.biHeight);
  return framework::StretchToDevice(extent, extent, shown.data(), header, extent);
}

}  // namespace

// ---------------------------------------------------------------------------
// The preview box.

CPreviewBox::CPreviewBox(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // DrawPreview keeps the same 2 pixels clear on each side; change the two together.
  setLineWidth(2);
}

QImage& CPreviewBox::WindowDC() {
  // A null image has size 0 by 0, so this covers the first use as well as a resize, and a resize
  // drops what was drawn. The transparent fill lets the box's own face show where nothing is
  // painted.
  if (m_window.size() != size()) {
    m_window = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    m_window.fill(Qt::transparent);
  }
  return m_window;
}

void CPreviewBox::Erase() {
  // A null image makes paintEvent skip the picture. The update call only queues the repaint.
  m_window = QImage();
  update();
}

void CPreviewBox::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before QFrame::paintEvent opens its own, as a widget takes
    // one active painter at a time. The frame comes last and so lies over the picture's border.
    QPainter painter(this);
    if (!m_window.isNull())
      painter.drawImage(0, 0, m_window);
  }
  QFrame::paintEvent(event);
}

// ---------------------------------------------------------------------------
// The dialog.

CFileDialogEx::CFileDialogEx(bool bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName,
                             unsigned dwFlags, const char* lpszFilter, QWidget* pParentWnd)
    : framework::CFileDialog(bOpenFileDialog, lpszDefExt, lpszFileName, dwFlags, lpszFilter,
                             pParentWnd) {}

CFileDialogEx::~CFileDialogEx() = default;

std::string CFileDialogEx::ColorName(int value) {
  // Without the leading colons the name would find this member and call itself without end.
  return ::ColorName(value);
}

std::string CFileDialogEx::SubsamplingName(int value) {
  return ::SubsamplingName(value);
}

void CFileDialogEx::OnCustomize(QFileDialog& dialog) {
  CreateChildPanel(dialog);
}

void CFileDialogEx::CreateChildPanel(QFileDialog& dialog) {
  using namespace resources;
  const DialogUnits du(dialog.font());
  auto edit = [&](const char* name, int id, int width) {
    auto* field = new QLineEdit(&dialog);
    field->setObjectName(QString::fromLatin1(name));
    field->setProperty("controlId", id);
    field->setReadOnly(true);
    field->setFixedWidth(du.X(width));
    return field;
  };
  m_pPreviewCheck = new QCheckBox(QString::fromUtf8(kPreviewCheck), &dialog);
  m_pPreviewCheck->setObjectName(QStringLiteral("previewCheck"));
  m_pPreviewCheck->setProperty("controlId", IDC_PREVIEW);
  m_pPreviewBox = new CPreviewBox(&dialog);
  m_pPreviewBox->setObjectName(QStringLiteral("previewBox"));
  m_pPreviewBox->setProperty("controlId", IDC_PREVIEW_BOX);
  m_pPreviewBox->setFixedSize(du.X(75), du.Y(75));
  m_pInfo = edit("previewInfo", IDC_PREVIEW_INFO, 74);
  m_pInfo->setFrame(false);
  m_pComments = edit("jpegComments", IDC_JPEG_COMMENTS, 207);
  m_pSubsampling = edit("subsampling", IDC_SUBSAMPLING, 61);
  m_pColor = edit("color", IDC_COLOR, 57);
  QObject::connect(m_pPreviewCheck, &QCheckBox::clicked, m_pPreviewCheck, [this] { OnPreview(); });

  // Beside the standard controls: the check box, the box and the size line;
  // below them: the comment, the subsampling and, under the box, the colour.
  auto* side = new QWidget(&dialog);
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(du.X(9), 0, du.X(19), 0);
  column->setSpacing(0);
  column->addSpacing(du.Y(45));
  column->addWidget(m_pPreviewCheck);
  column->addSpacing(du.Y(4));
  column->addWidget(m_pPreviewBox);
  column->addSpacing(du.Y(5));
  column->addWidget(m_pInfo);
  column->addStretch(1);

  auto labelled = [&](const char* text, QLineEdit* field, int indent) {
    auto* cell = new QWidget(&dialog);
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(du.Y(1));
    auto* label = new QLabel(QString::fromUtf8(text), cell);
    label->setContentsMargins(du.X(indent), 0, 0, 0);
    stack->addWidget(label);
    stack->addWidget(field);
    return cell;
  };
  auto* fields = new QWidget(&dialog);
  auto* row = new QHBoxLayout(fields);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(du.X(9));
  row->addWidget(labelled(kJpegCommentsLabel, m_pComments, 2));
  row->addWidget(labelled(kSubsamplingLabel, m_pSubsampling, 2));
  row->addStretch(1);
  QWidget* colour = labelled(kColorLabel, m_pColor, 2);
  colour->setContentsMargins(du.X(9), 0, 0, 0);

  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    const int rows = grid->rowCount();
    const int columns = grid->columnCount();
    grid->addWidget(side, 0, columns, rows, 1);
    grid->addWidget(fields, rows, 0, 1, columns);
    grid->addWidget(colour, rows, columns, Qt::AlignLeft);
  }
  OnInitDialog();
}

bool CFileDialogEx::UpdateData(bool save_and_validate) {
  if (m_pPreviewCheck == nullptr)
    return false;
  framework::CDataExchange dx{save_and_validate};
  DoDataExchange(dx);
  // The size line is narrow; a reason after the codec's message may not fit.
  if (!save_and_validate)
    m_pInfo->setToolTip(QString::fromStdString(m_strInfo));
  return true;
}

void CFileDialogEx::DoDataExchange(framework::CDataExchange& dx) {
  // One call moves all five values in one direction. A member changed in code needs
  // UpdateData(false) before the next UpdateData(true), or the old widget text overwrites it.
  framework::DDX_Check(dx, m_pPreviewCheck, m_bPreview);
  framework::DDX_Text(dx, m_pComments, m_strComments);
  framework::DDX_Text(dx, m_pColor, m_strColor);
  framework::DDX_Text(dx, m_pSubsampling, m_strSubsampling);
  framework::DDX_Text(dx, m_pInfo, m_strInfo);
}

bool CFileDialogEx::OnInitDialog() {
  if (m_pPreviewBox != nullptr) {
    m_rcPreview = QRect(QPoint(0, 0), m_pPreviewBox->size());
    m_brBackground = QBrush(kLightGrey);
    m_bmpPreview = QImage(m_rcPreview.size(), QImage::Format_RGB32);
    m_bmpPreview.fill(kLightGrey);
    // The memory picture starts as the plain grey one and returns to it whenever no preview is
    // held.
    m_dcMem = m_bmpPreview;
  }
  UpdateData(false);
  return true;
}

bool CFileDialogEx::OnNotify(int code) {
  switch (code) {
    case framework::CDN_SELCHANGE:
      OnFileNameChange();
      return true;
    case framework::CDN_FOLDERCHANGE:
      OnFolderChange();
      return true;
    default:
      return framework::CFileDialog::OnNotify(code);
  }
}

void CFileDialogEx::ClearFields() {
  m_strComments.clear();
  m_strColor.clear();
  m_strSubsampling.clear();
  m_strInfo.clear();
  UpdateData(false);
}

void CFileDialogEx::OnFileNameChange() {
  if (m_pPreviewBox != nullptr)
    m_pPreviewBox->Erase();
  // The old block and texts go before anything is read, so a file that fails to decode cannot
  // leave the previous file's details on show.
  FreePreview();
  ClearFields();
  // The memory context holds the box's own background bitmap unless a new
  // picture is made: never the previous file's.
  m_dcMem = m_bmpPreview;
  // The flag is set by OnFolderChange and swallows one selection change; it is cleared below
  // whether or not a preview was made.
  if (!m_bIgnoreNextSelChange && m_bPreview) {
    PreviewFile(GetPathName());
    if (m_pPreviewDib) {
      const QImage picture = DeviceBitmap(m_pPreviewDib.get());
      if (!picture.isNull())
        m_dcMem = picture;
    }
    // Runs even without a block, so a file that is no JPEG gets the plain background. With the
    // preview switched off, the box stays erased.
    DrawPreview();
  }
  m_bIgnoreNextSelChange = false;
  UpdateData(false);
}

void CFileDialogEx::OnFolderChange() {
  m_bIgnoreNextSelChange = true;
  ClearFields();
  // An empty path matches no JPEG ending, so this only frees the block. OnPaint then finds none
  // and the box stays erased.
  PreviewFile(std::string());
  m_dcMem = m_bmpPreview;
  InvalidatePreview();
}

void CFileDialogEx::OnPreview() {
  // Fetches the check state first; m_bPreview still holds the old value until then.
  UpdateData(true);
  if (m_bPreview)
    InvalidatePreview();
}

void CFileDialogEx::InvalidatePreview() {
  if (m_pPreviewBox != nullptr)
    m_pPreviewBox->Erase();
  OnPaint();
}

void CFileDialogEx::OnPaint() {
  if (m_bPreview && m_pPreviewDib)
    DrawPreview();
}

void CFileDialogEx::PreviewFile(const std::string& path) {
  // Freed even when the path is no JPEG, so afterwards a non-null block means this path was
  // decoded. That is why the result of ReadJpegPreview can be ignored and callers test
  // m_pPreviewDib.
  FreePreview();
  if (EndsWith(path, 3, "JPG") || EndsWith(path, 3, "JPE") || EndsWith(path, 4, "JPEG"))
    ReadJpegPreview(path);
}

bool CFileDialogEx::ReadJpegPreview(const std::string& path) {
  IjlRecord record(path);  // released on every way out
  if (record.init_result() != IJL_OK)
    return false;
  char comment[kCommentBufferSize];
  comment[0] = '\0';
  record->jpeg_comment = comment;
  record->jpeg_comment_size = kCommentBufferSize;
  int result = ijlRead(record.get(), IJL_JFILE_READPARAMS);
  if (result != IJL_OK && result != IJL_ERR_COM_BUFFER) {
    m_strInfo = ReadFailureLine(result, *record.get());
    return false;
  }
  m_strColor = ColorName(record->JPGColor);
  m_strSubsampling = SubsamplingName(record->JPGSubsampling);

  // The embedded thumbnail when there is one, else the picture at one eighth.
  // A thumbnail claiming more than kMaxThumbnailSide pixels on a side is no
  // thumbnail a camera or editor writes (a few hundred at most); it and a
  // thumbnail that cannot be read give way to the one-eighth picture, so that
  // neither holds the dialog up nor hides a good picture.
  struct Plan {
    int width, height, channels;
    IJL_COLOR color;
    IJLIOTYPE mode;
  };
  const bool thumbnail = record->JPGThumbWidth != 0 && record->JPGThumbHeight != 0 &&
                         record->JPGThumbWidth <= kMaxThumbnailSide &&
                         record->JPGThumbHeight <= kMaxThumbnailSide;
  const bool four = record->JPGChannels == 4;
  const Plan eighth{(record->JPGWidth + 7) / 8, (record->JPGHeight + 7) / 8, four ? 4 : 3,
                    four ? IJL_RGBA_FPX : IJL_BGR, IJL_JFILE_READONEEIGHTH};
  Plan plan = thumbnail ? Plan{record->JPGThumbWidth, record->JPGThumbHeight, 3, IJL_BGR,
                               IJL_JFILE_READTHUMBNAIL}
                        : eighth;
  for (;;) {
    const std::int64_t row = (std::int64_t{plan.width} * plan.channels + 3) / 4 * 4;
    const std::int64_t size = static_cast<std::int64_t>(kDibHeaderSize) + plan.height * row;
    if (plan.width <= 0 || plan.height <= 0 || size > IJL_MAX_PIXELS * 4)
      return false;
    m_pPreviewDib.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    if (!m_pPreviewDib)
      return false;
    record->DIBWidth = plan.width;
    record->DIBHeight = -plan.height;  // bottom row first
    record->DIBPadBytes = static_cast<int>(row - std::int64_t{plan.width} * plan.channels);
    record->DIBChannels = plan.channels;
    record->DIBColor = plan.color;
    record->DIBBytes = m_pPreviewDib.get() + kDibHeaderSize;
    result = ijlRead(record.get(), plan.mode);
    if (result == IJL_OK)
      break;
    FreePreview();
    if (plan.mode == IJL_JFILE_READONEEIGHTH) {
      // The codec refuses the file's picture: what its header said is shown
      // no more than for a header it refuses.
      m_strColor.clear();
      m_strSubsampling.clear();
      m_strInfo = ijlErrorStr(result);
      return false;
    }
    plan = eighth;
  }
  const int width = plan.width, height = plan.height, channels = plan.channels;

  framework::BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<std::uint16_t>(channels * 8);
  info.bmiHeader.biCompression = framework::BI_RGB;
  static_assert(sizeof(info) == kDibHeaderSize);
  std::memcpy(m_pPreviewDib.get(), &info, sizeof(info));

  char text[64];
  std::snprintf(text, sizeof(text), resources::kPreviewInfoFormat, record->JPGWidth,
                record->JPGHeight, record->JPGChannels);
  m_strInfo = text;
  if (comment[0] != '\0') {
    const std::size_t limit =
        std::min<std::size_t>(record->jpeg_comment_size, std::size_t{kCommentBufferSize});
    m_strComments = CommentText(comment, strnlen(comment, limit));
  }
  return true;
}

void CFileDialogEx::DrawPreview() {
  if (m_pPreviewBox == nullptr)
    return;
  const int W = m_rcPreview.width();
  const int H = m_rcPreview.height();
  const int iw = m_pPreviewDib ? HeaderOf(m_pPreviewDib.get()).biWidth : 0;
  const int ih = m_pPreviewDib ? HeaderOf(m_pPreviewDib.get()).biHeight : 0;
  // Unscaled: centred where smaller than the box, else from 2 pixels in and
  // cut 2 pixels before the far edge.
  const int x = iw >= W ? 2 : (W - iw) / 2;
  const int y = ih >= H ? 2 : (H - ih) / 2;
  // In a box 131 wide, a picture of 126 starts at 2 and is copied whole. One of 160 also starts at
  // 2 but is cut to 127 columns, ending at 128 and leaving the last two free.
  const int cw = iw >= W ? W - 4 : W;
  const int ch = ih >= H ? H - 4 : H;
  QImage& window = m_pPreviewBox->WindowDC();
  {
    QPainter painter(&window);
    painter.fillRect(2, 2, W - 4, H - 4, m_brBackground);
    // Without a picture there is nothing to copy: the box shows its
    // background, not what the memory context last held.
    if (m_pPreviewDib)
      painter.drawImage(QPoint(x, y), m_dcMem,
                        QRect(0, 0, std::min(cw, m_dcMem.width()), std::min(ch, m_dcMem.height())));
  }
  // The painter on the image has ended with the block above, so the repaint reads a finished
  // picture.
  m_pPreviewBox->update();
}

void CFileDialogEx::FreePreview() {
  m_pPreviewDib.reset();
}

// ---------------------------------------------------------------------------
// The document's File Open, on the screen.

std::unique_ptr<framework::CFileDialog> CFileDialogEx::ForPrompt(
    const framework::FilePrompt& prompt, QWidget* parent) {
  return std::make_unique<CFileDialogEx>(true, prompt.default_extension.c_str(),
                                         prompt.file_name.c_str(), prompt.flags,
                                         prompt.filter.c_str(), parent);
}

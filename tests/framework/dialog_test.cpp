// Modal dialogs with data exchange on their own: a dialog of the test's with
// one check box and one number, opened by the user's stand-in and by Qt's own
// modal loop.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "framework/core/services.h"
#include "framework/qt/dialog.h"

namespace {

// Test dialog whose controls are public, so a runner or timer can act on them as the user would.
// The two counters show how often data went each way.
class SwitchDialog : public framework::CDialog {
 public:
  SwitchDialog() {
    auto* layout = new QVBoxLayout(this);
    box = new QCheckBox(QStringLiteral("Switch"), this);
    number = new QLabel(this);
    ok = new QPushButton(QStringLiteral("OK"), this);
    layout->addWidget(box);
    layout->addWidget(number);
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &SwitchDialog::accept);
  }
  int m_nSwitch = 0;
  int m_nCount = 0;
  int exchanges_in = 0;
  int exchanges_out = 0;
  QCheckBox* box;
  QLabel* number;
  QPushButton* ok;

 protected:
  void DoDataExchange(framework::CDataExchange& dx) override {
    // One routine serves both directions: the flag is true while controls are read into the
    // members and false while the members fill the controls.
    ++(dx.m_bSaveAndValidate ? exchanges_in : exchanges_out);
    framework::DDX_Check(dx, box, m_nSwitch);
    framework::DDX_Text(dx, number, m_nCount);
  }
};

// Installs a runner for one scope. SetRunner hands back the runner it replaces and the destructor
// puts that one back, so a test that leaves early does not pass its runner on to the next.
struct Runner {
  explicit Runner(framework::CDialog::Runner r)
      : previous(framework::CDialog::SetRunner(std::move(r))) {}
  ~Runner() { framework::CDialog::SetRunner(std::move(previous)); }
  framework::CDialog::Runner previous;
};

struct ExchangeCase {
  const char* name;
  int initial;   // the member before the dialog opens
  bool toggle;   // the user clicks the box
  int answer;    // IDOK or IDCANCEL
  bool checked;  // the box as the dialog opens
  int result;    // the member afterwards
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.name;
}

class DataExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(DataExchange, OkReadsTheControlsAndCancelLeavesTheMembers) {
  const ExchangeCase& c = GetParam();
  SwitchDialog dialog;
  dialog.m_nSwitch = c.initial;
  dialog.m_nCount = 16777216;
  // The runner stands in for the modal loop: it is called with the dialog shown and filled, and
  // its return value becomes DoModal's answer.
  Runner runner([&](framework::CDialog&) {
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.box->isChecked(), c.checked);
    EXPECT_EQ(dialog.number->text(), "16777216");
    if (c.toggle)
      QTest::mouseClick(dialog.box, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    dialog.number->setText(QStringLiteral("12"));  // labels are not read back
    return c.answer;
  });
  EXPECT_EQ(dialog.DoModal(), c.answer);
  EXPECT_EQ(dialog.m_nSwitch, c.result);
  EXPECT_EQ(dialog.m_nCount, 16777216);
  EXPECT_FALSE(dialog.isVisible());
  // The members go out to the controls once as the dialog opens; they come back once on OK and not
  // at all on Cancel.
  EXPECT_EQ(dialog.exchanges_out, 1);
  EXPECT_EQ(dialog.exchanges_in, c.answer == framework::IDOK ? 1 : 0);
}

// With 7 the box opens checked; left untouched and confirmed it reads back as 1, while a toggle
// followed by Cancel leaves 7 in the member.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataExchange,
    ::testing::Values(ExchangeCase{"OffOkUntouched", 0, false, framework::IDOK, false, 0},
                      ExchangeCase{"OffOkToggled", 0, true, framework::IDOK, false, 1},
                      ExchangeCase{"OnOkToggled", 1, true, framework::IDOK, true, 0},
                      ExchangeCase{"AnyNonZeroShowsCheckedAndReadsBackAsOne", 7, false,
                                   framework::IDOK, true, 1},
                      ExchangeCase{"CancelKeepsTheMember", 0, true, framework::IDCANCEL, false, 0},
                      ExchangeCase{"CancelKeepsAnOddValue", 7, true, framework::IDCANCEL, true, 7}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Dialog, RunsModallyUntilTheUserPressesOk) {
  SwitchDialog dialog;
  bool was_modal = false;
  // DoModal blocks, so the user's steps are queued first and run once its event loop turns.
  QTimer::singleShot(0, [&] {
    was_modal = QApplication::activeModalWidget() == &dialog;
    dialog.box->setChecked(true);
    QTest::mouseClick(dialog.ok, Qt::LeftButton);
  });
  EXPECT_EQ(dialog.DoModal(), framework::IDOK);
  EXPECT_TRUE(was_modal);
  EXPECT_EQ(dialog.m_nSwitch, 1);
}

TEST(Dialog, ClosingItIsCancel) {
  SwitchDialog dialog;
  QTimer::singleShot(0, [&] {
    // Checked before the close, so a member still 0 afterwards shows that closing did no
    // read-back.
    dialog.box->setChecked(true);
    dialog.close();
  });
  EXPECT_EQ(dialog.DoModal(), framework::IDCANCEL);
  EXPECT_EQ(dialog.m_nSwitch, 0);
}

}  // namespace

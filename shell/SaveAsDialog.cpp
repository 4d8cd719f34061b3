/*
 * Adds a labelled JPEG quality spin box to the save dialog and carries its value in
 * m_nJpegQuality. The constructor fills that member from the settings store, and accepting a file
 * only updates the member, so remembering the choice takes a separate StoreJpegQuality call.
 */
#include "shell/SaveAsDialog.h"

#include <algorithm>

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include "document/LumivexDoc.h"
#include "framework/qt/settings_store.h"
#include "resources/command_table.h"
#include "resources/settings.h"

using namespace resources;

CSaveAsDialog::CSaveAsDialog(QWidget* parent)
    : framework::CFileDialog(false, kSaveAsDefaultExtension, kSaveAsInitialName,
                             framework::OFN_HIDEREADONLY | framework::OFN_OVERWRITEPROMPT,
                             kSaveAsFilter, parent),
      m_nJpegQuality(StoredJpegQuality()) {}

int CSaveAsDialog::StoredJpegQuality() {
  const int stored = framework::CSettingsStore::GetProfileInt(settings::kJpegQuality);
  // A value out of range gives the default, not the nearest limit: a stored 250 reads as
  // kDefaultJpegQuality, although StoreJpegQuality would have clamped it to 100.
  return stored >= 1 && stored <= 100 ? stored : kDefaultJpegQuality;
}

void CSaveAsDialog::StoreJpegQuality(int quality) {
  framework::CSettingsStore::WriteProfileInt(settings::kJpegQuality, std::clamp(quality, 1, 100));
}

void CSaveAsDialog::OnCustomize(QFileDialog& dialog) {
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  // Without a grid layout no spin box is made, and m_nJpegQuality keeps its starting value.
  if (grid == nullptr)
    return;
  m_pQuality = new QSpinBox(&dialog);
  m_pQuality->setObjectName(QStringLiteral("jpegQuality"));
  m_pQuality->setRange(1, 100);
  m_pQuality->setValue(m_nJpegQuality);
  auto* label = new QLabel(QString::fromUtf8(kJpegQualityLabel), &dialog);
  label->setBuddy(m_pQuality);
  const int row = grid->rowCount();
  grid->addWidget(label, row, 0);
  grid->addWidget(m_pQuality, row, 1, Qt::AlignLeft);
}

void CSaveAsDialog::OnFileChosen(QFileDialog&) {
  if (m_pQuality != nullptr)
    m_nJpegQuality = m_pQuality->value();
}

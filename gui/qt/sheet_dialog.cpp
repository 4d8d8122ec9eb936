#include "gui/qt/sheet_dialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QIcon>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/sheet.h"
#include "app/texts.h"
#include "gui/qt/help_dialog.h"

namespace quorvex::gui {
namespace {

QString FromText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (const char* size : {"16", "32", "64"}) icon.addFile(QString(":/icons/quorvex-%1.png").arg(size));
  return icon;
}

SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(FromText(Text(TextId::SheetCaption)));
  setWindowIcon(ProgramIcon());
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  setFont(QFont("Arial", 10));

  tabs_ = new QTabWidget(this);
  for (const SheetPage& page : kSheetPages) {
    auto* widget = new QWidget(tabs_);
    widget->setObjectName(QString::number(page.dialogTemplate));
    tabs_->addTab(widget, FromText(Text(page.title)));
  }

  // No Apply button: no page reacts to OK or Cancel, so either simply closes the sheet.
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons_, &QDialogButtonBox::helpRequested, this, &SheetDialog::ShowHelp);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);
  MarkSheetCreated();
}

void SheetDialog::ShowHelp() {
  const int index = tabs_->currentIndex();
  if (index < 0 || index >= static_cast<int>(kSheetPages.size())) return;
  HelpDialog help(kSheetPages[static_cast<std::size_t>(index)], tabs_->currentWidget());
  help.exec();
}

}  // namespace quorvex::gui

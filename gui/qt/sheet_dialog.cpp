#include "gui/qt/sheet_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/sheet.h"
#include "app/texts.h"
#include "gui/qt/help_dialog.h"
#include "gui/qt/pages.h"
#include "gui/qt/qt_text.h"

namespace quorvex::gui {

QIcon ProgramIcon() {
  QIcon icon;
  for (const char* size : {"16", "32", "64"}) icon.addFile(QString(":/icons/quorvex-%1.png").arg(size));
  return icon;
}

SheetDialog::SheetDialog(QWidget* parent) : SheetDialog(std::make_unique<GuiHost>(), nullptr, parent) {}

SheetDialog::SheetDialog(GuiHost& host, QWidget* parent) : SheetDialog(nullptr, &host, parent) {}

SheetDialog::SheetDialog(std::unique_ptr<GuiHost> ownHost, GuiHost* host, QWidget* parent)
    : QDialog(parent),
      ownHost_(std::move(ownHost)),
      host_(host != nullptr ? *host : *ownHost_),
      tabs_(new QTabWidget(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this)) {
  setWindowIcon(ProgramIcon());
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  setFont(QFont("Arial", 10));

  // No Apply button: no page reacts to OK or Cancel, so either simply closes the sheet.
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons_, &QDialogButtonBox::helpRequested, this, [this] { ShowHelp(); });

  tabs_->setUsesScrollButtons(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);

  presenter_ = std::make_unique<SheetPresenter>(static_cast<SheetView&>(*this), [this](const SheetPage& page) -> std::unique_ptr<SheetPageLogic> {
    for (int i = 0; i < tabs_->count(); ++i) {
      QWidget* tab = tabs_->widget(i);
      if (tab->objectName() == QString::number(page.dialogTemplate)) return MakePage(page, tab, host_);
    }
    return nullptr;
  });
  presenter_->Initialise();
  presenter_->PageShown(0);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index < 0 || !presenter_) return;
    presenter_->PageShown(static_cast<std::size_t>(index));
    // A page made just now may need more room than the ones before it, known once its
    // layout has settled.
    QTimer::singleShot(0, this, [this] { resize(size().expandedTo(sizeHint())); });
  });
}

// The pages go first: their widgets live in the tabs, and the host outlives them.
SheetDialog::~SheetDialog() { presenter_.reset(); }

void SheetDialog::SetCaption(std::string_view caption) { setWindowTitle(FromText(caption)); }

void SheetDialog::AddPage(const SheetPage& page, std::string_view title) {
  auto* tab = new QWidget(tabs_);
  tab->setObjectName(QString::number(page.dialogTemplate));
  tabs_->addTab(tab, FromText(title));
}

void SheetDialog::ShowHelp() { presenter_->HelpRequested(); }

void SheetDialog::ShowHelp(const SheetPage& page) {
  HelpDialog help(page, tabs_->currentWidget());
  help.exec();
}

void SheetDialog::done(int result) {
  if (presenter_ && !presenter_->CloseRequested()) return;
  QDialog::done(result);
}

void SheetDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && presenter_) presenter_->ActivationChanged(isActiveWindow());
  QDialog::changeEvent(event);
}

}  // namespace quorvex::gui

#include "gui/qt/sheet_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QIcon>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/sheet.h"
#include "app/texts.h"
#include "app/block_files_page.h"
#include "gui/qt/block_files_widget.h"
#include "gui/qt/help_dialog.h"
#include "gui/qt/pages.h"
#include "gui/qt/qt_text.h"

// The artwork is compiled into the static library, whose resource object nothing refers
// to: a linker drops it unless it is asked for by name. Outside any namespace, as the
// macro requires.
static void LoadProgramResources() { Q_INIT_RESOURCE(resources); }

namespace quorvex::gui {
namespace {

// The three formatting pages, and the block-files page after them.
std::unique_ptr<HostedPage> MakeSheetPage(const SheetPage& page, QWidget* tab, GuiHost& host) {
  if (page.dialogTemplate != kBlockFilesPageTemplate) return MakePage(page, tab, host);
  std::unique_ptr<HostedPage> made = MakeBlockFilesPage(tab, host);
  // Made while its tab may already be showing: a widget added then stays hidden unless told.
  for (QWidget* content : tab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) content->show();
  return made;
}

}  // namespace

QIcon ProgramIcon() {
  [[maybe_unused]] static const bool loaded = (LoadProgramResources(), true);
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
      if (tab->objectName() == QString::number(page.dialogTemplate)) return MakeSheetPage(page, tab, host_);
    }
    return nullptr;
  });
  presenter_->Initialise();
  // One size for every tab, as a property sheet has: the room the largest page asks for,
  // known before any page is made, so that opening a tab never resizes the sheet.
  const QSize page = LargestPage();
  for (int i = 0; i < tabs_->count(); ++i) tabs_->widget(i)->setMinimumSize(page);
  setFixedSize(sizeHint());
  presenter_->PageShown(0);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index < 0 || !presenter_) return;
    presenter_->PageShown(static_cast<std::size_t>(index));
  });
}

namespace {

// The layouts of a widget that was never shown keep the size hints their items had when
// first asked, whatever texts the page set since. Dropped innermost first, so that each
// layout asks its children afresh.
void ForgetSizeHints(QWidget& root) {
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.prepend(&root);
  for (auto widget = widgets.rbegin(); widget != widgets.rend(); ++widget) {
    if (QLayout* layout = (*widget)->layout()) layout->invalidate();
    (*widget)->updateGeometry();
  }
}

}  // namespace

QSize SheetDialog::LargestPage() {
  // Each page is built for measuring only, on a hidden widget with the sheet's font and
  // style, and started with its captions in the sheet's language over a host without
  // disks, so that nothing is touched and the page never asks anything when it goes.
  GuiHost noDisks;
  QSize largest(0, 0);
  for (int i = 0; i < tabs_->count(); ++i) {
    const int dialogTemplate = tabs_->widget(i)->objectName().toInt();
    for (const SheetPage& page : kSheetPages) {
      if (page.dialogTemplate != dialogTemplate) continue;
      auto scratch = std::make_unique<QWidget>(this);
      scratch->hide();
      std::unique_ptr<HostedPage> made = MakeSheetPage(page, scratch.get(), noDisks);
      made->Initialise();
      ForgetSizeHints(*scratch);
      largest = largest.expandedTo(scratch->sizeHint()).expandedTo(scratch->minimumSizeHint());
    }
  }
  return largest;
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

/*
 * Builds the block-files page from Qt widgets and ties it to its logic. A user action reaches a
 * slot, which converts Qt types and calls the page; the page answers through the Show and Set
 * methods, which only change widgets. Rows are passed as plain indices, so the file list must keep
 * the order the page gave it. The page pointer is null until the logic sets it and again once the
 * logic goes, and the slots do nothing then. Dialogs can be replaced by function members, which
 * are tried first.
 */
#include "gui/qt/block_files_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/texts.h"
#include "disk/disk_text.h"
#include "gui/qt/qt_text.h"

namespace quorvex::gui {
namespace {

QString Caption(TextId text) { return FromText(Text(text)); }

// The local files among dropped URLs; nothing when any of them is not a local file.
QStringList LocalFiles(const QMimeData* data) {
  QStringList paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // One foreign URL rejects the whole drop: two local files and a web link give an empty list,
    // not two files.
    if (!url.isLocalFile()) return {};
    paths.push_back(url.toLocalFile());
  }
  return paths;
}

}  // namespace

FileDropList::FileDropList(QWidget* parent) : QTreeWidget(parent) {
  setAcceptDrops(true);
  setDropIndicatorShown(false);
}

// Qt offers moves and the drop only after the enter event is accepted, so the same test is made
// here as at the drop.
void FileDropList::dragEnterEvent(QDragEnterEvent* event) {
  if (!LocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

// Overridden too because the base item view judges moves by its own item formats and would refuse
// files.
void FileDropList::dragMoveEvent(QDragMoveEvent* event) {
  if (!LocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void FileDropList::dropEvent(QDropEvent* event) {
  const QStringList paths = LocalFiles(event->mimeData());
  // The base handler is not called, so a drop inserts no item by itself; the list changes only
  // when the page shows new rows.
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  emit filesDropped(paths);
}

// The controls are children of `content`, which deletes them; the pointers own nothing. They are
// created in the order the members are declared, which is also Qt's default keyboard tab order.
QtBlockFilesView::QtBlockFilesView(QWidget* content, QtPageView& view)
    : QObject(content),
      view_(view),
      content_(content),
      disks_(Named(new QComboBox(content), kBlockFilesDiskList)),
      volumes_(Named(new QComboBox(content), kBlockFilesVolumeList)),
      filterLabel_(Named(new QLabel(Caption(TextId::BlockFilesFilterLabel), content), kBlockFilesFilterLabel)),
      filter_(Named(new QLineEdit(content), kBlockFilesVolumeFilter)),
      files_(Named(new FileDropList(content), kBlockFilesList)),
      free_(Named(new QLabel(content), kBlockFilesFreeSpace)),
      shortNames_(Named(new QCheckBox(Caption(TextId::BlockFilesShortNamesOnly), content), kBlockFilesShortNames)),
      add_(Named(new QPushButton(Caption(TextId::BlockFilesAdd), content), kBlockFilesAdd)),
      save_(Named(new QPushButton(Caption(TextId::BlockFilesSave), content), kBlockFilesSave)),
      delete_(Named(new QPushButton(Caption(TextId::BlockFilesDelete), content), kBlockFilesDelete)),
      makeFolder_(Named(new QPushButton(Caption(TextId::BlockFilesMakeFolder), content), kBlockFilesMakeFolder)),
      progress_(Named(new QProgressBar(content), kBlockFilesProgress)),
      status_(Named(new QLabel(content), kBlockFilesStatus)) {
  setObjectName("blockFilesView");
  auto* diskLabel = Named(new QLabel(Caption(TextId::SelectUsbDisk), content), kBlockFilesDiskLabel);
  auto* volumeLabel = Named(new QLabel(Caption(TextId::BlockFilesVolumeLabel), content), kBlockFilesVolumeLabel);
  // A disk entry can be long: it is cut at the list's edge rather than widening the sheet.
  disks_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  disks_->setMinimumContentsLength(40);
  volumes_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  volumes_->setMinimumContentsLength(14);
  // A stick of 1000 floppies: the list is narrowed by number or identifier as typed.
  filter_->setClearButtonEnabled(true);
  // About ten wide letters in the field's own font, so the limit follows the font size.
  filter_->setMaximumWidth(filter_->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 10);
  // Hidden until the page asks for the filter through ShowVolumeFilter.
  filterLabel_->hide();
  filter_->hide();

  files_->setColumnCount(4);
  files_->setHeaderLabels({Caption(TextId::BlockFilesColumnName), Caption(TextId::BlockFilesColumnShortName),
                           Caption(TextId::BlockFilesColumnSize), Caption(TextId::BlockFilesColumnDate)});
  files_->setRootIsDecorated(false);
  files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  files_->setSortingEnabled(false);  // row i is the page's row i
  files_->setMinimumHeight(files_->fontMetrics().lineSpacing() * 8);
  // Otherwise the date column would stretch as well; only the name column takes the spare width,
  // and the others fit their contents.
  files_->header()->setStretchLastSection(false);
  files_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < 4; ++column) files_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);

  // A fixed scale of thousandths: the bar takes int values, while progress arrives as 64-bit
  // counts.
  progress_->setRange(0, 1000);
  progress_->hide();
  status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_->setWordWrap(true);
  // Room for two lines plus 6 pixels, so wrapping to a second line does not shift the layout. With
  // a line spacing of 16 this is 38.
  status_->setMinimumHeight(status_->fontMetrics().lineSpacing() * 2 + 6);
  status_->setText(Caption(TextId::StatusHint));

  auto* volumeRow = new QHBoxLayout;
  volumeRow->addWidget(volumeLabel);
  volumeRow->addWidget(volumes_, 1);
  volumeRow->addWidget(filterLabel_);
  volumeRow->addWidget(filter_);
  volumeRow->addWidget(shortNames_);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {add_, save_, delete_, makeFolder_}) buttons->addWidget(button);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(content);
  layout->addWidget(diskLabel);
  layout->addWidget(disks_);
  layout->addLayout(volumeRow);
  layout->addWidget(files_, 1);
  layout->addWidget(free_);
  layout->addLayout(buttons);
  layout->addWidget(progress_);
  layout->addWidget(status_);

  // `activated` fires only on a user's choice, and `textEdited` below only on a user's edit.
  // Filling the lists or clearing the filter from code therefore does not call back into the page.
  connect(disks_, &QComboBox::activated, this, &QtBlockFilesView::DiskActivated);
  connect(volumes_, &QComboBox::activated, this, &QtBlockFilesView::VolumeActivated);
  connect(filter_, &QLineEdit::textEdited, this, &QtBlockFilesView::FilterEdited);
  connect(files_, &QTreeWidget::itemActivated, this, &QtBlockFilesView::RowActivated);
  connect(files_, &FileDropList::filesDropped, this, &QtBlockFilesView::Dropped);
  connect(add_, &QPushButton::clicked, this, &QtBlockFilesView::AddClicked);
  connect(save_, &QPushButton::clicked, this, &QtBlockFilesView::SaveClicked);
  connect(delete_, &QPushButton::clicked, this, &QtBlockFilesView::DeleteClicked);
  connect(makeFolder_, &QPushButton::clicked, this, &QtBlockFilesView::MakeFolderClicked);
}

void QtBlockFilesView::ShowDisks(const std::vector<std::string>& entries, int selected) {
  disks_->clear();
  for (const std::string& entry : entries) disks_->addItem(FromText(entry));
  // Set explicitly because adding to an empty combo box selects its first entry; -1 leaves nothing
  // selected.
  disks_->setCurrentIndex(selected);
}

void QtBlockFilesView::ShowVolumes(const std::vector<std::string>& entries, int selected) {
  volumes_->clear();
  for (const std::string& entry : entries) volumes_->addItem(FromText(entry));
  volumes_->setCurrentIndex(selected);
}

void QtBlockFilesView::ShowVolumeFilter(bool shown) {
  filterLabel_->setVisible(shown);
  filter_->setVisible(shown);
  // Clearing from code emits no textEdited, so the page is not told that the filter text went.
  if (!shown) filter_->clear();
}

void QtBlockFilesView::ShowFiles(std::string_view, const std::vector<FileRow>& rows) {
  files_->clear();
  for (const FileRow& row : rows) {
    // Names come from the disk: shown escaped, as every disk text is.
    auto* item = new QTreeWidgetItem(files_);
    // The slash marks a folder and is added after escaping: folder "docs" shows as "docs/", while
    // ".." stays as it is.
    item->setText(0, FromText(row.folder && row.name != ".." ? EscapeDiskText(row.name) + "/" : EscapeDiskText(row.name)));
    item->setText(1, FromText(EscapeDiskText(row.shortName)));
    item->setText(2, row.folder ? QString() : FromText(SizeText(row.size)));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(3, FromText(row.date));
  }
}

// Returns ascending indices into the rows last given to ShowFiles; the next ShowFiles call makes
// them stale.
std::vector<int> QtBlockFilesView::SelectedFiles() {
  std::vector<int> rows;
  for (int i = 0; i < files_->topLevelItemCount(); ++i) {
    if (files_->topLevelItem(i)->isSelected()) rows.push_back(i);
  }
  return rows;
}

void QtBlockFilesView::SetFreeSpace(std::string_view text) { free_->setText(FromText(text)); }

bool QtBlockFilesView::ShortNamesOnly() { return shortNames_->isChecked(); }

void QtBlockFilesView::SetStatus(std::string_view text) { status_->setText(FromText(text)); }

void QtBlockFilesView::SetActionsEnabled(bool enabled) {
  // The free-space label, progress bar and status line are left out, so they look the same while
  // actions are disabled.
  for (QWidget* widget : std::initializer_list<QWidget*>{disks_, volumes_, filter_, files_, shortNames_, add_, save_,
                                                         delete_, makeFolder_}) {
    widget->setEnabled(enabled);
  }
}

void QtBlockFilesView::ShowProgress(std::uint64_t done, std::uint64_t total) {
  // Multiplying before dividing keeps the fraction: 3 of 4 gives 3 * 1000 / 4 = 750. `done` beyond
  // `total` is held at 1000, and a total of 0 shows 0 instead of dividing by it.
  progress_->setValue(total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
  progress_->show();
}

void QtBlockFilesView::HideProgress() { progress_->hide(); }

std::vector<std::string> QtBlockFilesView::ChooseFilesToAdd() {
  // A cancelled dialog gives an empty list, so the caller sees an empty vector and no separate
  // cancel signal.
  const QStringList chosen =
      chooseFiles ? chooseFiles() : QFileDialog::getOpenFileNames(content_, Caption(TextId::BlockFilesAdd));
  std::vector<std::string> paths;
  for (const QString& path : chosen) paths.push_back(ToText(path));
  return paths;
}

std::optional<std::string> QtBlockFilesView::ChooseSaveFolder() {
  std::optional<QString> folder;
  if (chooseFolder) {
    folder = chooseFolder();
  } else {
    const QString chosen = QFileDialog::getExistingDirectory(content_, Caption(TextId::BlockFilesSave));
    // The dialog reports cancel as an empty string, which becomes nullopt here.
    if (!chosen.isEmpty()) folder = chosen;
  }
  if (!folder) return std::nullopt;
  return ToText(*folder);
}

std::optional<std::string> QtBlockFilesView::AskFolderName() {
  std::optional<QString> name;
  if (askFolderName) {
    name = askFolderName();
  } else {
    bool ok = false;
    const QString typed = QInputDialog::getText(content_, Caption(TextId::BlockFilesMakeFolder),
                                                Caption(TextId::BlockFilesFolderPrompt), QLineEdit::Normal, {}, &ok);
    // Cancel gives nullopt, but OK on a blank field gives an empty name, which the page receives.
    // Typed text is trimmed, " new " to "new"; a name from `askFolderName` is taken as it comes.
    if (ok) name = typed.trimmed();
  }
  if (!name) return std::nullopt;
  return ToText(*name);
}

void QtBlockFilesView::DiskActivated(int index) {
  if (page_ != nullptr) page_->DiskChosen(index);
}

void QtBlockFilesView::VolumeActivated(int index) {
  if (page_ != nullptr) page_->VolumeChosen(index);
}

void QtBlockFilesView::FilterEdited(const QString& text) {
  if (page_ != nullptr) page_->VolumeFilterChanged(ToText(text));
}

void QtBlockFilesView::RowActivated(QTreeWidgetItem* item) {
  // Each item is top level and unsorted, so its index is the page's row number.
  if (page_ != nullptr) page_->RowOpened(files_->indexOfTopLevelItem(item));
}

void QtBlockFilesView::AddClicked() {
  if (page_ != nullptr) page_->AddClicked();
}

void QtBlockFilesView::SaveClicked() {
  if (page_ != nullptr) page_->SaveClicked();
}

void QtBlockFilesView::DeleteClicked() {
  if (page_ != nullptr) page_->DeleteClicked();
}

void QtBlockFilesView::MakeFolderClicked() {
  if (page_ != nullptr) page_->MakeFolderClicked();
}

void QtBlockFilesView::Dropped(const QStringList& paths) {
  if (page_ == nullptr) return;
  std::vector<std::string> files;
  for (const QString& path : paths) files.push_back(ToText(path));
  page_->FilesDropped(files);
}

namespace {

// The page's logic with the view it reports to: the view forgets the page before it goes.
class BlockFilesLogic final : public ForwardingPageLogic<BlockFilesPage> {
 public:
  BlockFilesLogic(QtBlockFilesView& view, GuiHost& host)
      : ForwardingPageLogic(view, BlockFilesServices{.source = host.Source(),
                                                     .service = host.Filter(),
                                                     .hostFiles = host.Platform().HostFiles()}),
        view_(&view) {
    // The base class is already built at this point, so the page exists before the controls can
    // report to it.
    view.SetPage(&page_);
  }
  ~BlockFilesLogic() override {
    // This body runs before the base is destroyed, so the view lets go of the page while it still
    // exists. The QPointer is null if Qt deleted the view first along with its parent widget.
    if (view_) view_->SetPage(nullptr);
  }

 private:
  QPointer<QtBlockFilesView> view_;
};

}  // namespace

std::unique_ptr<HostedPage> MakeBlockFilesPage(QWidget* tab, GuiHost& host) {
  auto* content = new QWidget(tab);
  auto* tabLayout = qobject_cast<QVBoxLayout*>(tab->layout());
  // An existing vertical layout is reused. The tab must have that or none, since Qt does not give
  // a widget a second layout.
  if (tabLayout == nullptr) {
    tabLayout = new QVBoxLayout(tab);
    tabLayout->setContentsMargins(0, 0, 0, 0);
  }
  tabLayout->addWidget(content);
  auto page = std::make_unique<HostedPage>(content, std::make_unique<QtPageView>(content, &host.Relay()));
  auto* view = new QtBlockFilesView(content, page->View());
  auto logic = std::make_unique<BlockFilesLogic>(*view, host);
  // Taken before `logic` is moved away below. Moving the unique_ptr leaves the object where it is,
  // so the pointer held by the handler stays good for as long as the logic lives.
  BlockFilesPage* files = &logic->Page();
  PageEvents* events = page->Events();
  // With `events` as context too, the connection ends when that object is destroyed.
  QObject::connect(events, &PageEvents::DeviceChanged, events, [files](DeviceChange change) { files->DeviceChanged(change); });
  page->SetLogic(std::move(logic));
  return page;
}

}  // namespace quorvex::gui

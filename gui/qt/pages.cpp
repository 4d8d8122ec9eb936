/*
 * Builds the widgets of the standard and USB format pages inside their tabs and connects them to
 * the page logic; the enhanced page is handed on to BuildEnhancedPage. Each control is made
 * through Named with its identifier, which the click and focus handlers read back from objectName
 * to say which control acted. Widget signals become signals of the page's PageEvents object, and
 * those call the logic. A builder makes the widgets and layouts first, then the page with its
 * view, then the logic on that view, and gives the logic to the page last.
 */
#include "gui/qt/pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/texts.h"
#include "fat16/usb_format_page.h"
#include "gui/qt/enhanced_page_widget.h"
#include "gui/qt/qt_text.h"
#include "standard/standard_page.h"

namespace quorvex::gui {
namespace {

// The caption a control has before its page sets its own: the Chinese one. A page that
// runs in English replaces it when it starts.
QString TemplateCaption(TextId text) { return FromText(TextIn(text, kChinese)); }

// Two text lines and 6 pixels are reserved at once, so a message that wraps to a second line does
// not push the controls above it. With a line spacing of 15 the minimum height is 36.
QLabel* StatusLine(QWidget* parent, int control) {
  auto* status = Named(new QLabel(TemplateCaption(TextId::StatusHint), parent), control);
  status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status->setWordWrap(true);
  status->setMinimumHeight(status->fontMetrics().lineSpacing() * 2 + 6);
  status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return status;
}

QListWidget* DiskList(QWidget* parent, int control) {
  auto* list = Named(new QListWidget(parent), control);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSortingEnabled(false);  // entry i is record i
  // Five text lines are the least height; the stretch factor given to the list in the frame's
  // layout lets it take the spare height too.
  list->setMinimumHeight(list->fontMetrics().lineSpacing() * 5);
  return list;
}

// The Start button names the selected disk, so its text can be of any length: it takes most
// of its row whatever the text, and a long name is cut off at its edges rather than
// widening a sheet whose size is fixed.
void AddStartButton(QHBoxLayout* row, QPushButton* start) {
  // A floor of 36 times the width of an x, needed because the policy below no longer takes a width
  // from the text.
  start->setMinimumWidth(start->fontMetrics().horizontalAdvance('x') * 36);
  // Ignored makes the layout disregard the size hint, which grows with the caption. The vertical
  // policy stays as it was.
  start->setSizePolicy(QSizePolicy::Ignored, start->sizePolicy().verticalPolicy());
  row->addStretch(1);
  // The stretches are 1, 6 and 1, so the button gets about six eighths of the row: some 360 of 480
  // pixels, spacing aside.
  row->addWidget(start, 6);
  row->addStretch(1);
}

// Makes the empty widget that a builder fills and adds it to the tab's layout, which the tab then
// owns as its parent. The tab must have either no layout or a vertical one, since a widget holds
// only one layout and the cast below gives null for another kind.
QWidget* PageContent(QWidget* tab) {
  auto* content = new QWidget(tab);
  // Wide enough for a drive-list entry of a typical stick and the option rows.
  content->setMinimumWidth(content->fontMetrics().averageCharWidth() * 66);
  auto* layout = qobject_cast<QVBoxLayout*>(tab->layout());
  if (layout == nullptr) {
    layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(content);
  return content;
}

// Reports the keyboard focus arriving at watched controls.
class FocusWatcher final : public QObject {
 public:
  FocusWatcher(QObject* parent, std::function<void(int control)> handler)
      : QObject(parent), handler_(std::move(handler)) {}
  // The widget's object name must be its control number, as toInt gives 0 for other text.
  void Watch(QWidget* widget) { widget->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // FocusIn comes for each way the focus arrives: by mouse, by Tab or by a call to setFocus.
    if (event->type() == QEvent::FocusIn && handler_) handler_(watched->objectName().toInt());
    // False passes the event on, so the widget still handles its own focus change.
    return false;
  }

 private:
  std::function<void(int control)> handler_;
};

// Each button's click as the page's Clicked, with the button's control identifier.
void ConnectClicks(HostedPage& page, std::initializer_list<QAbstractButton*> buttons) {
  PageEvents* events = page.Events();
  for (QAbstractButton* button : buttons) {
    // Read once here and captured by value, so the name must be set before this call.
    const int control = button->objectName().toInt();
    // The events object is the context, so the connection ends with it or with the button, and the
    // captured pointer is not used after that. clicked is not emitted by setChecked, so a state
    // set by the logic does not come back as a click.
    QObject::connect(button, &QAbstractButton::clicked, events, [events, control] { emit events->Clicked(control); });
  }
}

}  // namespace

// The widgets belong to their Qt parents under the tab, while the returned page takes over the
// view and the logic.
std::unique_ptr<HostedPage> MakeStandardPage(QWidget* tab, GuiHost& host) {
  QWidget* content = PageContent(tab);
  auto* frame = Named(new QGroupBox(content), kStandardFrame);
  auto* diskLabel = Named(new QLabel(TemplateCaption(TextId::SelectUsbDisk), frame), kStandardDiskLabel);
  QListWidget* list = DiskList(frame, kStandardDiskList);
  auto* typeGroup = Named(new QGroupBox(TemplateCaption(TextId::SelectFloppyType), frame), kStandardTypeGroup);
  // The three radio buttons have the same parent, which makes them exclusive: checking one
  // unchecks the others.
  auto* radio720 = Named(new QRadioButton(FromText(Text(TextId::Floppy720K)), typeGroup), kStandard720K);
  auto* radio1200 = Named(new QRadioButton(FromText(Text(TextId::Floppy1200K)), typeGroup), kStandard1200K);
  auto* radio1440 = Named(new QRadioButton(FromText(Text(TextId::Floppy1440K)), typeGroup), kStandard1440K);
  auto* bootable = Named(new QCheckBox(TemplateCaption(TextId::DosBootableDisk), typeGroup), kStandardBootable);
  auto* dosList = Named(new QComboBox(typeGroup), kStandardDosList);
  dosList->setEditable(true);
  // Typed text stays in the edit field and is not added to the entries when Enter is pressed.
  dosList->setInsertPolicy(QComboBox::NoInsert);
  // AddChoice reads this property and inserts entries in order, so an entry's index need not match
  // the order in which it was added.
  dosList->setProperty(kSortedProperty, true);
  dosList->setMinimumContentsLength(10);
  auto* start = Named(new QPushButton(TemplateCaption(TextId::BeginFormattingEllipsis), frame), kStandardStart);
  start->setDefault(true);
  QLabel* status = StatusLine(content, kStandardStatus);

  auto* radios = new QHBoxLayout;
  radios->addWidget(radio720);
  radios->addWidget(radio1200);
  radios->addWidget(radio1440);
  radios->addStretch();
  auto* boot = new QHBoxLayout;
  boot->addWidget(bootable);
  boot->addWidget(dosList);
  boot->addStretch();
  auto* typeLayout = new QVBoxLayout(typeGroup);
  typeLayout->addLayout(radios);
  typeLayout->addLayout(boot);
  auto* startRow = new QHBoxLayout;
  AddStartButton(startRow, start);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->addWidget(diskLabel);
  frameLayout->addWidget(list, 1);
  frameLayout->addWidget(typeGroup);
  frameLayout->addSpacing(4);
  frameLayout->addLayout(startRow);
  auto* layout = new QVBoxLayout(content);
  layout->addWidget(frame, 1);
  layout->addWidget(status);

  // The view gets the content widget, not the tab, so its search by control number stays within
  // this page.
  auto page = std::make_unique<HostedPage>(content, std::make_unique<QtPageView>(content, &host.Relay()));
  // The page must exist first, because the logic is built on the view it holds.
  auto logic = std::make_unique<StandardPage>(page->View(), host.Source(), host.Filter(), host.clock);
  // Taken before the unique_ptr is moved into the page. Moving it leaves the object at the same
  // address, so the handlers can keep using this pointer.
  StandardPage* standard = logic.get();
  PageEvents* events = page->Events();
  QObject::connect(events, &PageEvents::DeviceChanged, events,
                   [standard](DeviceChange change) { standard->DeviceChanged(change); });
  QObject::connect(events, &PageEvents::SelectionChanged, events,
                   [standard](int control) { standard->SelectionChanged(control); });
  QObject::connect(events, &PageEvents::Clicked, events, [standard](int control) { standard->Clicked(control); });
  ReportUserSelections(*page, kStandardDiskList);
  ConnectClicks(*page, {radio720, radio1200, radio1440, bootable, start});
  // Leaves the local unique_ptr empty; it comes after the handlers are connected, so the logic is
  // wired up by the time the page gets it.
  page->SetLogic(std::move(logic));
  return page;
}

// Follows the same order as MakeStandardPage, and also reports focus for the input fields and
// keeps one group of controls hidden.
std::unique_ptr<HostedPage> MakeUsbFormatPage(QWidget* tab, GuiHost& host) {
  QWidget* content = PageContent(tab);
  auto* frame = Named(new QGroupBox(content), kUsbFrame);
  auto* diskLabel = Named(new QLabel(TemplateCaption(TextId::SelectUsbDisk), frame), kUsbDiskLabel);
  QListWidget* list = DiskList(frame, kUsbDiskList);
  auto* options = Named(new QGroupBox(TemplateCaption(TextId::FormatOption), frame), kUsbOptionGroup);
  auto* fatLabel = Named(new QLabel(TemplateCaption(TextId::FatNumber), options), kUsbFatCountLabel);
  auto* fatList = Named(new QComboBox(options), kUsbFatCountList);
  auto* clusterLabel = Named(new QLabel(TemplateCaption(TextId::UnitSize), options), kUsbClusterLabel);
  auto* clusterList = Named(new QComboBox(options), kUsbClusterList);
  // AddChoice turns entries of this list into capitals, so an entry "4 kb" is shown as "4 KB".
  clusterList->setProperty(kCapitalsProperty, true);
  // The box is still empty here, so its width has to follow the entries that are added later.
  clusterList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* volumeLabel = Named(new QLabel(TemplateCaption(TextId::VolumeLable), options), kUsbVolumeLabelLabel);
  auto* labelField = Named(new QLineEdit(options), kUsbVolumeLabelField);
  labelField->setMinimumWidth(labelField->fontMetrics().horizontalAdvance('W') * 9);
  // Volume labels are single-byte text on the disk.
  labelField->setValidator(new QRegularExpressionValidator(QRegularExpression("[\\x20-\\x7E]*"), labelField));
  auto* rootLabel = Named(new QLabel(TemplateCaption(TextId::StoredFileNumber), options), kUsbRootLabel);
  auto* rootField = Named(new QLineEdit(options), kUsbRootField);
  // An empty field and any number of digits pass, so this does not promise a number, or one within
  // a range.
  rootField->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), rootField));
  auto* fillBox = Named(new QCheckBox(TemplateCaption(TextId::DataAreaSetAs), options), kUsbFillBox);
  auto* fillField = Named(new QLineEdit(options), kUsbFillField);
  fillField->setMaximumWidth(fillField->fontMetrics().horizontalAdvance('W') * 4);
  // textEdited comes only from the user's edits, so the setText inside the handler does not call
  // it again.
  QObject::connect(fillField, &QLineEdit::textEdited, fillField, [fillField](const QString& text) {
    // Text already in capitals is left alone, because setText would clear the undo history.
    if (text == text.toUpper()) return;
    // setText moves the cursor to the end, so its place is kept and restored. Typing "a" before
    // "5" leaves the cursor at 1; the text becomes "A5" and the cursor goes back to 1.
    const int cursor = fillField->cursorPosition();
    fillField->setText(text.toUpper());
    fillField->setCursorPosition(cursor);
  });
  auto* start = Named(new QPushButton(TemplateCaption(TextId::BeginFormattingEllipsis), frame), kUsbStart);
  QLabel* status = StatusLine(content, kUsbStatus);

  // The DOS-bootable group: made, and kept hidden; its logic runs all the same.
  auto* dosGroup = new QWidget(content);
  // These controls are still descendants of the content widget, so the view finds them by number
  // although they are not shown.
  auto* bootable = Named(new QCheckBox(TemplateCaption(TextId::DosBootableDisk), dosGroup), kUsbBootable);
  auto* dosVersion = Named(new QComboBox(dosGroup), kUsbDosVersionList);
  auto* bootModeLabel = Named(new QLabel(TemplateCaption(TextId::BootModeCaption), dosGroup), kUsbBootModeLabel);
  auto* bootMode = Named(new QComboBox(dosGroup), kUsbBootModeList);
  auto* mbrLabel = Named(new QLabel(TemplateCaption(TextId::MbrSizeCaption), dosGroup), kUsbMbrSizeLabel);
  auto* mbrSize = Named(new QComboBox(dosGroup), kUsbMbrSizeList);
  auto* dosLayout = new QHBoxLayout(dosGroup);
  for (QWidget* widget : std::initializer_list<QWidget*>{bootable, dosVersion, bootModeLabel, bootMode, mbrLabel, mbrSize}) {
    dosLayout->addWidget(widget);
  }
  // An explicit hide outlasts the showing of the parent. MakePage shows only the tab's direct
  // children, and this group lies one level deeper.
  dosGroup->hide();

  auto* grid = new QGridLayout(options);
  grid->addWidget(fatLabel, 0, 0);
  grid->addWidget(fatList, 0, 1);
  grid->addWidget(clusterLabel, 0, 2);
  grid->addWidget(clusterList, 0, 3);
  grid->addWidget(volumeLabel, 1, 0);
  grid->addWidget(labelField, 1, 1);
  grid->addWidget(rootLabel, 1, 2);
  grid->addWidget(rootField, 1, 3);
  auto* fillRow = new QHBoxLayout;
  fillRow->addWidget(fillBox);
  fillRow->addWidget(fillField);
  fillRow->addStretch();
  // Row 2, column 0, spanning one row and all four columns.
  grid->addLayout(fillRow, 2, 0, 1, 4);
  // The two field columns share the spare width equally, and the label columns keep their own.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  auto* startRow = new QHBoxLayout;
  AddStartButton(startRow, start);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->addWidget(diskLabel);
  frameLayout->addWidget(list, 1);
  frameLayout->addWidget(options);
  frameLayout->addSpacing(4);
  frameLayout->addLayout(startRow);
  auto* layout = new QVBoxLayout(content);
  layout->addWidget(frame, 1);
  layout->addWidget(status);
  layout->addWidget(dosGroup);

  auto page = std::make_unique<HostedPage>(content, std::make_unique<QtPageView>(content, &host.Relay()));
  auto logic = std::make_unique<UsbFormatPage>(page->View(), host.Source(), host.Filter(), host.clock);
  UsbFormatPage* usb = logic.get();
  PageEvents* events = page->Events();
  QObject::connect(events, &PageEvents::DeviceChanged, events, [usb](DeviceChange change) { usb->DeviceChanged(change); });
  QObject::connect(events, &PageEvents::SelectionChanged, events, [usb](int control) { usb->SelectionChanged(control); });
  QObject::connect(events, &PageEvents::Clicked, events, [usb](int control) { usb->Clicked(control); });
  QObject::connect(events, &PageEvents::FocusReceived, events, [usb](int control) { usb->FocusReceived(control); });
  ReportUserSelections(*page, kUsbDiskList);
  // ConnectClicks takes buttons only, so the boot mode list is connected separately below.
  ConnectClicks(*page, {start, fillBox, bootable});
  // activated fires when the user picks an entry, even the current one again, and not when the
  // logic calls SelectChoice.
  QObject::connect(bootMode, &QComboBox::activated, events, [events] { emit events->SelectionChanged(kUsbBootModeList); });
  // Owned by the page's events, so it stops watching when they go.
  auto* hints = new FocusWatcher(events, [events](int control) { emit events->FocusReceived(control); });
  for (QWidget* widget : std::initializer_list<QWidget*>{labelField, rootField, clusterList, fatList, fillField}) {
    hints->Watch(widget);
  }
  page->SetLogic(std::move(logic));
  return page;
}

std::unique_ptr<HostedPage> MakeEnhancedPage(QWidget* tab, GuiHost& host) { return BuildEnhancedPage(tab, host); }

// A template that is neither of the two compared here gets the enhanced page, so a new kind of
// page needs its own branch.
std::unique_ptr<HostedPage> MakePage(const SheetPage& page, QWidget* tab, GuiHost& host) {
  std::unique_ptr<HostedPage> made = page.dialogTemplate == kStandardPageTemplate    ? MakeStandardPage(tab, host)
                                     : page.dialogTemplate == kUsbFormatPageTemplate ? MakeUsbFormatPage(tab, host)
                                                                                     : MakeEnhancedPage(tab, host);
  // Made while its tab may already be showing: a widget added then stays hidden unless told.
  for (QWidget* content : tab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) content->show();
  return made;
}

}  // namespace quorvex::gui

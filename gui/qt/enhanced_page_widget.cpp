/*
 * Lays out the enhanced page's widgets inside a tab and ties them to the page's logic. Each
 * control carries its number as its object name, and the logic reaches it through that number by
 * way of QtEnhancedControls and the view. In the other direction, clicks, selections, device
 * changes and lamp ticks become PageEvents signals, whose handlers call the presenter. The build
 * order matters: widgets first, then the page with its view and events, then the controls, and the
 * logic that uses them last.
 */
#include "gui/qt/enhanced_page_widget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QValidator>
#include <QVBoxLayout>

#include "app/sheet.h"
#include "app/texts.h"
#include "disk/sector_device.h"
#include "gui/qt/qt_text.h"

namespace quorvex::gui {
namespace {

// The caption a control has before the page sets its own: the Chinese one.
QString TemplateCaption(TextId text) { return FromText(TextIn(text, kChinese)); }

// Searches the caption table in order and gives an empty text for a number that is not in it.
QString CaptionOf(int control) {
  for (const auto& [id, text] : kEnhancedCaptions) {
    if (id == control) return TemplateCaption(text);
  }
  return {};
}

// Keeps the page at least 66 average characters wide. A tab without a layout gets one with no
// margins, so the content fills it to the edges.
QWidget* PageContent(QWidget* tab) {
  auto* content = new QWidget(tab);
  content->setMinimumWidth(content->fontMetrics().averageCharWidth() * 66);
  auto* layout = qobject_cast<QVBoxLayout*>(tab->layout());
  if (layout == nullptr) {
    layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(content);
  return content;
}

// With NoInsert, pressing Enter on a typed text does not add it to the list, so the entries and
// their indexes stay as the page set them.
QComboBox* DropDown(QWidget* parent, int control, bool capitals) {
  auto* combo = Named(new QComboBox(parent), control);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  if (capitals) {
    combo->setProperty(kCapitalsProperty, true);
    // The textEdited signal comes from the user's edits and not from setEditText, so the
    // correction below does not call this handler again. Replacing the text moves the cursor,
    // hence the saved position: a letter typed in the middle leaves the cursor just behind it.
    QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [combo](const QString& text) {
      if (text == text.toUpper()) return;
      const int cursor = combo->lineEdit()->cursorPosition();
      combo->setEditText(text.toUpper());
      combo->lineEdit()->setCursorPosition(cursor);
    });
  }
  return combo;
}

// Letters typed in small become capitals, as the field's style asks.
void KeepCapitals(QLineEdit* edit) {
  // Text the page sets itself raises no textEdited, so it keeps its case, and the setText below
  // cannot loop back here.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
    if (text == text.toUpper()) return;
    const int cursor = edit->cursorPosition();
    edit->setText(text.toUpper());
    edit->setCursorPosition(cursor);
  });
}

// Limits what the user types to `limit` printable single-byte characters (the identifier
// goes into a directory entry byte for byte), as an edit control's text limit does: a
// longer text the page wrote (a block's list entry) stays whole and may be shortened.
class TypedLimit final : public QValidator {
 public:
  TypedLimit(QLineEdit* edit, int limit) : QValidator(edit), edit_(edit), limit_(limit) {}

  // Answers Invalid rather than Intermediate, because a line edit refuses a keystroke that leads
  // to Invalid but lets Intermediate stand. With a limit of 8, an empty text and one of 8
  // characters pass, while 9 pass only if the edit's own text is longer than that at the time. The
  // character check comes first and holds for any length.
  State validate(QString& input, int& /*position*/) const override {
    for (const QChar c : input) {
      if (c.unicode() < 0x20 || c.unicode() > 0x7E) return Invalid;
    }
    if (input.size() <= limit_ || input.size() < edit_->text().size()) return Acceptable;
    return Invalid;
  }

 private:
  // Not owned: the edit is also this validator's parent and deletes it.
  QLineEdit* edit_;
  int limit_;
};

// The page's logic over the host's block side: USB disks through the platform's block
// view and service, images through the host's image filter.
class EnhancedLogic final : public ForwardingPageLogic<EnhancedPage> {
 public:
  // The presenter is constructed inside the base from these services, so the host's platform must
  // exist by now.
  EnhancedLogic(GuiHost& host, EnhancedPageControls& controls)
      : ForwardingPageLogic(controls, EnhancedPageServices{host.Platform().BlockDisks(), host.Platform().Blocks(),
                                                           host.Platform().BlockService(),
                                                           [] { RequestSheetAgain(); }, host.clock}) {}
};

}  // namespace

LampWidget::LampWidget(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  // The border of one pixel on each side leaves 20 by 14 pixels for the lamp's picture.
  setFixedSize(22, 16);
}

// Only stores the frame and asks for a repaint. Several calls before the next paint show just the
// last one.
void LampWidget::ShowFrame(Rgb fill, bool outlined) {
  shown_ = std::pair{fill, outlined};
  update();
}

// The base class draws the border first. Until a first frame arrives, the border is all there is
// to see.
void LampWidget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!shown_) return;
  const QRect area = contentsRect();
  const std::vector<Rgb> pixels = RenderLamp(area.width(), area.height(), shown_->first, shown_->second);
  QImage image(area.size(), QImage::Format_RGB32);
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      // Pixels lie row by row from the top left: with an area 20 wide, x = 3 and y = 2 read entry
      // 2 * 20 + 3 = 43.
      const Rgb& pixel = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(area.width()) +
                                static_cast<std::size_t>(x)];
      image.setPixel(x, y, qRgb(pixel.red, pixel.green, pixel.blue));
    }
  }
  QPainter painter(this);
  // Drawn from the contents' corner, not the widget's, so the picture does not cover the border.
  painter.drawImage(area.topLeft(), image);
}

QtEnhancedControls::QtEnhancedControls(QWidget* content, QtPageView& view)
    : QObject(content), content_(content), view_(view) {
  // A coarse timer may be off by a few percent, which does not matter for lamps. The handler tests
  // tick_ because it stays empty until OnLampTick is called.
  timer_.setTimerType(Qt::CoarseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    if (tick_) tick_();
  });
}

void QtEnhancedControls::LimitText(int control, int characters) {
  // Replaces the validator the field had before. A control that is not a line edit is left as it
  // is.
  if (auto* edit = qobject_cast<QLineEdit*>(view_.Control(control))) edit->setValidator(new TypedLimit(edit, characters));
}

void QtEnhancedControls::ClearChoices(int control) {
  if (auto* combo = qobject_cast<QComboBox*>(view_.Control(control))) combo->clear();
}

int QtEnhancedControls::ChoiceCount(int control) {
  auto* combo = qobject_cast<QComboBox*>(view_.Control(control));
  // A control that is not a drop-down counts as an empty list.
  return combo != nullptr ? combo->count() : 0;
}

std::string QtEnhancedControls::ChoiceText(int control, int index) {
  auto* combo = qobject_cast<QComboBox*>(view_.Control(control));
  // Guards both ends of the range, so -1, Qt's index for no selection, gives an empty text.
  if (combo == nullptr || index < 0 || index >= combo->count()) return {};
  return ToText(combo->itemText(index));
}

void QtEnhancedControls::ShowLamps(bool shown) {
  // The lamps' control numbers are consecutive, so lamp i is found by adding i to the first.
  for (int i = 0; i < kLampCount; ++i) {
    if (QWidget* lamp = view_.Control(kFirstLampControl + i)) lamp->setVisible(shown);
  }
}

void QtEnhancedControls::PaintLamps(const LampFrame& frame) {
  for (int i = 0; i < kLampCount; ++i) {
    // LampWidget has no Q_OBJECT of its own, so qobject_cast could not tell it from another
    // QFrame; dynamic_cast can.
    if (auto* lamp = dynamic_cast<LampWidget*>(view_.Control(kFirstLampControl + i))) {
      lamp->ShowFrame(frame.fill[static_cast<std::size_t>(i)], i == frame.outlined);
    }
  }
}

void QtEnhancedControls::StartLampTimer(std::chrono::milliseconds period) {
  // Starting a timer that already runs restarts it with the new period.
  timer_.start(static_cast<int>(period.count()));
}

void QtEnhancedControls::StopLampTimer() { timer_.stop(); }

void QtEnhancedControls::SetSheetEnabled(bool enabled) {
  if (!content_) return;
  // No box is shown while the sheet is disabled: a job's end enables it before reporting.
  // Meanwhile the sheet keeps its look: its disabled colours are its usual ones.
  QWidget* sheet = content_->window();
  // Only the first disabling call saves the state. A second one would find the palette set below,
  // take it for the sheet's own, and the sheet would never go back to following the application.
  if (!enabled && !ownPalette_) {
    ownPalette_ = sheet->testAttribute(Qt::WA_SetPalette);
    QPalette unchanged = sheet->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      const auto each = static_cast<QPalette::ColorRole>(role);
      unchanged.setColor(QPalette::Disabled, each, unchanged.color(QPalette::Active, each));
    }
    sheet->setPalette(unchanged);
  }
  sheet->setEnabled(enabled);
  // Enabling a sheet that was not disabled here finds nothing saved and leaves the palette alone.
  if (enabled && ownPalette_) {
    QPalette usual = sheet->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      const auto each = static_cast<QPalette::ColorRole>(role);
      usual.setColor(QPalette::Disabled, each, QApplication::palette(sheet).color(QPalette::Disabled, each));
    }
    // A sheet that took its palette from the application takes it from there again.
    sheet->setPalette(*ownPalette_ ? usual : QPalette());
    // Emptied so that the next disabling call saves the state afresh.
    ownPalette_.reset();
  }
}

// Besides building the widgets, this decides who owns what: the page deletes the content widget,
// which takes the controls object with it, and the page also holds the view, the events and the
// logic.
std::unique_ptr<HostedPage> BuildEnhancedPage(QWidget* tab, GuiHost& host) {
  QWidget* content = PageContent(tab);

  // Disk.
  auto* diskGroup = Named(new QGroupBox(CaptionOf(kEnhancedDiskGroup), content), kEnhancedDiskGroup);
  auto* diskList = Named(new QListWidget(diskGroup), kEnhancedDiskList);
  diskList->setSelectionMode(QAbstractItemView::SingleSelection);
  diskList->setSortingEnabled(false);  // entry i is record i
  // Between four and five lines high: room for a few disks without pushing the other groups down.
  diskList->setMinimumHeight(diskList->fontMetrics().lineSpacing() * 4);
  diskList->setMaximumHeight(diskList->fontMetrics().lineSpacing() * 5);
  auto* serviceBox = Named(new QCheckBox(CaptionOf(kEnhancedServiceBox), diskGroup), kEnhancedServiceBox);
  auto* diskLayout = new QVBoxLayout(diskGroup);
  diskLayout->addWidget(diskList, 1);
  diskLayout->addWidget(serviceBox);

  // The blocks of the disk.
  auto* floppyGroup = Named(new QGroupBox(CaptionOf(kEnhancedFloppyGroup), content), kEnhancedFloppyGroup);
  auto* blockLabel = Named(new QLabel(CaptionOf(kEnhancedBlockLabel), floppyGroup), kEnhancedBlockLabel);
  QComboBox* blockList = DropDown(floppyGroup, kEnhancedBlockList, true);
  blockList->setMinimumContentsLength(20);
  auto* previous = Named(new QPushButton(CaptionOf(kEnhancedPrevious), floppyGroup), kEnhancedPrevious);
  auto* next = Named(new QPushButton(CaptionOf(kEnhancedNext), floppyGroup), kEnhancedNext);
  auto* identifierButton =
      Named(new QPushButton(CaptionOf(kEnhancedIdentifierButton), floppyGroup), kEnhancedIdentifierButton);
  auto* identifier = Named(new QLineEdit(floppyGroup), kEnhancedIdentifierField);
  identifier->setValidator(new TypedLimit(identifier, kIdentifierFieldLimit));
  KeepCapitals(identifier);
  // This field and the button after it are never laid out and start hidden, but they have their
  // numbers, so the page can find them like the visible controls.
  auto* currentBlock = Named(new QLineEdit(floppyGroup), kEnhancedCurrentBlock);
  currentBlock->hide();
  auto* goTo = Named(new QPushButton(floppyGroup), kEnhancedGoTo);
  goTo->hide();
  auto* floppyLayout = new QGridLayout(floppyGroup);
  floppyLayout->addWidget(blockLabel, 0, 0);
  floppyLayout->addWidget(blockList, 0, 1, 1, 2);
  floppyLayout->addWidget(previous, 1, 1);
  floppyLayout->addWidget(next, 1, 2);
  floppyLayout->addWidget(identifierButton, 2, 0);
  floppyLayout->addWidget(identifier, 2, 1, 1, 2);
  floppyLayout->setColumnStretch(1, 1);
  floppyLayout->setColumnStretch(2, 1);

  // Making and formatting blocks.
  auto* makeGroup = Named(new QGroupBox(CaptionOf(kEnhancedMakeGroup), content), kEnhancedMakeGroup);
  auto* typeLabel = Named(new QLabel(CaptionOf(kEnhancedTypeLabel), makeGroup), kEnhancedTypeLabel);
  QComboBox* typeList = DropDown(makeGroup, kEnhancedTypeList, true);
  auto* countLabel = Named(new QLabel(CaptionOf(kEnhancedCountLabel), makeGroup), kEnhancedCountLabel);
  auto* count = Named(new QLineEdit(makeGroup), kEnhancedCountField);
  // Digits only, with no limit on their number; an empty text passes too, so the range is not
  // checked here.
  count->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), count));
  count->setFixedWidth(count->fontMetrics().horizontalAdvance('0') * 8);
  auto* bootable = Named(new QCheckBox(CaptionOf(kEnhancedBootable), makeGroup), kEnhancedBootable);
  QComboBox* dosList = DropDown(makeGroup, kEnhancedDosList, false);
  dosList->setMinimumContentsLength(9);
  auto* format = Named(new QPushButton(CaptionOf(kEnhancedFormat), makeGroup), kEnhancedFormat);
  auto* make = Named(new QPushButton(CaptionOf(kEnhancedMake), makeGroup), kEnhancedMake);
  make->setMinimumWidth(make->fontMetrics().horizontalAdvance('x') * 22);
  auto* makeLayout = new QGridLayout(makeGroup);
  // Type and count share a row: the sheet has to fit a small laptop screen.
  makeLayout->addWidget(typeLabel, 0, 0);
  makeLayout->addWidget(typeList, 0, 1);
  makeLayout->addWidget(countLabel, 0, 2);
  makeLayout->addWidget(count, 0, 3, Qt::AlignLeft);
  makeLayout->addWidget(bootable, 1, 0);
  makeLayout->addWidget(dosList, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(format);
  buttons->addWidget(make);
  makeLayout->addLayout(buttons, 2, 0, 1, 4);
  makeLayout->setColumnStretch(1, 1);

  // What is going on.
  auto* infoGroup = Named(new QGroupBox(CaptionOf(kEnhancedInfoGroup), content), kEnhancedInfoGroup);
  auto* status = Named(new QLabel(CaptionOf(kEnhancedStatus), infoGroup), kEnhancedStatus);
  status->setWordWrap(true);
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status->setMinimumHeight(status->fontMetrics().lineSpacing() * 5 + 6);
  status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The row keeps its height while the lamps are hidden, so the page does not jump.
  auto* lampRow = new QWidget(infoGroup);
  // Lamps are 16 pixels high, so they fit with two to spare.
  lampRow->setFixedHeight(18);
  auto* lamps = new QHBoxLayout(lampRow);
  lamps->setContentsMargins(0, 0, 0, 0);
  lamps->setSpacing(4);
  for (int i = 0; i < kLampCount; ++i) {
    auto* lamp = Named(new LampWidget(lampRow), kFirstLampControl + i);
    // Hidden until ShowLamps(true).
    lamp->hide();
    lamps->addWidget(lamp);
  }
  lamps->addStretch();
  auto* infoLayout = new QVBoxLayout(infoGroup);
  infoLayout->addWidget(status, 1);
  infoLayout->addWidget(lampRow);

  auto* layout = new QVBoxLayout(content);
  layout->addWidget(diskGroup, 1);
  layout->addWidget(floppyGroup);
  layout->addWidget(makeGroup);
  layout->addWidget(infoGroup);
  for (QGroupBox* group : {diskGroup, floppyGroup, makeGroup, infoGroup}) {
    // Spare height goes to the disk group; the others stay at the height their contents ask for.
    group->setSizePolicy(QSizePolicy::Preferred, group == diskGroup ? QSizePolicy::Expanding : QSizePolicy::Fixed);
  }

  auto page = std::make_unique<HostedPage>(content, std::make_unique<QtPageView>(content, &host.Relay()));
  auto* controls = new QtEnhancedControls(content, page->View());
  auto logic = std::make_unique<EnhancedLogic>(host, *controls);
  // The presenter is a member of the logic object on the heap, so this pointer stays good when the
  // unique_ptr is moved into the page below.
  EnhancedPage* enhanced = &logic->Page();
  PageEvents* events = page->Events();
  // These connections have the events object as their context. The page destroys it before the
  // logic, so no handler runs with a dangling presenter pointer.
  QObject::connect(events, &PageEvents::LampTick, events, [enhanced] { enhanced->LampTick(); });
  QObject::connect(events, &PageEvents::DeviceChanged, events,
                   [enhanced](DeviceChange change) { enhanced->DeviceChanged(change); });
  QObject::connect(events, &PageEvents::SelectionChanged, events,
                   [enhanced](int control) { enhanced->SelectionChanged(control); });
  QObject::connect(events, &PageEvents::Clicked, events, [enhanced](int control) { enhanced->Clicked(control); });
  // The tick handler is a plain function held by the controls, which last longer than the events
  // object, and Qt does not cut it. The QPointer turns a late tick into nothing.
  controls->OnLampTick([events = QPointer<PageEvents>(events)] {
    if (events) emit events->LampTick();
  });
  ReportUserSelections(*page, kEnhancedDiskList);
  // The clicked signal does not fire when the page sets a check box itself, so SetChecked does not
  // come back as a click.
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{serviceBox, previous, next, goTo,
                                                                          identifierButton, bootable, format, make}) {
    const int control = button->objectName().toInt();
    QObject::connect(button, &QAbstractButton::clicked, events, [events, control] { emit events->Clicked(control); });
  }
  // Only the user's choices: the page's own selections in the lists are not reported.
  for (QComboBox* list : {blockList, typeList}) {
    // The DOS list is not connected: choosing there raises no event.
    const int control = list->objectName().toInt();
    QObject::connect(list, &QComboBox::activated, events,
                     [events, control] { emit events->SelectionChanged(control); });
  }
  // The page forwards its calls to the logic without testing for null, so the logic has to be in
  // place before the page is handed out.
  page->SetLogic(std::move(logic));
  return page;
}

}  // namespace quorvex::gui

/*
 * Lets page logic reach its widgets by control number and carries list selections and device
 * changes back to it. Lookups go through Held, which finds a widget by object name and remembers
 * it by type in a QPointer, so a destroyed widget reads as null. When a control is missing,
 * setters do nothing and getters return empty text, false or -1. QtDriveList raises ours_ around
 * its own changes, so that only the user's selections reach the handler. Connections whose
 * handlers capture this are cut in the destructors, as the widgets may live longer.
 */
#include "gui/qt/qt_page_view.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QMouseEvent>

#include "gui/qt/device_relay.h"
#include "gui/qt/message_box.h"
#include "gui/qt/qt_text.h"

namespace quorvex::gui {

// Takes the mouse presses of a drive list's viewport: the item view would clear the
// selection on a press beside the entries (or on a control-click of the selected one) and
// says nothing on a press of the entry already selected.
class DriveListClicks final : public QObject {
 public:
  DriveListClicks(QListWidget* list, QtDriveList& owner) : QObject(list), list_(list), owner_(owner) {
    // Mouse events of an item view arrive at its viewport, so a filter on the list itself would
    // not see them.
    list->viewport()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A disabled list keeps Qt's own handling and reports nothing.
    if (watched != list_->viewport() || !list_->isEnabled()) return false;
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    list_->setFocus(Qt::MouseFocusReason);
    // Other buttons choose nothing; the second press of a double click was reported as
    // the first one's.
    if (mouse->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonPress) {
      // The position is relative to the viewport, which is what indexAt expects; beside the
      // entries it gives an invalid index.
      const QModelIndex index = list_->indexAt(mouse->position().toPoint());
      if (index.isValid()) owner_.EntryClicked(index.row());
    }
    // True stops the event here, so the view's own selection handling does not run.
    return true;
  }

 private:
  QListWidget* list_;
  QtDriveList& owner_;
};

QtDriveList::QtDriveList(QListWidget* list) : list_(list) {
  if (list == nullptr) return;
  selectionChanged_ = QObject::connect(list, &QListWidget::itemSelectionChanged, list, [this] {
    if (!ours_ && onUserSelection_) onUserSelection_();
  });
  clicks_ = new DriveListClicks(list, *this);
}

QtDriveList::~QtDriveList() {
  // The handler captures this but has the list as its context, so it would otherwise stay
  // connected after this object is gone.
  QObject::disconnect(selectionChanged_);
  // The filter is a child of the list. If the list was destroyed first, the filter went with it
  // and this deletes null.
  delete clicks_.data();
}

// The selection signal is silenced and the handler called by hand, so a click reports exactly once
// whether or not the entry was already selected. ours_ is lowered before the call, so the handler
// may change the list itself.
void QtDriveList::EntryClicked(int row) {
  ours_ = true;
  list_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  ours_ = false;
  if (onUserSelection_) onUserSelection_();
}

void QtDriveList::ClearEntries() {
  if (!list_) return;
  // Clearing a list with a selected entry can emit the selection signal, which must not pass for
  // the user's doing.
  ours_ = true;
  list_->clear();
  ours_ = false;
}

void QtDriveList::AddEntry(std::string_view text) {
  if (!list_) return;
  ours_ = true;
  list_->addItem(FromText(text));
  ours_ = false;
}

// An index outside the list, such as -1 or 3 in a list of three, removes the selection and the
// current row.
void QtDriveList::SelectEntry(int index) {
  if (!list_) return;
  ours_ = true;
  if (index >= 0 && index < list_->count()) {
    list_->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  } else {
    list_->clearSelection();
    list_->setCurrentRow(-1);
  }
  ours_ = false;
}

// Reads the selection rather than the current row, as an entry can be current without being
// selected.
int QtDriveList::SelectedEntry() {
  if (!list_) return -1;
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  return selected.isEmpty() ? -1 : list_->row(selected.first());
}

void QtDriveList::FocusList() {
  if (list_) list_->setFocus();
}

QtPageView::QtPageView(QWidget* page, DeviceEventRelay* relay) : page_(page), relay_(relay) {}

QtPageView::~QtPageView() { QObject::disconnect(deviceConnection_); }

QtPageView::HeldControl QtPageView::Hold(QWidget* widget) {
  // The most specific class first: a QComboBox is no button, but a check box is one.
  if (widget == nullptr) return std::monostate{};
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return QPointer<QLineEdit>(edit);
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return QPointer<QComboBox>(combo);
  if (auto* list = qobject_cast<QListWidget*>(widget)) return QPointer<QListWidget>(list);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return QPointer<QAbstractButton>(button);
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return QPointer<QGroupBox>(group);
  if (auto* label = qobject_cast<QLabel*>(widget)) return QPointer<QLabel>(label);
  return QPointer<QWidget>(widget);
}

// Finds a control in the cache or, failing that, among the page's descendants, and stores the
// result either way.
const QtPageView::HeldControl& QtPageView::Held(int control) const {
  auto found = controls_.find(control);
  // Looked up again once a held widget has gone (a page may make a control anew).
  const bool gone = found != controls_.end() &&
                    std::visit([](const auto& held) {
                      if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
                        // A number that was not found counts as gone, so it is searched for again
                        // on each call and a control made later is still found.
                        return true;
                      } else {
                        return held.isNull();
                      }
                    }, found->second);
  if (found == controls_.end() || gone) {
    // The object name must be the number in decimal, so control 1005 is looked up as "1005".
    QWidget* widget = page_ ? page_->findChild<QWidget*>(QString::number(control)) : nullptr;
    found = controls_.insert_or_assign(control, Hold(widget)).first;
  }
  return found->second;
}

QWidget* QtPageView::Control(int control) const {
  return std::visit(
      [](const auto& held) -> QWidget* {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
          return nullptr;
        } else {
          return held.data();
        }
      },
      Held(control));
}

// The text goes wherever the class shows it: a caption, a title or an edit field. A combo box that
// is not editable is left alone, since its text comes from its entries.
void QtPageView::SetText(int control, std::string_view text) {
  const QString value = FromText(text);
  if (auto* label = As<QLabel>(control)) {
    label->setText(value);
  } else if (auto* group = As<QGroupBox>(control)) {
    group->setTitle(value);
  } else if (auto* button = As<QAbstractButton>(control)) {
    button->setText(value);
  } else if (auto* edit = As<QLineEdit>(control)) {
    // setText does not emit textEdited, so handlers for typing do not run for text set here.
    edit->setText(value);
  } else if (auto* combo = As<QComboBox>(control); combo != nullptr && combo->isEditable()) {
    combo->setEditText(value);
  }
}

std::string QtPageView::GetText(int control) {
  if (auto* edit = As<QLineEdit>(control)) return ToText(edit->text());
  if (auto* combo = As<QComboBox>(control)) return ToText(combo->currentText());
  if (auto* label = As<QLabel>(control)) return ToText(label->text());
  if (auto* group = As<QGroupBox>(control)) return ToText(group->title());
  if (auto* button = As<QAbstractButton>(control)) return ToText(button->text());
  return {};
}

void QtPageView::SetEnabled(int control, bool enabled) {
  if (QWidget* widget = Control(control)) widget->setEnabled(enabled);
}

bool QtPageView::IsEnabled(int control) {
  QWidget* widget = Control(control);
  return widget != nullptr && widget->isEnabled();
}

void QtPageView::SetChecked(int control, bool checked) {
  if (auto* button = As<QAbstractButton>(control)) button->setChecked(checked);
}

bool QtPageView::IsChecked(int control) {
  auto* button = As<QAbstractButton>(control);
  return button != nullptr && button->isChecked();
}

void QtPageView::AddChoice(int control, std::string_view text) {
  auto* combo = As<QComboBox>(control);
  if (combo == nullptr) return;
  QString entry = FromText(text);
  if (combo->property(kCapitalsProperty).toBool()) entry = entry.toUpper();
  if (!combo->property(kSortedProperty).toBool()) {
    combo->addItem(entry);
    return;
  }
  // Skips entries that sort before or equal to the new one, ignoring case: "b" added to "A", "C"
  // goes in at 1. A duplicate is kept and lands after its equal.
  int at = 0;
  while (at < combo->count() && QString::compare(combo->itemText(at), entry, Qt::CaseInsensitive) <= 0) ++at;
  combo->insertItem(at, entry);
}

void QtPageView::SelectChoice(int control, int index) {
  auto* combo = As<QComboBox>(control);
  if (combo == nullptr) return;
  // An index out of range becomes -1, which leaves the box with no current entry.
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

int QtPageView::SelectedChoice(int control) {
  auto* combo = As<QComboBox>(control);
  if (combo == nullptr) return -1;
  const int index = combo->currentIndex();
  // Typed text that is not the entry's own leaves an editable list without a choice.
  if (index < 0 || (combo->isEditable() && combo->itemText(index) != combo->currentText())) return -1;
  return index;
}

void QtPageView::LimitText(int control, int characters) {
  // The limit counts UTF-16 units, and text already longer is cut to it.
  if (auto* edit = As<QLineEdit>(control)) edit->setMaxLength(characters);
}

// The wrapper is made on first use and kept, so its handler and ours_ survive between calls. A
// control that is no list gets a wrapper around null, whose methods then do nothing.
QtDriveList& QtPageView::List(int control) {
  auto& list = lists_[control];
  if (!list) list = std::make_unique<QtDriveList>(As<QListWidget>(control));
  return *list;
}

DriveListView& QtPageView::DriveList(int control) { return List(control); }

void QtPageView::RegisterDeviceNotifications() {
  if (relay_ == nullptr || !page_) return;
  // Dropping the earlier connection first means that registering twice still delivers each change
  // once.
  QObject::disconnect(deviceConnection_);
  // The page's widget is the context: the connection goes with it, or with this view.
  deviceConnection_ = QObject::connect(relay_, &DeviceEventRelay::DeviceChanged, page_, [this](DeviceChange change) {
    if (onDeviceChange_) onDeviceChange_(change);
  });
}

void QtPageView::UnregisterDeviceNotifications() { QObject::disconnect(deviceConnection_); }

MessageAnswer QtPageView::ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                                      MessageButtons buttons) {
  // Without a page there is no box, and the answer is Cancel whatever buttons were asked for.
  if (!page_) return MessageAnswer::Cancel;
  return ShowMessageBox(page_, text, title, icon, buttons);
}

void QtPageView::PostToPage(std::function<void()> call) {
  // Dropped when the page has gone; pages never go while their worker runs.
  if (page_) QMetaObject::invokeMethod(page_, std::move(call), Qt::QueuedConnection);
}

}  // namespace quorvex::gui

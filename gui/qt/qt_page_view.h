// A page's controls on Qt widgets: each control is the child widget whose object name is
// its identifier, and what a call means follows the kind of widget.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <variant>

#include "app/page_view.h"
#include "discovery/drive_list.h"

class QAbstractButton;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace quorvex::gui {

class DeviceEventRelay;

// A choice list whose entries are shown in capitals.
inline constexpr const char* kCapitalsProperty = "quorvexCapitals";
// A choice list that keeps its entries sorted.
inline constexpr const char* kSortedProperty = "quorvexSorted";

class DriveListClicks;

// The drive list on a list widget. Only the user's own selection changes are reported:
// the page's selections are its own doing. Mouse clicks work as in a classic list box: a
// click on the empty part of the list keeps the selection, and a click on an entry selects
// it and is reported even when that entry was selected already (so a list of one disk can
// be chosen).
class QtDriveList final : public DriveListView {
 public:
  explicit QtDriveList(QListWidget* list);
  ~QtDriveList() override;
  QtDriveList(const QtDriveList&) = delete;
  QtDriveList& operator=(const QtDriveList&) = delete;
  void ClearEntries() override;
  void AddEntry(std::string_view text) override;
  void SelectEntry(int index) override;
  int SelectedEntry() override;
  void FocusList() override;
  void SetServiceChecked(bool) override {}

  void OnUserSelection(std::function<void()> handler) { onUserSelection_ = std::move(handler); }

 private:
  friend class DriveListClicks;
  void EntryClicked(int row);

  QPointer<QListWidget> list_;
  QPointer<DriveListClicks> clicks_;
  QMetaObject::Connection selectionChanged_;
  bool ours_ = false;
  std::function<void()> onUserSelection_;
};

class QtPageView final : public PageView {
 public:
  QtPageView(QWidget* page, DeviceEventRelay* relay);
  ~QtPageView() override;

  void SetText(int control, std::string_view text) override;
  std::string GetText(int control) override;
  void SetEnabled(int control, bool enabled) override;
  bool IsEnabled(int control) override;
  void SetChecked(int control, bool checked) override;
  bool IsChecked(int control) override;
  void AddChoice(int control, std::string_view text) override;
  void SelectChoice(int control, int index) override;
  int SelectedChoice(int control) override;
  void LimitText(int control, int characters) override;
  DriveListView& DriveList(int control) override;
  void RegisterDeviceNotifications() override;
  void UnregisterDeviceNotifications() override;
  MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                            MessageButtons buttons) override;
  void PostToPage(std::function<void()> call) override;

  // Who hears of the page's device notifications while it is registered.
  void OnDeviceChange(std::function<void(DeviceChange)> handler) { onDeviceChange_ = std::move(handler); }
  QtDriveList& List(int control);
  QWidget* Control(int control) const;

 private:
  // A control as the view holds it, by the one widget class its operations need: found by
  // its identifier (the widget's object name) once, and forgotten by Qt when it goes.
  using HeldControl = std::variant<std::monostate, QPointer<QLineEdit>, QPointer<QComboBox>, QPointer<QListWidget>,
                                   QPointer<QAbstractButton>, QPointer<QGroupBox>, QPointer<QLabel>, QPointer<QWidget>>;
  static HeldControl Hold(QWidget* widget);
  const HeldControl& Held(int control) const;
  template <class Widget>
  Widget* As(int control) const {
    const auto* held = std::get_if<QPointer<Widget>>(&Held(control));
    return held != nullptr ? held->data() : nullptr;
  }

  QPointer<QWidget> page_;
  DeviceEventRelay* relay_;
  QMetaObject::Connection deviceConnection_;
  std::function<void(DeviceChange)> onDeviceChange_;
  std::map<int, std::unique_ptr<QtDriveList>> lists_;
  mutable std::map<int, HeldControl> controls_;
};

}  // namespace quorvex::gui

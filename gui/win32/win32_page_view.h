// A page's controls on a Win32 dialog: each control is the dialog item whose identifier the
// page's logic names, and what a call means follows the item's window class and style.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/page_view.h"
#include "discovery/drive_list.h"
#include "gui/win32/device_relay.h"

namespace quorvex::win32 {

// A call posted to the page window; the view runs the oldest one queued.
inline constexpr UINT kRunPostedCall = WM_APP + 1;

MessageAnswer ShowMessageBox(HWND owner, std::string_view text, std::string_view title, MessageIcon icon,
                             MessageButtons buttons);

// The drive list on a list box. A list box tells its parent of the user's own selections
// only (LBN_SELCHANGE), never of the page's LB_SETCURSEL.
class Win32DriveList final : public DriveListView {
 public:
  explicit Win32DriveList(HWND list) : list_(list) {}
  void ClearEntries() override;
  void AddEntry(std::string_view text) override;
  void SelectEntry(int index) override;
  int SelectedEntry() override;
  void FocusList() override;
  void SetServiceChecked(bool) override {}

 private:
  HWND list_;
  int widest_ = 0;  // pixels: how far the list scrolls sideways
};

class Win32PageView : public PageView {
 public:
  // `page` is the page's dialog window; `relay` may be null.
  Win32PageView(HWND page, DeviceRelay* relay);
  ~Win32PageView() override;
  Win32PageView(const Win32PageView&) = delete;
  Win32PageView& operator=(const Win32PageView&) = delete;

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

  HWND Page() const { return page_; }
  HWND Control(int control) const { return ::GetDlgItem(page_, control); }
  // Whether the page hears of device changes now.
  bool Listening() const { return listening_; }
  // On kRunPostedCall: runs the oldest posted call.
  void RunPostedCall();

 private:
  HWND page_;
  DeviceRelay* relay_;
  HDEVNOTIFY notification_ = nullptr;
  bool listening_ = false;
  std::map<int, std::unique_ptr<Win32DriveList>> lists_;
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace quorvex::win32

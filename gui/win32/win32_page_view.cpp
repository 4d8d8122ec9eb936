/*
 * Turns the page logic's calls on numbered controls into window messages, first classifying each
 * control by window class and style so that calls which do not suit it are ignored. Drive lists
 * are wrapped on first use and kept for the view's lifetime. The view also subscribes the page
 * window to device changes, and the destructor ends that subscription. Work for the page's thread
 * goes through a locked queue: PostToPage adds a call and posts a message, and RunPostedCall takes
 * one call off for each message handled.
 */
#include "gui/win32/win32_page_view.h"

#include <dbt.h>

#include <algorithm>
#include <string>

#include "gui/win32/win32_text.h"

namespace quorvex::win32 {
namespace {

// GUID_DEVINTERFACE_VOLUME, {53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}.
constexpr GUID kVolumeInterface{0x53f5630d, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// None stands for a control that is not on the dialog, which lets callers deal with a missing item
// and an unsuitable one in the same test.
enum class Kind { None, PushButton, CheckButton, RadioButton, GroupBox, Static, Edit, ComboBox, ListBox, Other };

Kind KindOf(HWND control) {
  if (control == nullptr) return Kind::None;
  wchar_t name[32] = {};
  ::GetClassNameW(control, name, 32);
  const std::wstring_view cls(name);
  const LONG style = ::GetWindowLongW(control, GWL_STYLE);
  if (cls == L"Button") {
    // The button's type sits in the low style bits, so the mask is needed before comparing. Types
    // not listed, owner-drawn ones included, count as push buttons.
    switch (style & BS_TYPEMASK) {
      case BS_GROUPBOX:
        return Kind::GroupBox;
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
        return Kind::CheckButton;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        return Kind::RadioButton;
      default:
        return Kind::PushButton;
    }
  }
  if (cls == L"Static") return Kind::Static;
  if (cls == L"Edit") return Kind::Edit;
  if (cls == L"ComboBox") return Kind::ComboBox;
  if (cls == L"ListBox") return Kind::ListBox;
  return Kind::Other;
}

// The low two bits hold the combo box type as a number, not as separate flags: simple is 1,
// drop-down 2 and drop-down list 3. Only the last has no edit field.
bool Editable(HWND combo) { return (::GetWindowLongW(combo, GWL_STYLE) & 0x3) != CBS_DROPDOWNLIST; }

std::wstring WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(window, text.data(), length + 1);
  // The length asked for beforehand may be larger than the text really is, so the count actually
  // copied decides the final size.
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

// An index the list does not have gives an empty string.
std::wstring ComboEntry(HWND combo, int index) {
  const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

// An icon that is neither information nor warning shows as an error. Callers of any box with more
// than an OK button must be ready for Cancel, even with YesNo, because a box that could not be
// shown also answers that way.
MessageAnswer ShowMessageBox(HWND owner, std::string_view text, std::string_view title, MessageIcon icon,
                             MessageButtons buttons) {
  UINT flags = icon == MessageIcon::Information ? MB_ICONINFORMATION
               : icon == MessageIcon::Warning   ? MB_ICONWARNING
                                                : MB_ICONERROR;
  switch (buttons) {
    case MessageButtons::Ok:
      flags |= MB_OK;
      break;
    case MessageButtons::OkCancel:
      flags |= MB_OKCANCEL;
      break;
    case MessageButtons::RetryCancel:
      flags |= MB_RETRYCANCEL;
      break;
    case MessageButtons::YesNo:
      flags |= MB_YESNO;
      break;
  }
  switch (::MessageBoxW(owner, WidenLines(text).c_str(), Widen(title).c_str(), flags)) {
    case IDOK:
      return MessageAnswer::Ok;
    case IDRETRY:
      return MessageAnswer::Retry;
    case IDYES:
      return MessageAnswer::Yes;
    case IDNO:
      return MessageAnswer::No;
    default:
      // Cancel, or the box could not be shown: the way out.
      return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
  }
}

void Win32DriveList::ClearEntries() {
  ::SendMessageW(list_, LB_RESETCONTENT, 0, 0);
  // The widest entry went with the content; keeping its width would leave the emptied list
  // scrolling too far.
  widest_ = 0;
  ::SendMessageW(list_, LB_SETHORIZONTALEXTENT, 0, 0);
}

void Win32DriveList::AddEntry(std::string_view text) {
  const std::wstring entry = Widen(text);
  ::SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
  // A long entry scrolls sideways rather than being cut off.
  if (HDC dc = ::GetDC(list_)) {
    // A DC from GetDC does not carry the control's font, so the list's own font is selected to
    // measure the width it will really draw.
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(list_, WM_GETFONT, 0, 0)));
    SIZE size{};
    // The extent only grows, with 8 pixels to spare. If the widest so far is 250, a text of 292
    // pixels raises it to 300, and a later one of 280 needs 288 and changes nothing.
    if (::GetTextExtentPoint32W(dc, entry.c_str(), static_cast<int>(entry.size()), &size) && size.cx + 8 > widest_) {
      widest_ = size.cx + 8;
      ::SendMessageW(list_, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest_), 0);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(list_, dc);
  }
}

// An index outside the list clears the selection rather than leaving the old one in place.
void Win32DriveList::SelectEntry(int index) {
  const auto count = static_cast<int>(::SendMessageW(list_, LB_GETCOUNT, 0, 0));
  ::SendMessageW(list_, LB_SETCURSEL,
                 index >= 0 && index < count ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1), 0);
}

int Win32DriveList::SelectedEntry() {
  const LRESULT selected = ::SendMessageW(list_, LB_GETCURSEL, 0, 0);
  return selected == LB_ERR ? -1 : static_cast<int>(selected);
}

void Win32DriveList::FocusList() {
  // A page refreshed while another is shown keeps its hands off the keyboard focus.
  if (::IsWindowVisible(list_)) ::SetFocus(list_);
}

Win32PageView::Win32PageView(HWND page, DeviceRelay* relay) : page_(page), relay_(relay) {}

// The relay must not be left holding a window whose view is gone. A relay that was passed in
// therefore has to outlive the view while it is listening.
Win32PageView::~Win32PageView() { UnregisterDeviceNotifications(); }

void Win32PageView::SetText(int control, std::string_view text) {
  HWND item = Control(control);
  const Kind kind = KindOf(item);
  if (kind == Kind::None || kind == Kind::ListBox) return;
  // A drop-down list has no edit field to write to; its shown text changes through SelectChoice.
  if (kind == Kind::ComboBox && !Editable(item)) return;
  ::SetWindowTextW(item, WidenLines(text).c_str());
}

std::string Win32PageView::GetText(int control) {
  HWND item = Control(control);
  return item != nullptr ? Narrow(WindowText(item)) : std::string();
}

void Win32PageView::SetEnabled(int control, bool enabled) {
  if (HWND item = Control(control)) ::EnableWindow(item, enabled ? TRUE : FALSE);
}

bool Win32PageView::IsEnabled(int control) {
  HWND item = Control(control);
  return item != nullptr && ::IsWindowEnabled(item) != FALSE;
}

void Win32PageView::SetChecked(int control, bool checked) {
  HWND item = Control(control);
  const Kind kind = KindOf(item);
  if (kind != Kind::CheckButton && kind != Kind::RadioButton) return;
  ::SendMessageW(item, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  // Unchecking a radio button, or changing a check box, leaves the neighbours as they are.
  if (kind != Kind::RadioButton || !checked) return;
  // The group's other radio buttons go off, as a click would do.
  for (HWND other = ::GetNextDlgGroupItem(page_, item, FALSE); other != nullptr && other != item;
       other = ::GetNextDlgGroupItem(page_, other, FALSE)) {
    if (KindOf(other) == Kind::RadioButton) ::SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// The third state of a three-state box counts as not checked.
bool Win32PageView::IsChecked(int control) {
  HWND item = Control(control);
  return item != nullptr && ::SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32PageView::AddChoice(int control, std::string_view text) {
  HWND item = Control(control);
  if (KindOf(item) != Kind::ComboBox) return;
  const std::wstring entry = Widen(text);
  ::SendMessageW(item, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
}

// An index out of range is sent as -1, which removes the selection and also empties an edit field.
void Win32PageView::SelectChoice(int control, int index) {
  HWND item = Control(control);
  if (KindOf(item) != Kind::ComboBox) return;
  const auto count = static_cast<int>(::SendMessageW(item, CB_GETCOUNT, 0, 0));
  ::SendMessageW(item, CB_SETCURSEL, index >= 0 && index < count ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1),
                 0);
}

// Returns -1 for a control that is not a combo box, for no selection, and for typed text that
// differs from the entry: if entry 1 is "64 KB" and the field reads "64", the answer is -1, not 1.
int Win32PageView::SelectedChoice(int control) {
  HWND item = Control(control);
  if (KindOf(item) != Kind::ComboBox) return -1;
  const LRESULT index = ::SendMessageW(item, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return -1;
  // Typed text that is not the entry's own leaves an editable list without a choice.
  if (Editable(item) && WindowText(item) != ComboEntry(item, static_cast<int>(index))) return -1;
  return static_cast<int>(index);
}

// The limit applies to what the user types; text set by the program is not shortened by it.
void Win32PageView::LimitText(int control, int characters) {
  HWND item = Control(control);
  const Kind kind = KindOf(item);
  if (kind == Kind::Edit) ::SendMessageW(item, EM_LIMITTEXT, static_cast<WPARAM>(characters), 0);
  if (kind == Kind::ComboBox) ::SendMessageW(item, CB_LIMITTEXT, static_cast<WPARAM>(characters), 0);
}

DriveListView& Win32PageView::DriveList(int control) {
  // The wrapper is made once per control, since it carries the scroll width from one AddEntry to
  // the next. It sits behind a pointer in the map, so the returned reference stays valid when
  // other lists are added. The window is looked up only on this first call.
  auto& list = lists_[control];
  if (!list) list = std::make_unique<Win32DriveList>(Control(control));
  return *list;
}

void Win32PageView::RegisterDeviceNotifications() {
  // A second registration would overwrite the handle of the first, which could then no longer be
  // released.
  if (listening_) return;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kVolumeInterface;
  // Without a registration the page still hears of the host's own changes.
  notification_ = ::RegisterDeviceNotificationW(page_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (relay_ != nullptr) relay_->Add(page_);
  // Set even when the system registration failed, so that UnregisterDeviceNotifications still
  // takes the page off the relay.
  listening_ = true;
}

void Win32PageView::UnregisterDeviceNotifications() {
  if (!listening_) return;
  if (notification_ != nullptr) ::UnregisterDeviceNotification(notification_);
  notification_ = nullptr;
  if (relay_ != nullptr) relay_->Remove(page_);
  listening_ = false;
}

MessageAnswer Win32PageView::ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                                         MessageButtons buttons) {
  return ShowMessageBox(page_, text, title, icon, buttons);
}

// Can be called from a worker thread: the mutex guards the queue, and PostMessageW returns without
// waiting for the page. The call is queued before the message is posted, so the message finds it
// there. Calls run in the order they were queued.
void Win32PageView::PostToPage(std::function<void()> call) {
  {
    const std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(call));
  }
  // A page window that has gone takes nothing: the call stays queued and goes with the view.
  ::PostMessageW(page_, kRunPostedCall, 0, 0);
}

// The call is moved out under the lock but run after it is released. A call that itself uses
// PostToPage would otherwise wait for a mutex its own thread holds. An empty queue is simply
// ignored.
void Win32PageView::RunPostedCall() {
  std::function<void()> call;
  {
    const std::lock_guard lock(postedMutex_);
    if (posted_.empty()) return;
    call = std::move(posted_.front());
    posted_.pop_front();
  }
  call();
}

}  // namespace quorvex::win32

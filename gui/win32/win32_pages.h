// The sheet's pages on Win32: each page's dialog window with its view and the page's
// toolkit-free logic, and the translation of the dialog's messages (commands, device
// changes, the lamp timer, owner drawing, dropped files) into the logic's events.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/page_view.h"
#include "app/platform_host.h"
#include "app/sheet.h"
#include "disk/clock.h"
#include "gui/win32/device_relay.h"
#include "gui/win32/win32_page_view.h"

namespace quorvex::win32 {

// A page as the sheet holds it once it was first shown. The dialog procedure hands it the
// messages that reach the page's logic.
class PageWindow : public SheetPageLogic {
 public:
  explicit PageWindow(std::unique_ptr<Win32PageView> view) : view_(std::move(view)) {}

  Win32PageView& View() { return *view_; }

  // WM_COMMAND from control `control` with notification `code`.
  virtual void Command(int /*control*/, int /*code*/) {}
  // WM_NOTIFY from a control of the page (not the sheet's own notifications).
  virtual void Notify(const NMHDR& /*header*/) {}
  // Arrivals and complete removals while the page listens.
  virtual void DeviceChanged(DeviceChange /*change*/) {}
  virtual void Timer(UINT_PTR /*timer*/) {}
  // WM_DRAWITEM; false when the item is none of the page's.
  virtual bool DrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }
  virtual void FilesDropped(const std::vector<std::string>& /*paths*/) {}

 protected:
  // The logic and whatever it uses are members of the derived classes, so they go before
  // the view.
  std::unique_ptr<Win32PageView> view_;
};

// What the pages work on.
struct PageServices {
  PlatformHost& host;
  DeviceRelay& relay;
  HINSTANCE instance;
  Clock clock = ReadLocalClock;
};

// The page of `page` (by its dialog template) over its dialog window `window`.
std::unique_ptr<PageWindow> MakePageWindow(const SheetPage& page, HWND window, PageServices& services);

}  // namespace quorvex::win32

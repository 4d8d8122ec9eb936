// The property sheet on Win32: PropertySheetW over the dialog templates of resources/win32,
// its logic the core's SheetPresenter, and the start-up loop's side of it (each showing a
// fresh, modal sheet).
#pragma once

#include <windows.h>

#include <functional>

#include "app/platform_host.h"
#include "app/sheet.h"
#include "disk/clock.h"
#include "gui/win32/device_relay.h"

namespace quorvex::win32 {

// PSH_PROPSHEETPAGE | PSH_USEHICON | PSH_NOAPPLYNOW | PSH_USECALLBACK | PSH_HASHELP.
inline constexpr DWORD kSheetFlags = 0x38A;

// The window of the sheet now shown; null between sheets.
HWND SheetWindow();

class Win32SheetHost final : public SheetHost {
 public:
  // The referenced objects outlive the host.
  Win32SheetHost(HINSTANCE instance, PlatformHost& host, DeviceRelay& relay, Clock clock = ReadLocalClock)
      : instance_(instance), host_(host), relay_(relay), clock_(std::move(clock)) {}

  // PropertySheetW, modal, with no parent; false when the sheet could not be made.
  bool ShowSheet() override;

 private:
  HINSTANCE instance_;
  PlatformHost& host_;
  DeviceRelay& relay_;
  Clock clock_;
};

}  // namespace quorvex::win32

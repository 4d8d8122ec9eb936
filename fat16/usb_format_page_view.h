// What the format worker shows or tells the USB-disk-format page. The page implements it
// with its toolkit; the worker knows nothing else of the page.
#pragma once

#include <string_view>

#include "app/message_box.h"

namespace quorvex {


class UsbFormatPageView {
 public:
  virtual ~UsbFormatPageView() = default;

  virtual void SetStatusLine(std::string_view text) = 0;
  // A box owned by the page, with an OK button only: it tells, and the worker goes on
  // without waiting for it (the page shows it on its own thread, in turn).
  virtual void ShowMessageBox(std::string_view text, std::string_view title, MessageIcon icon,
                              MessageButtons buttons) = 0;
  // Refills the page's drive list from a fresh enumeration.
  virtual void RefreshDriveList() = 0;
  // The worker's last act: the page may now read the format-success flag.
  virtual void FormatFinished() = 0;
};

}  // namespace quorvex

// The USB-disk-format page: one FAT16 (or FAT12) volume over a whole USB disk. The page's
// logic, apart from any toolkit: it works its controls through a PageView and runs
// FormatUsbDisk on a worker thread of its own, whose end reaches the page as calls posted
// to the page's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/job_runner.h"
#include "app/page_view.h"
#include "app/texts.h"
#include "discovery/disk_source.h"
#include "discovery/drive_list_page.h"
#include "discovery/drive_record.h"
#include "disk/clock.h"
#include "fat16/fat16_layout.h"
#include "fat16/usb_format_page_view.h"
#include "filter/filter_service.h"

namespace quorvex {

// Control identifiers. The last six form the DOS-bootable group, which the page keeps
// hidden; its logic runs all the same.
inline constexpr int kUsbFormatPageTemplate = 129;
inline constexpr int kUsbFrame = 1008;          // group box around all but the status line
inline constexpr int kUsbDiskLabel = 1006;
inline constexpr int kUsbDiskList = 1004;
inline constexpr int kUsbOptionGroup = 1000;
inline constexpr int kUsbFatCountLabel = 1019;
inline constexpr int kUsbFatCountList = 1021;   // "1", "2"
inline constexpr int kUsbClusterLabel = 1013;
inline constexpr int kUsbClusterList = 1017;    // entry k: 2^k sectors per cluster
inline constexpr int kUsbVolumeLabelLabel = 1001;
inline constexpr int kUsbVolumeLabelField = 1003;
inline constexpr int kUsbRootLabel = 1012;
inline constexpr int kUsbRootField = 1010;      // digits only
inline constexpr int kUsbFillBox = 1007;
inline constexpr int kUsbFillField = 1022;      // capitals, 2 characters
inline constexpr int kUsbStart = 1002;
inline constexpr int kUsbStatus = 1009;
inline constexpr int kUsbBootable = 1062;
inline constexpr int kUsbDosVersionList = 1067; // "6.22", "7.1"
inline constexpr int kUsbBootModeLabel = 1066;
inline constexpr int kUsbBootModeList = 1065;   // FDD, HDD, ZIP
inline constexpr int kUsbMbrSizeLabel = -1;     // a label without an identifier of its own
inline constexpr int kUsbMbrSizeList = 1069;    // "32", "63"

inline constexpr int kVolumeLabelFieldLimit = 11;
inline constexpr int kFillFieldLimit = 2;

// A field read as an unsigned decimal number: blanks around it are allowed; an empty
// field, other characters or a value beyond 32 bits give 0.
std::uint32_t ReadUnsignedField(std::string_view text);
// The same, but nothing for a value beyond 32 bits or other characters than digits (an
// empty field is 0), so that a number that cannot be meant is refused, not taken as 0.
std::optional<std::uint32_t> ParseUnsignedField(std::string_view text);

// Why the options the controls hold cannot make a volume, before any disk is opened: a
// root-entry count of 0, above 512 or beyond 32 bits, or (with the data-area box ticked) a
// fill field that is not one hexadecimal byte. Nothing when they can.
std::optional<std::string> RefuseUsbFormatFields(PageView& view);

// The options the controls give, as a format takes them when it starts. The fill field is
// hexadecimal, as its caption says ("E5" is 0xE5); an empty or unreadable one gives 0.
UsbFormatOptions ReadUsbFormatOptions(PageView& view);

class UsbFormatPage final : public DriveListPage {
 public:
  // The referenced objects outlive the page.
  UsbFormatPage(PageView& view, DiskSource& source, FilterService& filter, Clock clock = ReadLocalClock);
  // Waits for a running worker; the sheet does not close while one runs.
  ~UsbFormatPage() override;
  UsbFormatPage(const UsbFormatPage&) = delete;
  UsbFormatPage& operator=(const UsbFormatPage&) = delete;

  void Initialise() override;
  bool JobRunning() const override { return jobRunning_; }

  // A click on a button or check box.
  void Clicked(int control);
  // The user chose another entry of the drive list or of the boot-mode list.
  void SelectionChanged(int control);
  // A control received the keyboard focus.
  void FocusReceived(int control);

 private:
  // The format's side of the page: every call becomes an event posted to the page's
  // thread, message boxes too; the worker never waits for the page.
  class WorkerChannel final : public UsbFormatPageView {
   public:
    explicit WorkerChannel(UsbFormatPage& page) : page_(page) {}
    void SetStatusLine(std::string_view text) override;
    void ShowMessageBox(std::string_view text, std::string_view title, MessageIcon icon,
                        MessageButtons buttons) override;
    void RefreshDriveList() override;
    void FormatFinished() override;

   private:
    UsbFormatPage& page_;
  };

  std::optional<std::size_t> SelectedRecord();
  void Start();
  void ShowError(std::string_view text);
  void FormatFinished();

  FilterService& filter_;
  Clock clock_;
  WorkerChannel channel_{*this};
  // Written by the worker before it posts its end, read after that has arrived.
  bool formatSucceeded_ = false;
  std::string formattedSummary_;    // the disk being formatted, when none is selected at the end
  std::string formattedDriveName_;
  // From the start of the worker until its end has been handled.
  bool jobRunning_ = false;
  // Last member: a running worker is joined before anything it uses goes away.
  PageJobs worker_{nullptr};
};

}  // namespace quorvex

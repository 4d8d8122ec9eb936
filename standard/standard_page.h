// The standard-edition page: one floppy over a whole USB disk. The page's logic, apart from
// any toolkit: it works its controls through a PageView and writes on a worker thread of
// its own, whose end reaches the page as a call posted to the page's thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/job_runner.h"
#include "app/page_view.h"
#include "app/texts.h"
#include "discovery/disk_source.h"
#include "discovery/drive_list_page.h"
#include "discovery/drive_record.h"
#include "disk/clock.h"
#include "disk/sector_device.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"
#include "filter/filter_service.h"

namespace quorvex {

// Control identifiers, top to bottom.
inline constexpr int kStandardPageTemplate = 130;
inline constexpr int kStandardFrame = 1014;        // group box around all but the status line
inline constexpr int kStandardDiskLabel = 1011;
inline constexpr int kStandardDiskList = 1037;
inline constexpr int kStandardTypeGroup = 1036;
inline constexpr int kStandard720K = 1034;         // first radio button of the group
inline constexpr int kStandard1200K = 1038;
inline constexpr int kStandard1440K = 1035;
inline constexpr int kStandardBootable = 1063;     // check box
inline constexpr int kStandardDosList = 1070;      // editable, sorted list of DOS versions
inline constexpr int kStandardStart = 1032;        // default push button
inline constexpr int kStandardStatus = 1033;       // status line

// What the controls ask the worker to write.
struct FloppyChoice {
  FloppyType format = FloppyType::Size1440K;
  bool bootable = false;
  std::optional<DosVersion> dosVersion;  // only for a bootable floppy
};

// The checked radio button (1.44M first, then 1.2M, then 720K) and the boot choice.
// Nothing when no radio button is checked, or the box is ticked and no DOS version is
// chosen: then no writer runs and the format fails.
std::optional<FloppyChoice> ReadFloppyChoice(PageView& view);

class StandardPage final : public DriveListPage {
 public:
  // The referenced objects outlive the page. `filter` restarts disks and clears them of
  // mounts; it is called from the worker too.
  StandardPage(PageView& view, DiskSource& source, FilterService& filter, Clock clock = ReadLocalClock);
  // Waits for a running worker; the sheet does not close while one runs.
  ~StandardPage() override;
  StandardPage(const StandardPage&) = delete;
  StandardPage& operator=(const StandardPage&) = delete;

  void Initialise() override;
  bool JobRunning() const override { return jobRunning_; }

  // A click on a radio button, the boot box or the Start button.
  void Clicked(int control);
  // The user chose another entry of the drive list.
  void SelectionChanged(int control);

 private:
  struct FloppyJob {
    std::optional<FloppyChoice> choice;
    std::string driveName;  // the volume restarted afterwards
    Clock clock;
  };

  void Start();
  void ShowError(TextId text);
  // Worker thread: writes, closes (flushing), restarts, then posts FormatFinished.
  void RunFormat(FloppyJob job, SectorDevice device);
  // Page thread, posted by the worker as its last act.
  void FormatFinished();

  FilterService& filter_;
  Clock clock_;
  // Written by the worker before it posts FormatFinished, read after that has arrived.
  std::atomic<int> formatDone_{0};
  std::string formattedSummary_;  // names the disk in the messages when none is selected
  // From the start of the worker until its end has been handled.
  bool jobRunning_ = false;
  // Last member: a running worker is joined before anything it uses goes away.
  PageJobs worker_{nullptr};
};

}  // namespace quorvex

// The block service switch: making a host serve a disk one floppy block at a time (or
// stop), checking that the host can, restarting a disk so that the system sees what is
// on it now, and clearing a disk of mounts before raw writes.
//
// A host implements it (platform/linux/linux_filter_service.h); hosts without a block
// service use NoFilterService.
#pragma once

#include <string_view>

#include "discovery/drive_record.h"
#include "disk/system_status.h"

namespace quorvex {

enum class FilterChange { Attach, Detach };

// What ChangeBlockFilter did. The numbers are the switch's own codes, which traces and
// messages quote, so they stay fixed.
enum class [[nodiscard]] FilterChangeResult : int {
  Done = 0,          // changed, and in force now
  NoSuchDisk = 1,    // no disk by that name
  AttachFailed = 2,
  DetachFailed = 3,
  Later = 4,         // changed, in force once the disk is released
};
inline constexpr FilterChangeResult kFilterChangeDone = FilterChangeResult::Done;
inline constexpr FilterChangeResult kFilterNoSuchDisk = FilterChangeResult::NoSuchDisk;
inline constexpr FilterChangeResult kFilterAttachFailed = FilterChangeResult::AttachFailed;
inline constexpr FilterChangeResult kFilterDetachFailed = FilterChangeResult::DetachFailed;
inline constexpr FilterChangeResult kFilterChangeLater = FilterChangeResult::Later;

// The code as traces and messages give it.
constexpr int CodeOf(FilterChangeResult result) { return static_cast<int>(result); }

class FilterService {
 public:
  virtual ~FilterService() = default;

  // 1 when the host has what serving blocks needs, 0 otherwise (the page then tells the
  // user the service cannot start).
  [[nodiscard]] virtual bool InstallFilterService() = 0;

  // Switches the block service of the disk named by `deviceObjectName` on or off and
  // stores the service's presence on `record`'s disk in its filterPresent.
  virtual FilterChangeResult ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) = 0;

  // Makes the system drop what it cached of the disk and see its contents now.
  // 1 when that was done, 0 otherwise.
  [[nodiscard]] virtual bool RestartDevice(std::string_view deviceObjectName) = 0;
  // The same for the disk of a volume (a drive record's driveName); fails silently.
  virtual void RestartVolume(std::string_view driveName) = 0;

  // Before a job writes raw sectors: unmounts what is mounted from the disk (its volumes
  // and its block view) where it can. Done when nothing of the disk is mounted or held any
  // more; otherwise failed, with EBUSY when something still is.
  virtual SystemStatus PrepareDiskForWriting(std::string_view deviceObjectName) = 0;
};

// A host without a block service: it cannot be switched on, restarts do nothing, and
// there is nothing to unmount.
class NoFilterService final : public FilterService {
 public:
  [[nodiscard]] bool InstallFilterService() override { return 0; }
  FilterChangeResult ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) override;
  [[nodiscard]] bool RestartDevice(std::string_view) override { return 0; }
  void RestartVolume(std::string_view) override {}
  SystemStatus PrepareDiskForWriting(std::string_view) override { return SystemStatus::Done(); }
};

}  // namespace quorvex

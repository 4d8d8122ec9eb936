// Finding the USB disks: which volumes qualify, one drive record per disk.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "discovery/disk_source.h"
#include "discovery/drive_record.h"

namespace quorvex {

// Clears `table` and fills it again from `source`. A volume qualifies when it is not a
// floppy drive letter (A:, B:), opens for reading and writing, reports the USB bus (or
// no descriptor at all), and belongs to a disk numbered 1 or more. Volumes of one disk
// form one record, in the order their disks were first met. Every volume opened is
// closed before the next; nothing is written. The table is built aside and copied over
// `table` at the end, so a reader never sees half of it.
void EnumerateRemovableDisks(DriveTable& table, DiskSource& source);

// Fills the record's deviceObjectName from the first interface whose path matches its
// hardwareIdPattern. Answers 0 when there is no list of interfaces, else 1.
int FindDeviceObjectName(DriveRecord& record,
                         const std::optional<std::vector<DiskInterface>>& interfaces);

// The trace name for an interface whose detail could not be read.
inline constexpr const char* kInterfaceDetailTraceName = "SetupDiGetDeviceInterfaceDetail";

}  // namespace quorvex

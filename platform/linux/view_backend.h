// The sector backend of a block view: a sector device opened over a disk that a view serves
// goes through the view's window, and the views this process holds that way are kept, so
// that a move of the window may go through that hold. The block view's own, shared by its
// files (block_view.cpp is the policy over it).
#pragma once

#include <cerrno>
#include <map>
#include <mutex>

#include "disk/sector_device.h"
#include "platform/linux/block_view.h"

namespace quorvex::view_kernel {

// An exclusive open refused because the device is mounted or held. Some kernels answer
// EAGAIN for a device with dirty pages; both mean "in use".
inline int InUseCode(int code) { return code == EAGAIN ? EBUSY : code; }

// The views this process holds open through sector devices, by loop number. Such a hold
// is exclusive, which proves the window is not mounted, so a move may go through it.
struct OwnHolds {
  std::mutex mutex;
  std::map<unsigned, int> descriptors;
};

OwnHolds& Holds();

// Opens the disk `disk` names: through its serving view while there is one, refused
// while a detaching view of it is still held, directly otherwise. A name (not a path)
// stays with the disk it was given to: a new disk on the same node is refused (ENODEV).
// A reader of a disk without a view opens it read-only; the window is one device either way.
ModalSectorDeviceOpener DiskOpener(const ViewedDisk& given, bool pinned);

}  // namespace quorvex::view_kernel

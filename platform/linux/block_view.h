// The block view on Linux: a loop device that is a window onto one floppy block of a disk,
// so that the system (a mount, the file manager) sees one block at a time.
//
// The kernel holds all of a view's state, so a view outlives the program that made it
// and every run reads the same answers back:
//   - the window: lo_offset and lo_sizelimit of the loop device;
//   - the layout the view was told, and that the view is ours: lo_file_name holds a tag
//     ("quorvex-view:<stride>:<first>:<end>:<mode>"). Loop devices of other programs
//     carry no such tag and are never taken for views.
//
// The tag and the windows of blocks: platform/linux/view_layout.h. Putting a new loop
// device over the disk: platform/linux/loop_attach.h.
//
// While a view serves a disk, the disk's device name opens the window in the sector-device
// registry (exclusively: a mounted window is refused with EBUSY). A window that is mounted
// or held by another opener is never moved: every move first opens it exclusively. A
// sector device of this process that holds the window does not stop a move: it follows
// the selection at once, as an open handle does under a filter driver.
//
// The window holds the disk open without claiming it, so the disk's own device still
// opens exclusively while the window is mounted: raw writes to the disk first clear it of
// mounts (LinuxFilterService::PrepareDiskForWriting).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/block_filter.h"
#include "filter/filter_service.h"
#include "platform/linux/view_layout.h"

namespace quorvex {

// A disk as views recognise it: a block device by its device number, an image file by
// its file system and inode.
struct ViewedDisk {
  std::string path;
  bool blockDevice = true;
  dev_t device = 0;  // st_rdev of a block device, st_dev of a file
  ino_t inode = 0;   // files only
  std::uint64_t sizeBytes = 0;
  std::uint64_t diskSequence = 0;  // 0 where the kernel keeps none
};

// Looks at the disk at `path` (a read-only open, nothing written). Nothing, with the last
// system error set, when it is absent or neither a block device nor a regular file.
std::optional<ViewedDisk> IdentifyDisk(const std::string& path);

// One view as the kernel shows it.
struct BlockViewStatus {
  std::string node;  // "/dev/loop3"
  unsigned number = 0;
  ViewWindow window;
  bool detaching = false;  // detaches itself when the last user lets go
  ViewTag tag;
};

// Our views over `disk`, lowest loop number first. Only loop devices whose backing is that
// disk are opened (read-only) to read their tag.
std::vector<BlockViewStatus> FindBlockViews(const ViewedDisk& disk);

// Whether loop device `number` is still attached over `disk`; read from sysfs, nothing opened.
bool ViewStillOver(unsigned number, const ViewedDisk& disk);

// Whether a sector device of this process holds loop device `number` (exclusively).
bool HeldByThisProcess(unsigned number);

// 1 when the kernel's loop facility is there (/dev/loop-control opens), else 0 with the
// last system error set.
int LoopFacilityPresent();

class LinuxBlockView final : public BlockFilter {
 public:
  // Maps a device name ("physicaldrive1") to its disk's node ("/dev/sdb"); a name holding
  // '/' is a node or image path itself.
  using DiskResolver = std::function<std::optional<std::string>(std::string_view deviceName)>;

  explicit LinuxBlockView(DiskResolver resolver = {});
  // Names registered here that were not registered before go again; views stay.
  ~LinuxBlockView() override;
  LinuxBlockView(const LinuxBlockView&) = delete;
  LinuxBlockView& operator=(const LinuxBlockView&) = delete;

  // Switches the view of a disk on or off: the codes of filter/filter_service.h.
  // `diskPath` names the disk's node when the resolver does not know the name.
  // Attach: 0 on (also when it already was), 1 no such disk, 2 failed (no loop facility,
  // or the disk is mounted or held: EBUSY). Detach: 0 off (also when it already was),
  // 1 no such disk, 3 failed, 4 in use: the view detaches itself once released.
  FilterChangeResult Attach(std::string_view deviceName, std::string_view diskPath = {});
  FilterChangeResult Detach(std::string_view deviceName, std::string_view diskPath = {});

  // The view serving the disk; nothing when it is off (or only detaching).
  std::optional<BlockViewStatus> Status(std::string_view deviceName);
  // Every view of ours over the disk, detaching ones too.
  std::vector<BlockViewStatus> Views(std::string_view deviceName);
  std::optional<std::string> DiskPathOf(std::string_view deviceName);

  [[nodiscard]] bool SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) override;
  [[nodiscard]] bool ConfigureBlocks(std::string_view deviceName, std::uint32_t mode,
                                     const BlockLayout& layout) override;
  [[nodiscard]] bool ProbeFilter(std::string_view deviceName) override;
  [[nodiscard]] std::uint32_t QueryCurrentBlock(std::string_view deviceName) override;

 private:
  struct Served {
    std::optional<ViewedDisk> disk;
    std::optional<BlockViewStatus> view;
  };
  // The disk of a name and its serving view; registers the name's window when there is one.
  Served Find(std::string_view deviceName, std::string_view diskPath = {});
  void Serve(std::string_view deviceName, const ViewedDisk& disk);

  DiskResolver resolver_;
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> knownPaths_;     // name -> disk path
  std::map<std::string, bool, std::less<>> registeredBefore_;      // names this object registered
};

}  // namespace quorvex

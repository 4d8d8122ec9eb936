// A block filter for disk images and other backends the program opens by name.
//
// Attaching a disk name re-registers that name: a sector device opened by it is a window
// over the disk the name opened before. The window follows the filter's state at every
// transfer, so a device that is already open sees a selection at once, as it would on a
// host driver:
//   - block 0 selected (and before anything is selected): absolute sectors, the whole disk;
//   - block k > 0 selected: block k's sectors from sector 0, first + k x stride onwards,
//     and nothing past the block (transfers there move nothing, like the end of a disk).
// With a first sector of 0 this is also block k's window for k = 0. For a layout that
// starts elsewhere, block 0 stays absolute so that B + i x stride reaches block i, and
// sector 0 with block 0 selected is the disk's own sector 0.
//
// Until a layout is configured only block 0 can be selected. A layout that no longer holds
// the current block returns the disk to block 0. The mode is kept and changes nothing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "disk/sector_device.h"
#include "filter/block_filter.h"

namespace quorvex {

class ImageBlockFilter final : public BlockFilter {
 public:
  ImageBlockFilter() = default;
  // Detaches every disk still served.
  ~ImageBlockFilter() override;
  ImageBlockFilter(const ImageBlockFilter&) = delete;
  ImageBlockFilter& operator=(const ImageBlockFilter&) = delete;

  // Starts serving `deviceName` over the disk that `lower` opens. False (nothing changed)
  // for an empty name, a name already served or an empty opener.
  bool Attach(const std::string& deviceName, SectorDeviceOpener lower);
  // Stops serving: the name opens `lower` directly again when it was registered before
  // Attach, and is unregistered otherwise. Devices still open see absolute sectors.
  bool Detach(std::string_view deviceName);

  [[nodiscard]] bool SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) override;
  [[nodiscard]] bool ConfigureBlocks(std::string_view deviceName, std::uint32_t mode,
                                     const BlockLayout& layout) override;
  [[nodiscard]] bool ProbeFilter(std::string_view deviceName) override;
  [[nodiscard]] std::uint32_t QueryCurrentBlock(std::string_view deviceName) override;

  // Per-disk state, shared with the windows opened over it.
  struct DiskState;

 private:
  struct Served {
    std::shared_ptr<DiskState> state;
    SectorDeviceOpener lower;
    bool wasRegistered = false;
  };
  std::shared_ptr<DiskState> Find(std::string_view deviceName);

  std::mutex mutex_;
  std::map<std::string, Served, std::less<>> served_;
};

}  // namespace quorvex

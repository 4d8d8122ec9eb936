// The block view as a user drives it from a shell: a device of the system that shows one
// floppy block of a disk at a time, switched on and off, moved to a block and described,
// so that a script can mount what it shows. A platform whose block service has no such
// device of its own (the filter serves the disk itself) offers none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "disk/system_status.h"
#include "filter/block_filter.h"
#include "filter/filter_service.h"

namespace quorvex {

struct BlockViewState {
  // Only a view on its way out: it goes once it is unmounted and closed.
  bool detaching = false;
  std::string node;  // what the user mounts
  // The block shown; nothing when the window is not one of the layout's blocks.
  std::optional<std::uint32_t> block;
  BlockLayout layout;  // stride 0: no layout told yet
  std::uint64_t diskBytes = 0;
};

// A disk and its view: `error` is why the disk is not there (0 when it is); `view` is
// nothing when the view is off.
struct BlockViewLookup {
  int error = 0;
  std::optional<BlockViewState> view;
};

// A switch and why it did not happen: the switch's codes, with the system's code (EBUSY
// for a disk that is mounted or held) when the result is not a success.
struct BlockViewSwitch {
  FilterChangeResult result = FilterChangeResult::Done;
  int error = 0;
};

class BlockViewControl {
 public:
  virtual ~BlockViewControl() = default;

  // Whether views can be made here at all: done, or the system's code (EACCES or EPERM
  // without the rights, ENOENT without the facility).
  virtual SystemStatus Facility() = 0;
  // On over the disk at `path` (done also when it already was).
  virtual BlockViewSwitch SwitchOn(std::string_view path) = 0;
  // Off: done, or Later when the view is in use and detaches itself once released.
  virtual BlockViewSwitch SwitchOff(std::string_view path) = 0;
  virtual BlockViewLookup Look(std::string_view path) = 0;
  // Tells the view its layout, or moves it to a block; a mounted or held view is never
  // moved (EBUSY). The system is told to look at the view again afterwards.
  virtual SystemStatus Configure(std::string_view path, const BlockLayout& layout) = 0;
  virtual SystemStatus Select(std::string_view path, std::uint32_t block) = 0;
};

}  // namespace quorvex

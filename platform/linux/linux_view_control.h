// The block view of the Linux build as a shell drives it: the loop-device view
// (platform/linux/block_view.h) of a disk or image given by its path, with the restarts
// that make the system look at a view that moved.
#pragma once

#include "filter/block_view_control.h"

namespace quorvex {

class LinuxBlockView;
class LinuxFilterService;

class LinuxViewControl final : public BlockViewControl {
 public:
  LinuxViewControl(LinuxBlockView& view, LinuxFilterService& service) : view_(view), service_(service) {}

  SystemStatus Facility() override;
  BlockViewSwitch SwitchOn(std::string_view path) override;
  BlockViewSwitch SwitchOff(std::string_view path) override;
  BlockViewLookup Look(std::string_view path) override;
  SystemStatus Configure(std::string_view path, const BlockLayout& layout) override;
  SystemStatus Select(std::string_view path, std::uint32_t block) override;

 private:
  LinuxBlockView& view_;
  LinuxFilterService& service_;
};

}  // namespace quorvex

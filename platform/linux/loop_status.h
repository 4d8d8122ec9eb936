// Reading a loop device's state as the block view needs it: which disk it is over, its
// window and tag, from its status and from sysfs. The block view's own helpers, shared by
// its files; nothing here changes a device.
#pragma once

#include <linux/loop.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/block_view.h"

namespace quorvex::view_kernel {

inline constexpr const char* kSysBlock = "/sys/block";

std::optional<std::uint32_t> ParseNumber(std::string_view text);
// The first line of a sysfs attribute.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& file);
// "loop12" -> 12
std::optional<unsigned> LoopNumberOf(std::string_view kernelName);
// The kernel reports device numbers of the backing file in its own encoding
// (huge_encode_dev), which is not glibc's dev_t.
dev_t DecodeKernelDevice(std::uint64_t encoded);
bool StatIsDisk(const struct stat& status, const ViewedDisk& disk);
bool InfoIsOverDisk(const loop_info64& info, const ViewedDisk& disk);
std::string_view NameOf(const loop_info64& info);
void WriteName(loop_info64& info, std::string_view name);
std::string NodeOf(unsigned number);
// The view `info` shows, when it is one of ours over `disk`.
std::optional<BlockViewStatus> StatusOf(unsigned number, const loop_info64& info, const ViewedDisk& disk);
// LOOP_GET_STATUS64; false with the last system error set.
bool GetStatus(int fd, loop_info64& info);
// Still our serving view over the disk, as read on `fd`.
bool StillServing(int fd, const ViewedDisk& disk, loop_info64& info);
std::optional<std::uint64_t> DeviceSize(int fd);

}  // namespace quorvex::view_kernel

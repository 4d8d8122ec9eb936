// Loop devices that a test makes for itself: one over an image file stands in for a USB
// stick. Everything a test attaches is detached again when its objects go, also when the
// test fails; loop devices the test did not make are never touched.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/unique_fd.h"

namespace quorvex::testing {

// Why loop devices cannot be used here (not root, no loop facility); nothing when they can.
std::optional<std::string> LoopDevicesUnavailable();

#define QUORVEX_REQUIRE_LOOP_DEVICES()                                                        \
  do {                                                                                        \
    if (const auto why = ::quorvex::testing::LoopDevicesUnavailable()) GTEST_SKIP() << *why; \
  } while (0)

// Sector `sector` of a stamped stick: its number in bytes 0-7, then a byte that changes
// from sector to sector, so that a sector read from the wrong place never matches.
std::array<std::uint8_t, 512> StampedSector(std::uint64_t sector);
// Creates `image` of `sectors` stamped sectors.
void WriteStampedImage(const std::filesystem::path& image, std::uint64_t sectors);

struct LoopAttachOptions {
  // The kernel reads the image's partition table and shows its partitions (loop5p1).
  bool partitionScan = false;
};

// A loop device over an image. The kernel detaches it by itself should the test process
// die (autoclear), unless windows over it still hold it.
class TestLoopDevice {
 public:
  // Nothing, with the reason in `why`, when it cannot be attached.
  static std::unique_ptr<TestLoopDevice> Attach(const std::filesystem::path& image, std::string& why,
                                                LoopAttachOptions options = {});
  // Detaches every loop device over this one (the views the code under test made), then
  // this one.
  ~TestLoopDevice();
  TestLoopDevice(const TestLoopDevice&) = delete;
  TestLoopDevice& operator=(const TestLoopDevice&) = delete;

  const std::string& Node() const { return node_; }
  unsigned Number() const { return number_; }
  dev_t Device() const { return device_; }
  // This loop device's kernel name, "loop5".
  std::string KernelName() const { return "loop" + std::to_string(number_); }

  // Sector `sector` as the stick holds it now (a fresh read-only open).
  std::array<std::uint8_t, 512> ReadSector(std::uint64_t sector) const;

  // Puts another image behind the same node, as a new stick that got the old one's node.
  // The kernel lets go of the old image only at the last close, so the node is opened
  // afresh until it takes the new one. False when it never did.
  bool Reattach(const std::filesystem::path& image);

 private:
  TestLoopDevice(UniqueFd fd, unsigned number, dev_t device, std::uint32_t flags);

  UniqueFd fd_;
  std::uint32_t flags_;
  unsigned number_;
  std::string node_;
  dev_t device_;
};

// Whether loop device `number` is attached (to anything); read from sysfs.
bool LoopAttached(unsigned number);

// Polls `done` until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace quorvex::testing

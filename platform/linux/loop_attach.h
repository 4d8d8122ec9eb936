// Putting a loop device over a disk: the few kernel calls a new block view needs, behind
// an interface so that the order of the steps, the fallback for kernels without
// LOOP_CONFIGURE and the rollback of a half-made device are tested without root.
#pragma once

#include <linux/loop.h>

#include <optional>
#include <string>

namespace quorvex {

// The kernel's loop facility, one call each; every call answers 0 or the errno value.
class LoopKernel {
 public:
  virtual ~LoopKernel() = default;
  // The number of a free loop device, in `number`.
  virtual int FindFree(unsigned& number) = 0;
  // LOOP_CONFIGURE: backing, window and name in one step. EINVAL or ENOTTY: the kernel
  // predates it.
  virtual int Configure(unsigned number, int backing, const loop_info64& info) = 0;
  // The same in two steps, for older kernels.
  virtual int SetBacking(unsigned number, int backing) = 0;
  virtual int SetStatus(unsigned number, const loop_info64& info) = 0;
  // Lets go of the backing again.
  virtual int Clear(unsigned number) = 0;
};

// The real facility: /dev/loop-control and the /dev/loopN nodes, each opened for its call.
class SystemLoopKernel final : public LoopKernel {
 public:
  int FindFree(unsigned& number) override;
  int Configure(unsigned number, int backing, const loop_info64& info) override;
  int SetBacking(unsigned number, int backing) override;
  int SetStatus(unsigned number, const loop_info64& info) override;
  int Clear(unsigned number) override;
};

// LOOP_CTL_GET_FREE can hand the same device to two programs at once; the loser's
// configure is refused (EBUSY) and it asks again, this many times in all.
inline constexpr int kFreeLoopAttempts = 16;

struct LoopAttachResult {
  std::optional<unsigned> number;  // the device now over the backing
  int error = 0;                   // why there is none
};

// Puts a free loop device over `backing` with `info` (window and name): LOOP_CONFIGURE,
// or where the kernel has none, LOOP_SET_FD then LOOP_SET_STATUS64, clearing the device
// again when the second step fails so that no device is left over the disk untagged. A
// device another program took first (EBUSY) is given up for the next free one.
LoopAttachResult AttachLoop(LoopKernel& kernel, int backing, const loop_info64& info);

}  // namespace quorvex

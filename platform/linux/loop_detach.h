// Taking a block view's loop device off its disk: the steps behind an interface, so that
// each way a detach can go (gone at once, gone once its users let go, refused, gone
// meanwhile) is tested without root.
#pragma once

#include "filter/filter_service.h"

namespace quorvex {

// One view's loop device; each call answers 0 or the errno value where it can fail.
class LoopDetachSteps {
 public:
  virtual ~LoopDetachSteps() = default;
  // Opens the node, exclusively (refused while it is mounted or held) or not; the open
  // stays until Close.
  virtual int Open(bool exclusive) = 0;
  // Whether what is open is still our view over the disk.
  virtual bool StillOurs() = 0;
  // Makes what was written through the window durable on the disk.
  virtual int Sync() = 0;
  // LOOP_CLR_FD: detaches at once, or marks a device still in use to detach at its last
  // release.
  virtual int Clear() = 0;
  virtual void Close() = 0;
  // Whether the device is still over the disk: now, or after waiting a moment for it to go.
  virtual bool StillOver() = 0;
  virtual bool StillOverAfterWait() = 0;
};

// kFilterChangeDone (0) when the view is gone, kFilterChangeLater (4) when it detaches
// itself once its users let go, kFilterDetachFailed (3) with the last system error set.
// What was written through the window is flushed before the window goes.
FilterChangeResult DetachLoop(LoopDetachSteps& steps);

}  // namespace quorvex

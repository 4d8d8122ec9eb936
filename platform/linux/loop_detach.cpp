#include "platform/linux/loop_detach.h"

#include <cerrno>

#include "disk/trace.h"
#include "filter/filter_service.h"

namespace quorvex {

FilterChangeResult DetachLoop(LoopDetachSteps& steps) {
  const auto failed = [](int code) {
    SetLastSystemError(code);
    return kFilterDetachFailed;
  };
  int code = steps.Open(true);
  if (code == 0) {
    if (!steps.StillOurs()) return kFilterChangeDone;  // gone meanwhile
    if (const int synced = steps.Sync(); synced != 0) return failed(synced);
    if (const int cleared = steps.Clear(); cleared != 0) return failed(cleared);
    steps.Close();
    // A plain (not exclusive) opener elsewhere keeps it until it lets go.
    return steps.StillOverAfterWait() ? kFilterChangeLater : kFilterChangeDone;
  }
  // Some kernels answer EAGAIN for a device with dirty pages; both mean "in use".
  if (code == EAGAIN) code = EBUSY;
  if (code != EBUSY) return failed(code);
  if (const int opened = steps.Open(false); opened != 0) {
    if (opened == ENXIO) return kFilterChangeDone;  // detached itself meanwhile
    return failed(opened);
  }
  if (!steps.StillOurs()) return kFilterChangeDone;
  // Mounted or held: the kernel marks it to detach at the last release (autoclear).
  if (const int cleared = steps.Clear(); cleared != 0) return failed(cleared);
  steps.Close();
  return steps.StillOver() ? kFilterChangeLater : kFilterChangeDone;
}

}  // namespace quorvex

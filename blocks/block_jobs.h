// The enhanced page's two long jobs, "Make floppy block" (all blocks from block 0) and
// "Format floppy" (the current block), each on a worker of its own.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "blocks/enhanced_page_view.h"

namespace quorvex {

// Starts `body` as the page's worker; false when it could not be started.
using WorkerLauncher = std::function<bool(std::function<void()> body)>;

// The page's job state. Destroy it before the context its workers use: destruction waits
// for the last worker.
struct BlockJobs {
  // Set by "Make floppy block" before the worker starts; the worker reads and clears it.
  std::atomic<int> makeAll{0};
  // The last worker started by the default launcher.
  std::jthread worker;
  // Empty: each job runs on a new std::jthread held in `worker`. Tests run jobs inline.
  WorkerLauncher launch;
};

// Runs the worker body on the calling thread.
bool RunWorkerInline(std::function<void()> body);

// "Make floppy block": refuses a disk with sectors above 512 bytes, otherwise sets the
// make-all flag and starts the worker as StartFormatJob does.
void StartMakeJob(BlockContext& context, BlockJobs& jobs);
// "Format floppy": starts the worker, after waiting for the previous one (it has finished:
// the sheet is disabled while a worker runs).
void StartFormatJob(BlockContext& context, BlockJobs& jobs);

// The worker: confirms, disables the sheet, makes all blocks (the count cut to the whole
// strides of the first partition and to 100) or formats the current one, reports, and
// after success rescans and makes block 0 current. Always 0.
int FormatBlocksThread(BlockContext& context, std::atomic<int>& makeAllFlag);

}  // namespace quorvex

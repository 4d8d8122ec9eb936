// The enhanced page's two long jobs, "Make floppy block" (all blocks from block 0) and
// "Format floppy" (the current block). Each is asked for on the page's thread, which
// refuses what it must, puts the question and fills a request; a worker then writes from
// the request alone and posts its progress and its end back to the page's thread, where
// the end is reported.
#pragma once

#include <cstdint>
#include <functional>

#include "app/job_runner.h"
#include "blocks/block_maker.h"
#include "blocks/enhanced_page_view.h"

namespace quorvex {

// A make or format job as the page asked for it: everything the worker needs.
struct BlockJobRequest {
  BlockDisk disk;
  bool makeAll = false;
  std::uint32_t firstBlock = 0;
  std::uint32_t count = 1;  // with makeAll already cut to the strides of the first partition
  BlockJobSettings settings;
};

// What the worker did, for the page to report.
struct BlockJobEnd {
  bool diskInUse = false;  // something of the disk stayed mounted: nothing was written
  bool notServed = false;  // the filter no longer serves a disk the page took as served: nothing was written
  int made = 0;            // MakeFloppyBlocks's answer
  MakeReport report;
};

// The page's job state, page thread only. Destroy it before the context its workers use:
// destruction waits for a worker still on a thread of its own.
struct BlockJobs {
  explicit BlockJobs(JobRunner* runner = nullptr) : workers(runner) {}
  // Set by "Make floppy block" before the job is asked for; cleared once it has been.
  int makeAll = 0;
  // From the start of a worker until its end has been reported.
  bool running = false;
  // Page thread, once a job's end has been reported.
  std::function<void()> ended;
  PageJobs workers;
};

// "Make floppy block": refuses a disk with sectors above 512 bytes, otherwise sets the
// make-all flag and goes on as StartFormatJob does.
void StartMakeJob(BlockContext& context, BlockJobs& jobs);
// "Format floppy" (or the make StartMakeJob flagged): asks for the job and starts its
// worker; a job refused or cancelled starts none.
void StartFormatJob(BlockContext& context, BlockJobs& jobs);

// Page thread: the refusals (a make of no blocks, or on a disk without room for one, among
// them) and the question, then the request, with the sheet disabled; nothing when the job
// does not go ahead (what it said is shown). Clears the make-all flag.
std::optional<BlockJobRequest> AskForBlockJob(BlockContext& context, int& makeAllFlag);
// Worker: clears the disk of mounts, then makes all blocks (the 100-block limit is
// MakeFloppyBlocks's own) or formats the current one. Its lamp start and status lines go
// to the page through `context.post`.
BlockJobEnd RunBlockJob(BlockContext& context, const BlockJobRequest& request);
// Page thread: the end of a job. Enables the sheet, reports, and after success rescans
// and makes block 0 current.
void FinishBlockJob(BlockContext& context, const BlockJobRequest& request, const BlockJobEnd& end);

}  // namespace quorvex

/*
 * Implements the fake page view and the recording filter, and builds disks for the block tests.
 * View calls change plain fields that a test can read, and the visible steps also go into one
 * ordered event list. Questions take their answers from a queue the test filled beforehand. The
 * filter gets each result from a refusal, an inner filter or scripted fields, in that order, and
 * then notes the call as text.
 */
#include "tests/blocks/block_fakes.h"

#include <gtest/gtest.h>

#include <thread>

#include "blocks/block_layout.h"
#include "disk/sector_device.h"
#include "fat12/floppy_writer.h"

namespace quorvex::testing {

// Kept twice: statusTexts holds the status history alone, while events places each text among the
// lamp, sheet and message steps.
void FakeBlockView::SetStatusText(std::string_view text) {
  statusTexts.emplace_back(text);
  events.push_back("status " + std::string(text));
}

// The selection goes with the entries, or an old index would point into whatever is listed next.
void FakeBlockView::ClearBlockList() {
  entries.clear();
  selectedEntry = -1;
}

// An index outside the list selects nothing: with three entries, 2 is kept and 3 becomes -1.
void FakeBlockView::SelectBlockEntry(int index) {
  selectedEntry = index >= 0 && index < static_cast<int>(entries.size()) ? index : -1;
}

std::string FakeBlockView::BlockEntryText(int index) {
  return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(index)] : "";
}

void FakeBlockView::StartLamp() {
  lampOn = true;
  events.emplace_back("lamp on");
}

void FakeBlockView::StopLamp() {
  lampOn = false;
  events.emplace_back("lamp off");
}

void FakeBlockView::SetSheetEnabled(bool enabled) {
  sheetEnabled = enabled;
  events.emplace_back(enabled ? "sheet on" : "sheet off");
}

// Boxes with Ok alone return before the queue is touched, so a test scripts answers for real
// questions only.
MessageAnswer FakeBlockView::ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                                        MessageButtons buttons) {
  messages.push_back({std::string(text), std::string(title), icon, buttons, std::this_thread::get_id()});
  events.push_back("message " + std::string(text));
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  if (answers.empty()) {
    // Marks the test as failed but lets it run on; Cancel is returned so that the caller still
    // gets an answer.
    ADD_FAILURE() << "unexpected question: " << text;
    return MessageAnswer::Cancel;
  }
  const MessageAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

// A refused block reaches neither the inner filter nor currentBlock, so the earlier block stays
// current, as after a real refusal.
bool RecordingFilter::SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) {
  int result = 0;
  if (refusedBlocks.contains(blockIndex)) {
    result = 0;
  } else if (inner_) {
    result = inner_->SelectBlock(deviceName, blockIndex);
  } else if (present) {
    currentBlock = blockIndex;
    result = 1;
  }
  calls.push_back("select " + std::string(deviceName) + " " + std::to_string(blockIndex) + " -> " +
                  std::to_string(result));
  return result;
}

bool RecordingFilter::ConfigureBlocks(std::string_view deviceName, std::uint32_t mode, const BlockLayout& layout) {
  // The refusal wins over the inner filter, which then does not see the layout at all.
  const int result = refuseLayouts ? 0 : inner_ ? inner_->ConfigureBlocks(deviceName, mode, layout) : (present ? 1 : 0);
  calls.push_back("configure " + std::string(deviceName) + " " + std::to_string(mode) + " " +
                  std::to_string(layout.stride) + " " + std::to_string(layout.firstSector) + " " +
                  std::to_string(layout.endSector));
  return result;
}

bool RecordingFilter::ProbeFilter(std::string_view deviceName) {
  const int result = inner_ ? inner_->ProbeFilter(deviceName) : (present ? 1 : 0);
  calls.push_back("probe " + std::string(deviceName) + " -> " + std::to_string(result));
  return result;
}

// An absent filter answers 0, the same number as for block 0; tell the two apart with ProbeFilter.
std::uint32_t RecordingFilter::QueryCurrentBlock(std::string_view deviceName) {
  const std::uint32_t result = inner_ ? inner_->QueryCurrentBlock(deviceName) : (present ? currentBlock : 0);
  calls.push_back("query " + std::string(deviceName) + " -> " + std::to_string(result));
  return result;
}

// The count becomes the first partition's length. The disk's total is not set here, so a test that
// depends on it sets sectorCount itself.
BlockDisk ServedDisk(std::uint64_t sectors, std::uint64_t start) {
  BlockDisk disk;
  disk.deviceName = kDiskName;
  disk.driveName = "E:";
  disk.diskNumber = 1;
  disk.volumeSummary = "(E:)";
  disk.firstPartitionStart = start;
  disk.firstPartitionLength = sectors;
  disk.filterPresent = 1;
  return disk;
}

void WriteFloppies(MemoryDisk& disk, std::uint32_t base, FloppyType floppyType, const std::vector<std::string>& labels) {
  // The shared pointer gets a deleter that does nothing, because the caller owns the disk and it
  // must survive the device's closing.
  SectorDevice device(std::make_unique<MemoryBackend>(std::shared_ptr<MemoryDisk>(&disk, [](MemoryDisk*) {})),
                      "floppies");
  const std::uint32_t stride = BlockStride(floppyType);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Label i starts i strides after the base: with a stride of 3072, the third label of a 1.44M
    // set lies at sector 6144. The fixed clock keeps the bytes the same in every run.
    ASSERT_EQ(WriteFloppy(device, base + static_cast<std::uint32_t>(i) * stride, *KnownFloppyType(floppyType),
                          labels[i], FixedClock(kJobTime)),
              1);
  }
  // Closing comes before the records are cleared, so a write or flush it causes is wiped with the
  // rest and tests see only their own accesses.
  ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  disk.writes.clear();
  disk.reads.clear();
  disk.flushes = 0;
}

}  // namespace quorvex::testing

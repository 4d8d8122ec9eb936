// Stand-ins for the enhanced page and the block filter: they hold what the page would
// show, record every call, and answer questions from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/enhanced_page_view.h"
#include "disk/clock.h"
#include "filter/block_filter.h"
#include "tests/app/shown_message.h"
#include "tests/support/memory_backend.h"

namespace quorvex::testing {

// The page as the block operations see it.
class FakeBlockView : public EnhancedPageView {
 public:
  // What the page holds.
  std::optional<BlockDisk> disk;
  FloppyType floppyType = FloppyType::Size1440K;
  std::vector<std::string> entries;
  int selectedEntry = -1;
  std::uint32_t currentBlock = 1;
  std::string identifier;
  std::string groupCaption;
  std::string countCaption;
  std::uint32_t blockCount = 0;
  std::optional<bool> serviceBox;
  bool bootable = false;
  int dosVersionIndex = 1;
  bool lampOn = false;
  bool sheetEnabled = true;

  // What was done to it. `events` keeps the order of the visible steps.
  std::vector<std::string> statusTexts;
  std::vector<ShownMessage> messages;
  std::vector<std::string> events;
  // Answers to questions (OK/Cancel, Yes/No), in order; a question with none left fails
  // the test and is answered Cancel.
  std::deque<MessageAnswer> answers;

  std::string Status() const { return statusTexts.empty() ? std::string() : statusTexts.back(); }

  std::optional<BlockDisk> SelectedDisk() override { return disk; }
  FloppyType SelectedFloppyType() override { return floppyType; }
  void SetStatusText(std::string_view text) override;
  void ClearBlockList() override;
  void AddBlockEntry(std::string_view text) override { entries.emplace_back(text); }
  int BlockEntryCount() override { return static_cast<int>(entries.size()); }
  void SelectBlockEntry(int index) override;
  int SelectedBlockEntry() override { return selectedEntry; }
  std::string BlockEntryText(int index) override;
  void SetCurrentBlockNumber(std::uint32_t block) override { currentBlock = block; }
  std::uint32_t CurrentBlockNumber() override { return currentBlock; }
  void SetIdentifierText(std::string_view text) override { identifier = text; }
  std::string IdentifierText() override { return identifier.substr(0, 10); }
  void SetGroupCaption(std::string_view text) override { groupCaption = text; }
  void SetCountCaption(std::string_view text) override { countCaption = text; }
  void SetBlockCount(std::uint32_t count) override { blockCount = count; }
  std::uint32_t BlockCount() override { return blockCount; }
  void SetServiceBox(bool checked) override { serviceBox = checked; }
  bool BootableChecked() override { return bootable; }
  int DosVersionIndex() override { return dosVersionIndex; }
  void StartLamp() override;
  void StopLamp() override;
  void SetSheetEnabled(bool enabled) override;
  MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                            MessageButtons buttons) override;
};

// Records each call as text ("select dev 3 -> 1"). Answers from `inner` when given,
// otherwise from the script below; the refusals apply with an inner filter too.
class RecordingFilter : public BlockFilter {
 public:
  explicit RecordingFilter(BlockFilter* inner = nullptr) : inner_(inner) {}

  std::vector<std::string> calls;
  // Script for a filter without an inner one.
  std::uint32_t currentBlock = 0;
  bool present = true;
  std::set<std::uint32_t> refusedBlocks;
  bool refuseLayouts = false;

  bool SelectBlock(std::string_view deviceName, std::uint32_t blockIndex) override;
  bool ConfigureBlocks(std::string_view deviceName, std::uint32_t mode, const BlockLayout& layout) override;
  bool ProbeFilter(std::string_view deviceName) override;
  std::uint32_t QueryCurrentBlock(std::string_view deviceName) override;

 private:
  BlockFilter* inner_;
};

inline constexpr const char* kDiskName = "physicaldrive1";
inline const LocalTime kJobTime{2024, 3, 9, 13, 45, 59};

// A disk the filter serves, laid out from sector 0 over `sectors`.
BlockDisk ServedDisk(std::uint64_t sectors, std::uint64_t start = 0);

// Floppies of a type written at B + i x stride for each label (an empty label: none).
void WriteFloppies(MemoryDisk& disk, std::uint32_t base, FloppyType floppyType, const std::vector<std::string>& labels);

}  // namespace quorvex::testing

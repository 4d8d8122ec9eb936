// The page's "Block identifier" button (ChangeBlockIdentifier, and so RenameBlock) over
// random boot and root sectors and random typed identifiers, over the bounds-checking
// device: the only sector it may ever write is the label sector a floppy of the type has.
// Input: a type byte, the identifier's length and bytes, then the block's first sectors
// (boot sector, FATs, root).
#include <cstddef>
#include <cstdint>
#include <string>

#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "blocks/enhanced_page_view.h"
#include "disk/clock.h"
#include "filter/block_filter.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvex;

namespace {

// The enhanced page with a disk selected whose block service is on, the type and the
// identifier chosen; everything shown is dropped.
class FuzzPage final : public EnhancedPageView {
 public:
  FuzzPage(FloppyType type, std::string identifier, std::uint32_t base) : type_(type), identifier_(std::move(identifier)) {
    disk_.deviceName = fuzz::kFuzzDisk;
    disk_.driveName = "fuzzvolume";
    disk_.firstPartitionStart = base;
    disk_.firstPartitionLength = 3072;
    disk_.filterPresent = 1;
  }
  std::optional<BlockDisk> SelectedDisk() override { return disk_; }
  FloppyType SelectedFloppyType() override { return type_; }
  void SetStatusText(std::string_view) override {}
  void ClearBlockList() override {}
  void AddBlockEntry(std::string_view) override {}
  int BlockEntryCount() override { return 0; }
  void SelectBlockEntry(int) override {}
  int SelectedBlockEntry() override { return -1; }
  std::string BlockEntryText(int) override { return {}; }
  void SetCurrentBlockNumber(std::uint32_t) override {}
  std::uint32_t CurrentBlockNumber() override { return 0; }
  void SetIdentifierText(std::string_view text) override { identifier_ = std::string(text); }
  std::string IdentifierText() override { return identifier_.substr(0, 10); }
  void SetGroupCaption(std::string_view) override {}
  void SetCountCaption(std::string_view) override {}
  void SetBlockCount(std::uint32_t) override {}
  std::uint32_t BlockCount() override { return 0; }
  void SetServiceBox(bool) override {}
  bool BootableChecked() override { return false; }
  int DosVersionIndex() override { return -1; }
  void StartLamp() override {}
  void StopLamp() override {}
  void SetSheetEnabled(bool) override {}
  MessageAnswer ShowMessage(std::string_view, std::string_view, MessageIcon, MessageButtons) override {
    return MessageAnswer::Ok;
  }

 private:
  BlockDisk disk_;
  FloppyType type_;
  std::string identifier_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto type = static_cast<FloppyType>(data[0] % 3);
  const std::size_t length = std::min<std::size_t>(data[1] % 12, size - 2);
  const std::string identifier(reinterpret_cast<const char*>(data + 2), length);
  const std::size_t rest = size - 2 - length;
  // A block a few sectors in: what lies before and after it is not the rename's.
  const std::uint32_t start = 8;
  std::vector<std::uint8_t> image(std::size_t{start} * kSectorSize + 40 * kSectorSize, 0);
  std::copy(data + 2 + length, data + 2 + length + std::min(rest, std::size_t{40} * kSectorSize),
            image.begin() + static_cast<std::ptrdiff_t>(std::size_t{start} * kSectorSize));
  fuzz::FuzzDisk disk(std::move(image));
  disk.disk->AllowWrites(*IdentifierSector(start, type), 1);
  SectorDevice device = OpenSectorDevice(fuzz::kFuzzDisk);
  if (!device) return 0;
  std::string stored;
  static_cast<void>(RenameBlock(device, start, type, identifier, LocalTime{2024, 3, 9, 13, 45, 59}, &stored));
  static_cast<void>(CloseSectorDevice(device));
  FuzzPage page(type, identifier, start);
  NoBlockFilter filter;
  BlockContext context{page, filter, {}, FixedClock(LocalTime{2024, 3, 9, 13, 45, 59})};
  static_cast<void>(ChangeBlockIdentifier(context, fuzz::kFuzzDisk, start));
  IdentifierFault fault = IdentifierFault::None;
  static_cast<void>(NormalizedIdentifier(identifier, fault));
  static_cast<void>(ReusableIdentifier(identifier));
  return 0;
}

// The page's "Block identifier" button (ChangeBlockIdentifier, and so RenameBlock) over
// random boot and root sectors and random typed identifiers, over the bounds-checking
// device: the only sector it may ever write is the first root-directory sector the block's
// own boot sector names, and only when that lies inside the block past its boot sector.
// Input: a type byte, the identifier's length and bytes, then the block's first sectors
// (boot sector, FATs, root).
#include <cstddef>
#include <cstdint>
#include <span>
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

// Where the boot sector puts the root directory, block-relative: reserved sectors + FATs x
// sectors per FAT, read from the raw BPB bytes here rather than through the rename's own
// helpers; 0 (no sector may be written) unless it lies past the boot sector and a FAT and
// before the end of a floppy of the type. Everything before and after the block, and the
// rest of the block, stays forbidden.
std::uint32_t NamedRootSector(std::span<const std::uint8_t> boot, FloppyType type) {
  const std::uint32_t floppySectors = type == FloppyType::Size720K    ? 1440
                                      : type == FloppyType::Size1200K ? 2400
                                                                      : 2880;
  const std::uint32_t reserved = boot[14] | std::uint32_t{boot[15]} << 8;
  const std::uint32_t fatSectors = std::uint32_t{boot[16]} * (boot[22] | std::uint32_t{boot[23]} << 8);
  const std::uint32_t root = reserved + fatSectors;
  return reserved > 0 && fatSectors > 0 && root < floppySectors ? root : 0;
}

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
  const std::uint32_t root = NamedRootSector(std::span(image).subspan(std::size_t{start} * kSectorSize, kSectorSize), type);
  fuzz::FuzzDisk disk(std::move(image));
  if (root != 0) disk.disk->AllowWrites(start + root, 1);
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

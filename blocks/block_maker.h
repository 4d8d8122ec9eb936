// Writing blank FAT12 floppies into floppy blocks: all blocks from a first one on ("make"),
// or the current block through the filter ("format").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "blocks/block_base.h"
#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "blocks/block_stage.h"
#include "disk/clock.h"
#include "disk/sector_device.h"
#include "fat12/bootable_floppy.h"
#include "filter/block_filter.h"

namespace quorvex {

// Plain, or bootable with a DOS version (none selected writes nothing).
struct BootChoice {
  bool bootable = false;
  std::optional<DosVersion> dosVersion;
};

// What a job takes from the page when it starts.
struct BlockJobSettings {
  FloppyType floppyType = FloppyType::Size1440K;
  std::string identifier;  // the typed identifier; at most 10 characters are used
  BootChoice boot;
  // The 1000-floppy layout makes 1.44M floppies in slots of its own, up to 1000 of them.
  LayoutKind layout = LayoutKind::Hundred;
};

using StatusSink = std::function<void(const std::string& text)>;

enum class BlockWrite { Written, Failed, NotWritten };

// One block's floppy at `startSector` by the boot choice: WriteFloppy when plain,
// WriteBootableFloppy (with the system files) for a DOS version, nothing when bootable
// without a version or for no known floppy type.
BlockWrite WriteFloppyBlock(SectorDevice& device, std::uint32_t startSector, FloppyType floppyType,
                            std::string_view identifier, const BootChoice& boot, const Clock& clock = ReadLocalClock);

// Whether WriteFloppyBlock writes anything for the type and boot choice: a known type, and
// a DOS version when bootable.
bool WritesFloppy(FloppyType floppyType, const BootChoice& boot);

// Many blocks made with a few flushes in all rather than a few each, in an order that a cut
// (a pulled stick, a crash) at any point cannot turn into a block that looks made but is
// not: the boot sectors where the blocks go are zeroed first where they are floppies' (one
// flush), every block's body then goes down with zeros where its boot sector belongs, then
// one flush, then all the boot sectors. The bytes in the end are WriteFloppyBlock's.
class BlockBatch {
 public:
  explicit BlockBatch(SectorDevice& device) : device_(device) {}

  // Before the first body: zeros over the boot sectors at `starts` that are (or may be) a
  // floppy's, then one flush when any was. Answers the starts where no body may follow:
  // those whose zeros failed, or all of them when the flush failed.
  [[nodiscard]] std::vector<std::uint32_t> Retire(std::span<const std::uint32_t> starts);
  // One block's body, staged and written in one write per run; its boot sector is kept.
  [[nodiscard]] BlockWrite WriteBody(std::uint32_t block, std::uint32_t startSector, FloppyType floppyType,
                                     std::string_view identifier, const BootChoice& boot,
                                     const Clock& clock = ReadLocalClock);
  // A flush, then every kept boot sector. Answers the blocks whose boot sector did not go
  // down (all of them when the flush failed); the caller's close makes the rest durable.
  std::vector<std::uint32_t> Finish();

 private:
  struct Pending {
    std::uint32_t block = 0;
    std::uint32_t startSector = 0;
    std::array<std::uint8_t, kSectorSize> bootSector{};
  };
  SectorDevice& device_;
  BlockStage stage_;
  std::vector<Pending> pending_;
};

// One block made as a batch of one: the bytes WriteFloppyBlock writes, put down in one
// write per run of written sectors with the boot sector last. The block fails when a
// write loses any of its metadata or system files; a data fill cut short by the disk's
// end does not fail it.
[[nodiscard]] BlockWrite WriteStagedFloppyBlock(SectorDevice& device, std::uint32_t startSector,
                                                FloppyType floppyType, std::string_view identifier,
                                                const BootChoice& boot, const Clock& clock = ReadLocalClock);

// What a make or format job did besides its result.
struct MakeReport {
  std::uint32_t failed = 0;                       // blocks whose writer failed
  BlockBaseFault refused = BlockBaseFault::None;  // set when the disk was refused unwritten
  bool selectionRefused = false;                  // the filter would not show block 0: nothing written
  std::optional<std::uint32_t> notGivenBack;      // the block the filter would not take back at the end
};

// How a job that addresses blocks by their absolute sectors sees the whole disk.
enum class WholeDisk {
  Selected,  // block 0 selected: the block that was current goes back afterwards
  Unserved,  // the filter does not serve the disk, whose own name shows it whole
  Refused,   // the filter serves the disk and would not select block 0: nothing may be read or written
};
[[nodiscard]] WholeDisk ShowWholeDisk(BlockFilter& filter, std::string_view deviceName);

// Opens `deviceName`; with makeAll, holds the filter at block 0 while it writes blocks
// firstBlock, firstBlock + 1, ... at B + k x stride with the identifiers FLPPYk, then
// selects the block that was current again. Without makeAll it writes one floppy with the
// typed identifier at sector 0, where the filter shows the current block. The settings'
// layout gives the stride (its slot) and the most blocks, 100 or 1000, and `baseSector`
// must be that layout's base; `count` comes back as the number processed. Each block's two texts go to
// `status`: its start, then "completed" or, when its writer failed, "failed"; the job
// goes on with the next block. The blocks are made as one BlockBatch, so a plain block is
// one write and a cut leaves no block that looks made but is not; a block whose boot
// sector fails at the end gets its "failed" text then. With makeAll the disk's sector 0 is
// judged first (JudgeBlockBase, against `diskSectors` when known) and a refused disk is
// not written; nor is a disk the filter serves and would not show whole (the job's texts
// and `report` say so). A block the filter will not take back at the end is traced and
// said, and leaves the result as the writes made it.
// 1 when the disk was opened, every block's writer succeeded and the close flushed the
// disk; 0 when it could not be opened (nothing else happens then), was refused, a block
// failed or the flush failed. `report` says how many blocks failed and why a disk was refused.
[[nodiscard]] int MakeFloppyBlocks(BlockFilter& filter, std::string_view deviceName, std::uint32_t baseSector,
                                   std::uint32_t firstBlock, std::uint32_t& count, int makeAll,
                                   const BlockJobSettings& settings, const StatusSink& status,
                                   const Clock& clock = ReadLocalClock, MakeReport* report = nullptr,
                                   std::uint64_t diskSectors = 0);

}  // namespace quorvex

// Writing blank FAT12 floppies into floppy blocks: all blocks from a first one on ("make"),
// or the current block through the filter ("format").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
};

using StatusSink = std::function<void(const std::string& text)>;

enum class BlockWrite { Written, Failed, NotWritten };

// One block's floppy at `startSector` by the boot choice: WriteFloppy when plain,
// WriteBootableFloppy (with the system files) for a DOS version, nothing when bootable
// without a version or for no known floppy type.
BlockWrite WriteFloppyBlock(SectorDevice& device, std::uint32_t startSector, FloppyType floppyType,
                            std::string_view identifier, const BootChoice& boot, const Clock& clock = ReadLocalClock);

// The same floppy laid out in `stage` first, then put down in one positioned write per
// run of written sectors (one for a plain floppy), with zeros where the boot sector goes
// (an old boot sector there is zeroed and flushed first); the boot sector follows behind a
// flush, so a block cut off part-way reads as unformatted. The bytes on the disk are the same as
// WriteFloppyBlock's; the block fails when a write loses any of its metadata or system
// files, and a data fill cut short by the disk's end does not fail it.
[[nodiscard]] BlockWrite WriteStagedFloppyBlock(BlockStage& stage, SectorDevice& device,
                                                std::uint32_t startSector, FloppyType floppyType,
                                                std::string_view identifier, const BootChoice& boot,
                                                const Clock& clock = ReadLocalClock);

// The same block without its last step: the block goes down with zeros where its boot
// sector belongs, and the boot sector comes back in `held` (when the block was written),
// for the caller to put down behind a flush. An old boot sector in its place must have
// been zeroed and flushed first (RetireBootSector).
[[nodiscard]] BlockWrite StageFloppyBlockHoldingBootSector(BlockStage& stage, SectorDevice& device,
                                                           std::uint32_t startSector, FloppyType floppyType,
                                                           std::string_view identifier, const BootChoice& boot,
                                                           const Clock& clock,
                                                           std::optional<std::array<std::uint8_t, kSectorSize>>& held);

// What a make or format job did besides its result.
struct MakeReport {
  std::uint32_t failed = 0;                       // blocks whose writer failed
  BlockBaseFault refused = BlockBaseFault::None;  // set when the disk was refused unwritten
};

// Opens `deviceName`; with makeAll, holds the filter at block 0 while it writes blocks
// firstBlock, firstBlock + 1, ... at B + k x stride with the identifiers FLPPYk, then
// selects the block that was current again. Without makeAll it writes one floppy with the
// typed identifier at sector 0, where the filter shows the current block. At most 100
// blocks; `count` comes back as the number processed. Each block's two texts go to
// `status`: its start, then "completed" or, when its writer failed, "failed"; the job
// goes on with the next block. Each block is staged, so a plain block is one write; the
// blocks' boot sectors go down together once every block is, behind a flush (a boot
// sector that fails then fails its block, and the ones after it, with a "failed" text at
// the end). With makeAll the disk's sector 0 is
// judged first (JudgeBlockBase, against `diskSectors` when known) and a refused disk is
// not written.
// 1 when the disk was opened, every block's writer succeeded and the close flushed the
// disk; 0 when it could not be opened (nothing else happens then), was refused, a block
// failed or the flush failed. `report` says how many blocks failed and why a disk was refused.
int MakeFloppyBlocks(BlockFilter& filter, std::string_view deviceName, std::uint32_t baseSector,
                     std::uint32_t firstBlock, std::uint32_t& count, int makeAll, const BlockJobSettings& settings,
                     const StatusSink& status, const Clock& clock = ReadLocalClock, MakeReport* report = nullptr,
                     std::uint64_t diskSectors = 0);

}  // namespace quorvex

#include "blocks/block_maker.h"

#include <vector>

#include "blocks/block_layout.h"
#include "app/texts.h"
#include "disk/trace.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"

namespace quorvex {

BlockWrite WriteFloppyBlock(SectorDevice& device, std::uint32_t startSector, FloppyType floppyType,
                            std::string_view identifier, const BootChoice& boot, const Clock& clock) {
  const std::optional<FloppyFormat> format = FloppyFormatOfType(floppyType);
  if (!format) {
    DebugTrace("No floppy type chosen: block at %x not written", startSector);
    return BlockWrite::NotWritten;
  }
  if (*format == FloppyFormat::Size1440K) DebugTrace("Format_144M_DBRStartSectNum:%x", startSector);
  int written = 0;
  if (!boot.bootable) {
    written = WriteFloppy(device, startSector, *format, identifier, clock);
  } else if (boot.dosVersion) {
    written = WriteBootableFloppy(device, startSector, {.format = *format, .dosVersion = *boot.dosVersion, .label = identifier}, clock);
  } else {
    return BlockWrite::NotWritten;
  }
  return written == 1 ? BlockWrite::Written : BlockWrite::Failed;
}

BlockWrite StageFloppyBlockHoldingBootSector(BlockStage& stage, SectorDevice& device, std::uint32_t startSector,
                                             FloppyType floppyType, std::string_view identifier, const BootChoice& boot,
                                             const Clock& clock, std::optional<std::array<std::uint8_t, kSectorSize>>& held) {
  held.reset();
  const std::optional<FloppyFormat> format = FloppyFormatOfType(floppyType);
  if (!format) return WriteFloppyBlock(device, startSector, floppyType, identifier, boot, clock);
  const FloppyGeometry& geometry = GeometryOf(*format);
  stage.Begin(device, startSector, geometry.totalSectors);
  BlockWrite written = BlockWrite::NotWritten;
  {
    SectorDevice staged = stage.Device();
    written = WriteFloppyBlock(staged, startSector, floppyType, identifier, boot, clock);
  }
  if (written != BlockWrite::Written) return written;
  // The zeroed FATs and root directory are fills, yet the floppy is nothing without them.
  stage.MarkNeeded(startSector, FirstDataSector(geometry));
  // The block goes down with zeros where its boot sector belongs; the boot sector is the
  // caller's to put down behind a flush.
  std::array<std::uint8_t, kSectorSize> bootSector{};
  static constexpr std::array<std::uint8_t, kSectorSize> kNotYetAFloppy{};
  const std::span<const std::uint8_t> zeros[] = {kNotYetAFloppy};
  const std::uint64_t bootPosition = std::uint64_t{startSector} * kSectorSize;
  std::size_t moved = 0;
  if (!stage.Read(bootPosition, bootSector, moved) || !stage.Write(bootPosition, zeros, true, moved) ||
      !stage.Commit()) {
    return BlockWrite::Failed;
  }
  held = bootSector;
  return BlockWrite::Written;
}

BlockWrite WriteStagedFloppyBlock(BlockStage& stage, SectorDevice& device, std::uint32_t startSector,
                                  FloppyType floppyType, std::string_view identifier, const BootChoice& boot,
                                  const Clock& clock) {
  if (FloppyFormatOfType(floppyType) && (!boot.bootable || boot.dosVersion) && !RetireBootSector(device, startSector)) {
    return BlockWrite::Failed;
  }
  std::optional<std::array<std::uint8_t, kSectorSize>> held;
  const BlockWrite written =
      StageFloppyBlockHoldingBootSector(stage, device, startSector, floppyType, identifier, boot, clock, held);
  if (written != BlockWrite::Written || !held) return written;
  return PutBootSectorLast(device, startSector, *held) ? BlockWrite::Written : BlockWrite::Failed;
}

int MakeFloppyBlocks(BlockFilter& filter, std::string_view deviceName, std::uint32_t baseSector,
                     std::uint32_t firstBlock, std::uint32_t& count, int makeAll, const BlockJobSettings& settings,
                     const StatusSink& status, const Clock& clock, MakeReport* report, std::uint64_t diskSectors) {
  MakeReport made;
  // The boot programs about to be written are checked before the disk is opened.
  if (const std::optional<std::string_view> damaged = DamagedBootProgram()) {
    DebugTrace("Integrity check failed: %s", std::string(*damaged).c_str());
    if (status) status(FormatText(TextId::BuiltInDataDamaged, std::string(*damaged).c_str()));
    count = 0;
    return 0;
  }
  // Bootable blocks whose system files cannot be copied are refused before the disk is opened.
  if (const std::optional<FloppyFormat> format = FloppyFormatOfType(settings.floppyType);
      format && settings.boot.bootable && settings.boot.dosVersion) {
    const SystemFileReport check = CheckDosSystemFilesFor(*format, *settings.boot.dosVersion);
    if (!check.Ok()) {
      if (status) status(FormatText(TextId::SystemFilesNotCopied, SystemFileFaultText(check, LanguageFlag()).c_str()));
      count = 0;
      return 0;
    }
  }
  SectorDevice device = OpenSectorDevice(deviceName);
  if (!device) return 0;

  std::uint32_t remembered = 0;
  if (makeAll != 0) {
    remembered = filter.QueryCurrentBlock(deviceName);
    // With block 0 selected the writes below reach the blocks' real positions.
    filter.SelectBlock(deviceName, 0);
    made.refused = CheckBlockBase(device, diskSectors, baseSector, 0);
    if (made.refused != BlockBaseFault::None) {
      static_cast<void>(CloseSectorDevice(device));  // nothing was written
      filter.SelectBlock(deviceName, remembered);
      count = 0;
      if (report) *report = made;
      return 0;
    }
  }
  if (count > kMaxFloppyBlocks) count = kMaxFloppyBlocks;

  const FloppyType type = settings.floppyType;
  const std::uint32_t stride = BlockStride(type);
  const std::string typed = settings.identifier.substr(0, kMaxMadeIdentifier);
  // A job's blocks become floppies together: the old boot sectors in their places are
  // zeroed first, behind one flush; each block then goes down without its boot sector; and
  // when all are down their boot sectors follow behind one more flush. A job cut off
  // part-way leaves none of its blocks looking made, for three flushes in all.
  const bool writes = FloppyFormatOfType(type).has_value() && (!settings.boot.bootable || settings.boot.dosVersion);
  std::vector<std::optional<std::uint32_t>> starts;
  std::vector<bool> retired;
  for (std::uint32_t k = firstBlock; starts.size() < count; ++k) {
    starts.push_back(makeAll != 0 ? BlockStartSector(baseSector, k, stride) : 0u);
    retired.push_back(!writes || !starts.back() || RetireBootSector(device, *starts.back(), false));
  }
  const bool retiredDown = FlushSectorDevice(device) == SectorResult::Ok;

  struct HeldBoot {
    std::uint32_t block;
    std::uint32_t startSector;
    std::array<std::uint8_t, kSectorSize> bytes;
  };
  std::vector<HeldBoot> held;
  BlockStage stage;
  std::uint32_t done = 0;
  for (std::uint32_t k = firstBlock; done < count; ++k, ++done) {
    if (status) status(FormatText(TextId::BlockBegin, static_cast<int>(k)));
    const std::optional<std::uint32_t> start = starts[done];
    BlockWrite written = BlockWrite::Failed;  // a block past sector 0xFFFFFFFF cannot be made
    if (start && retired[done] && retiredDown) {
      const std::string identifier = makeAll != 0 ? DefaultBlockIdentifier(k) : typed;
      std::optional<std::array<std::uint8_t, kSectorSize>> boot;
      written = StageFloppyBlockHoldingBootSector(stage, device, *start, type, identifier, settings.boot, clock, boot);
      if (written == BlockWrite::Written && boot) held.push_back({k, *start, *boot});
    }
    if (written == BlockWrite::Failed) {
      ++made.failed;
      if (status) status(FormatText(TextId::BlockFailed, static_cast<int>(k)));
    } else if (status) {
      status(FormatText(TextId::BlockCompleted, static_cast<int>(k)));
    }
  }
  // The boot sectors, behind a flush of every block's body. From the first that fails on,
  // the blocks are failed: they have no boot sector.
  bool bootsDown = held.empty() || FlushSectorDevice(device) == SectorResult::Ok;
  for (const HeldBoot& boot : held) {
    if (bootsDown && WriteSectors(device, 1, boot.startSector, boot.bytes) == SectorResult::Ok) continue;
    if (bootsDown) TraceLastError("WriteDBR");
    bootsDown = false;
    ++made.failed;
    if (status) status(FormatText(TextId::BlockFailed, static_cast<int>(boot.block)));
  }

  const SectorResult closed = CloseSectorDevice(device);
  if (closed != SectorResult::Ok) TraceLastError("FlushFileBuffers");
  if (makeAll != 0) filter.SelectBlock(deviceName, remembered);
  count = done;
  if (report) *report = made;
  return closed == SectorResult::Ok && made.failed == 0 ? 1 : 0;
}

}  // namespace quorvex

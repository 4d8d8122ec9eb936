/*
 * Writes blank floppies into blocks through a batch that puts each boot sector down last.
 * MakeFloppyBlocks makes its checks, opens the disk, has the filter show it whole when all blocks
 * are made, and then runs one BlockBatch: Retire once for all starts, WriteBody for each block,
 * Finish once. WriteBody runs WriteFloppyBlock against a staged device, so the same writer serves
 * direct and batched use. The batch holds the boot sectors in memory between WriteBody and Finish,
 * and a batch dropped before Finish leaves its blocks without them.
 */
#include "blocks/block_maker.h"

#include <algorithm>

#include "blocks/block_layout.h"
#include "app/texts.h"
#include "disk/trace.h"
#include "fat12/boot_programs.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"

namespace quorvex {

BlockWrite WriteFloppyBlock(SectorDevice& device, std::uint32_t startSector, FloppyType floppyType,
                            std::string_view identifier, const BootChoice& boot, const Clock& clock) {
  const std::optional<FloppyType> format = KnownFloppyType(floppyType);
  if (!format) {
    DebugTrace("No floppy type chosen: block at %x not written", startSector);
    return BlockWrite::NotWritten;
  }
  if (*format == FloppyType::Size1440K) DebugTrace("Format_144M_DBRStartSectNum:%x", startSector);
  int written = 0;
  if (!boot.bootable) {
    written = WriteFloppy(device, startSector, *format, identifier, clock);
  } else if (boot.dosVersion) {
    written = WriteBootableFloppy(device, startSector, {.format = *format, .dosVersion = *boot.dosVersion, .label = identifier}, clock);
  } else {
    return BlockWrite::NotWritten;
  }
  // Both writers answer 1 for success; any other number counts as a failure.
  return written == 1 ? BlockWrite::Written : BlockWrite::Failed;
}

bool WritesFloppy(FloppyType floppyType, const BootChoice& boot) {
  // Must agree with the branches of WriteFloppyBlock. Callers retire old boot sectors only when
  // this is true; a true answer for a choice that writes nothing would wipe old floppies and put
  // nothing in their place.
  return KnownFloppyType(floppyType).has_value() && (!boot.bootable || boot.dosVersion.has_value());
}

std::vector<std::uint32_t> BlockBatch::Retire(std::span<const std::uint32_t> starts) {
  std::vector<std::uint32_t> refused;
  // All of them asked for at once: the medium fetches the scattered sectors together.
  for (const std::uint32_t start : starts) WillReadSectors(device_, start, 1);
  // Collected over all starts so that one flush covers them: 100 starts with 3 old floppies among
  // them cost one flush, not three.
  bool anyZeroed = false;
  for (const std::uint32_t start : starts) {
    bool zeroed = false;
    if (!ZeroOldBootSector(device_, start, zeroed)) refused.push_back(start);
    anyZeroed = anyZeroed || zeroed;
  }
  // Only a disk that held floppies there pays for the flush.
  if (anyZeroed && FlushSectorDevice(device_) != SectorResult::Ok) return {starts.begin(), starts.end()};
  return refused;
}

BlockWrite BlockBatch::WriteBody(std::uint32_t block, std::uint32_t startSector, FloppyType floppyType,
                                 std::string_view identifier, const BootChoice& boot, const Clock& clock) {
  const std::optional<FloppyType> format = KnownFloppyType(floppyType);
  // Without a known type there is no geometry to size the stage by; WriteFloppyBlock traces this
  // and answers NotWritten before it uses the device.
  if (!format) return WriteFloppyBlock(device_, startSector, floppyType, identifier, boot, clock);
  const FloppyGeometry& geometry = GeometryOf(*format);
  stage_.Begin(device_, startSector, geometry.totalSectors);
  BlockWrite written = BlockWrite::NotWritten;
  {
    // The staged device lives only in this scope, so it is gone before the stage is read, changed
    // and committed below.
    SectorDevice staged = stage_.Device();
    written = WriteFloppyBlock(staged, startSector, floppyType, identifier, boot, clock);
  }
  if (written != BlockWrite::Written) return written;
  // The zeroed FATs and root directory are fills, yet the floppy is nothing without them.
  stage_.MarkNeeded(startSector, FirstDataSector(geometry));
  // The finished boot sector is read out of the stage into `pending` and zeros take its place
  // there, so Commit puts down a body that is not yet a floppy. The order matters: zeroing before
  // the read would keep zeros as the boot sector.
  Pending pending{block, startSector, {}};
  static constexpr std::array<std::uint8_t, kSectorSize> kNotYetAFloppy{};
  const std::span<const std::uint8_t> zeros[] = {kNotYetAFloppy};
  // The stage is addressed in bytes, and the product is widened first because a high start sector
  // times the sector size does not fit in 32 bits.
  const std::uint64_t bootPosition = std::uint64_t{startSector} * kSectorSize;
  std::size_t moved = 0;
  if (!stage_.Read(bootPosition, pending.bootSector, moved) || !stage_.Write(bootPosition, zeros, true, moved) ||
      !stage_.Commit()) {
    return BlockWrite::Failed;
  }
  // Queued only after Commit succeeded, so Finish cannot give a boot sector to a block whose body
  // failed.
  pending_.push_back(pending);
  return BlockWrite::Written;
}

std::vector<std::uint32_t> BlockBatch::Finish() {
  std::vector<std::uint32_t> failed;
  // The bodies must be flushed before the first boot sector goes down, or a cut could leave a boot
  // sector over a missing body. With nothing pending there is no flush.
  const bool flushed = pending_.empty() || FlushSectorDevice(device_) == SectorResult::Ok;
  for (const Pending& pending : pending_) {
    // After a failed flush the short circuit skips every write and lists every pending block as
    // failed.
    if (!flushed || WriteSectors(device_, 1, pending.startSector, pending.bootSector) != SectorResult::Ok) {
      failed.push_back(pending.block);
    }
  }
  if (!flushed) TraceLastError("FlushFileBuffers");
  // Failed blocks are dropped too: a second Finish neither retries them nor writes the others
  // again.
  pending_.clear();
  return failed;
}

BlockWrite WriteStagedFloppyBlock(SectorDevice& device, std::uint32_t startSector, FloppyType floppyType,
                                  std::string_view identifier, const BootChoice& boot, const Clock& clock) {
  BlockBatch batch(device);
  const std::uint32_t starts[] = {startSector};
  // Retiring is skipped for a choice that writes nothing, which leaves an old floppy there
  // untouched.
  if (WritesFloppy(floppyType, boot) && !batch.Retire(starts).empty()) return BlockWrite::Failed;
  // Block number 0 is only a label here, since the check below asks just whether Finish's list is
  // empty. If the body was not written, nothing is pending and `written` passes through unchanged.
  const BlockWrite written = batch.WriteBody(0, startSector, floppyType, identifier, boot, clock);
  if (!batch.Finish().empty()) return BlockWrite::Failed;
  return written;
}

WholeDisk ShowWholeDisk(BlockFilter& filter, std::string_view deviceName) {
  // Selecting comes first; the probe is needed only after a refusal, to tell a disk the filter
  // does not serve from one it serves but will not switch.
  if (filter.SelectBlock(deviceName, 0)) return WholeDisk::Selected;
  if (!filter.ProbeFilter(deviceName)) return WholeDisk::Unserved;
  DebugTrace("SelectBlock 0 refused");
  return WholeDisk::Refused;
}

namespace {

// The block that was current before a make, given back; a refusal is traced and said.
void GiveBackBlock(BlockFilter& filter, std::string_view deviceName, std::uint32_t block, const StatusSink& status,
                   MakeReport& made) {
  if (filter.SelectBlock(deviceName, block)) return;
  DebugTrace("SelectBlock %u refused: the block current before the make was not given back", block);
  if (status) status(FormatText(TextId::EnhancedGotoFailure, static_cast<int>(block)));
  // Recorded apart from `failed`, so the job's result does not change.
  made.notGivenBack = block;
}

}  // namespace

int MakeFloppyBlocks(BlockFilter& filter, std::string_view deviceName, std::uint32_t baseSector,
                     std::uint32_t firstBlock, std::uint32_t& count, int makeAll, const BlockJobSettings& settings,
                     const StatusSink& status, const Clock& clock, MakeReport* report, std::uint64_t diskSectors) {
  // Copied to `report` only on the exits after the disk was opened; the earlier returns leave the
  // caller's report as it was.
  MakeReport made;
  // The boot programs about to be written are checked before the disk is opened.
  if (const std::optional<std::string_view> damaged = DamagedBootProgram()) {
    DebugTrace("Integrity check failed: %s", std::string(*damaged).c_str());
    if (status) status(FormatText(TextId::BuiltInDataDamaged, std::string(*damaged).c_str()));
    count = 0;
    return 0;
  }
  // Bootable blocks whose system files cannot be copied are refused before the disk is opened.
  if (const std::optional<FloppyType> format = KnownFloppyType(settings.floppyType);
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
  bool giveBack = false;
  if (makeAll != 0) {
    // Must be asked before ShowWholeDisk, which changes the current block.
    remembered = filter.QueryCurrentBlock(deviceName);
    // With block 0 selected the writes below reach the blocks' real positions; with another
    // block shown they would land inside it.
    const WholeDisk whole = ShowWholeDisk(filter, deviceName);
    if (whole == WholeDisk::Refused) {
      static_cast<void>(CloseSectorDevice(device));  // nothing was written
      if (status) status(FormatText(TextId::EnhancedGotoFailure, 0));
      made.selectionRefused = true;
      count = 0;
      if (report) *report = made;
      return 0;
    }
    // On an unserved disk no block was switched, so there is none to give back.
    giveBack = whole == WholeDisk::Selected;
    // Comes after block 0 is selected, since sector 0 of the device would otherwise be that of
    // whichever block was shown.
    made.refused = CheckBlockBase(device, diskSectors, baseSector, 0);
    if (made.refused != BlockBaseFault::None) {
      static_cast<void>(CloseSectorDevice(device));  // nothing was written
      if (giveBack) GiveBackBlock(filter, deviceName, remembered, status, made);
      count = 0;
      if (report) *report = made;
      return 0;
    }
  }
  const FloppyBlockLayout layout =
      settings.layout == LayoutKind::Thousand ? kThousandBlockLayout : HundredBlockLayout(settings.floppyType);
  // Cuts to the layout's limit only, so 150 becomes 100 in the 100-floppy layout. The disk's room
  // is not looked at here; the caller must have cut `count` to it.
  if (count > layout.maxBlocks) count = layout.maxBlocks;

  // Taken from the layout, not the settings: the 1000-floppy layout has its own fixed type
  // whatever the settings name.
  const FloppyType type = layout.floppyType;
  const std::uint32_t stride = layout.slotSectors;
  const std::string typed = settings.identifier.substr(0, kMaxMadeIdentifier);
  // With makeAll, base 2048 and stride 3072 put block 2 at sector 8192. Without it the start is 0
  // for any k, because the filter already places the device at the current block.
  const auto startOf = [&](std::uint32_t k) {
    return makeAll != 0 ? BlockStartSector(baseSector, k, stride) : std::optional<std::uint32_t>(0);
  };
  BlockBatch batch(device);
  std::vector<std::uint32_t> starts;
  // The unsigned difference bounds the loop without forming firstBlock + count, which could
  // overflow. Blocks without a valid start are left out here and fail in the loop below.
  for (std::uint32_t k = firstBlock; k - firstBlock < count && WritesFloppy(type, settings.boot); ++k) {
    if (const std::optional<std::uint32_t> start = startOf(k)) starts.push_back(*start);
  }
  // Old floppies where the new ones go stop being floppies before any new byte lands.
  const std::vector<std::uint32_t> unretired = batch.Retire(starts);
  std::uint32_t done = 0;
  for (std::uint32_t k = firstBlock; done < count; ++k, ++done) {
    if (status) status(FormatText(TextId::BlockBegin, static_cast<int>(k)));
    const std::optional<std::uint32_t> start = startOf(k);
    BlockWrite written = BlockWrite::Failed;  // a block past sector 0xFFFFFFFF cannot be made
    // A block whose old boot sector could not be retired gets no body and stays Failed.
    if (start && std::find(unretired.begin(), unretired.end(), *start) == unretired.end()) {
      const std::string identifier = makeAll != 0 ? DefaultBlockIdentifier(k) : typed;
      written = batch.WriteBody(k, *start, type, identifier, settings.boot, clock);
    }
    if (written == BlockWrite::Failed) {
      ++made.failed;
      if (status) status(FormatText(TextId::BlockFailed, static_cast<int>(k)));
    } else if (status) {
      status(FormatText(TextId::BlockCompleted, static_cast<int>(k)));
    }
  }
  // These blocks already had their "completed" text. None is counted twice, because only blocks
  // that WriteBody answered as Written are pending.
  for (const std::uint32_t k : batch.Finish()) {
    ++made.failed;
    if (status) status(FormatText(TextId::BlockFailed, static_cast<int>(k)));
  }

  // The close flushes the boot sectors Finish wrote, so its failure makes the result 0 even when
  // no block failed. It comes before the filter moves off block 0, while the device's sectors
  // still mean absolute positions.
  const SectorResult closed = CloseSectorDevice(device);
  if (closed != SectorResult::Ok) TraceLastError("FlushFileBuffers");
  if (giveBack) GiveBackBlock(filter, deviceName, remembered, status, made);
  count = done;
  if (report) *report = made;
  return closed == SectorResult::Ok && made.failed == 0 ? 1 : 0;
}

}  // namespace quorvex

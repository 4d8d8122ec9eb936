#include "blocks/block_jobs.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "blocks/block_base.h"
#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "blocks/block_scan.h"
#include "app/texts.h"
#include "disk/trace.h"
#include "fat12/bootable_floppy.h"

namespace quorvex {
namespace {


BlockJobSettings ReadJobSettings(EnhancedPageView& view) {
  BlockJobSettings settings;
  settings.floppyType = view.SelectedFloppyType();
  settings.identifier = view.IdentifierText().substr(0, kMaxMadeIdentifier);
  settings.boot.bootable = view.BootableChecked();
  settings.boot.dosVersion = settings.boot.bootable ? DosVersionAtEntry(view.DosVersionIndex()) : std::nullopt;
  return settings;
}

// What a look at the whole disk came to: whether it was read, and the block the filter would
// not select, block 0 before the read or the block given back after it. A job does not
// write through a filter that refused either.
struct WholeDiskLook {
  bool read = false;
  std::optional<std::uint32_t> refused;
};

// Reads the disk with block 0 selected (the whole disk shows then) and gives the filter its
// block back. Nothing is read when the disk does not open (the job reports that; the filter
// is left untouched) or the filter refuses block 0.
WholeDiskLook ReadWholeDisk(BlockFilter& filter, const BlockDisk& disk,
                            const std::function<void(SectorDevice&)>& read) {
  WholeDiskLook look;
  {
    SectorDevice probe = OpenSectorDevice(disk.deviceName);
    if (!probe) return look;
    static_cast<void>(CloseSectorDevice(probe));
  }
  const std::uint32_t remembered = filter.QueryCurrentBlock(disk.deviceName);
  const WholeDisk whole = ShowWholeDisk(filter, disk.deviceName);
  if (whole == WholeDisk::Refused) {
    look.refused = 0;
    return look;
  }
  SectorDevice device = OpenSectorDevice(disk.deviceName);
  look.read = device.IsValid();
  if (look.read) read(device);
  static_cast<void>(CloseSectorDevice(device));  // only read
  if (whole == WholeDisk::Selected && !filter.SelectBlock(disk.deviceName, remembered)) {
    DebugTrace("SelectBlock %u refused after a look at the whole disk", remembered);
    look.refused = remembered;
  }
  return look;
}

std::string SelectionRefusalText(std::uint32_t block) {
  return FormatText(TextId::EnhancedGotoFailure, static_cast<int>(block));
}

// What a make finds on the disk before it asks: whether the readers take the drive's own
// 1000-floppy layout, which this page does not make over, and which floppies it overwrites.
struct MakeFindings {
  bool thousandLayout = false;
  std::optional<MakeOverwrite> overwrite;
  std::optional<std::uint32_t> refused;  // the block the filter would not select
};

// Whether a make can run at all: bootable blocks need their system files, which the job
// checks again before it opens the disk. A make that cannot run leaves the disk and the
// filter alone, its look before the question included.
bool SystemFilesReady(const BlockJobSettings& settings) {
  const std::optional<FloppyType> format = KnownFloppyType(settings.floppyType);
  if (!format || !settings.boot.bootable || !settings.boot.dosVersion) return true;
  return CheckDosSystemFilesFor(*format, *settings.boot.dosVersion).Ok();
}

MakeFindings FindBeforeMake(BlockFilter& filter, const BlockDisk& disk, const FloppyBlockLayout& made,
                            std::uint32_t count) {
  MakeFindings found;
  const BlockDiskExtent extent{Low32(disk.firstPartitionStart), disk.firstPartitionLength, disk.sectorCount};
  found.refused = ReadWholeDisk(filter, disk, [&](SectorDevice& device) {
                    const LayoutChoice held = ReaderLayoutOfDisk(device, extent);
                    found.thousandLayout = held.layout && held.layout->kind == LayoutKind::Thousand;
                    if (!found.thousandLayout) found.overwrite = MakeWouldOverwrite(device, extent, made, count);
                  }).refused;
  return found;
}

// Why formatting one block as `type` is refused: the filter places block k at k strides of
// the chosen type, so a type other than the disk's own would write across its neighbours;
// or the filter would not show the whole disk for the look, or not take its block back.
// Nothing when the disk does not open (the job reports that).
std::optional<std::string> LayoutRefusal(BlockFilter& filter, const BlockDisk& disk, FloppyType type) {
  std::optional<FloppyType> diskType;
  const WholeDiskLook look = ReadWholeDisk(
      filter, disk, [&](SectorDevice& device) { diskType = ReadLayoutType(device, Low32(disk.firstPartitionStart)); });
  if (look.refused) return SelectionRefusalText(*look.refused);
  if (!diskType) return std::nullopt;
  switch (ConfirmLayoutType(*diskType, type)) {
    case TypeCheck::Agrees:
      return std::nullopt;
    case TypeCheck::Disagrees:
      return FormatText(TextId::BlockTypeDisagrees,
                        std::string(GeometryOf(*KnownFloppyType(*diskType)).name).c_str());
    case TypeCheck::Unknown:
      break;
  }
  return std::string(Text(TextId::BlockLayoutUnknown));
}

// Why a make cannot run with the page's count: none asked for (an empty field reads as 0),
// or the first partition holds not one block of the type. A job of no blocks would report
// success for nothing.
std::optional<TextId> MakeCountRefusal(EnhancedPageView& view, const BlockDisk& disk) {
  if (view.BlockCount() == 0) return TextId::BlockCountZero;
  if (BlocksThatFit(disk.firstPartitionLength, BlockStride(view.SelectedFloppyType())) == 0) return TextId::BlockNoRoom;
  return std::nullopt;
}

// An event for the page's thread.
void PostToPage(BlockContext& context, std::function<void()> event) {
  if (context.post) {
    context.post(std::move(event));
  } else {
    event();
  }
}

}  // namespace

void StartMakeJob(BlockContext& context, BlockJobs& jobs) {
  const std::optional<BlockDisk> disk = context.view.SelectedDisk();
  if (disk && disk->bytesPerSector > kSectorSize) {
    context.view.ShowMessage(FormatText(TextId::SectorTooLarge, static_cast<int>(disk->bytesPerSector)),
                             Text(TextId::FormatUsbDiskTitle), MessageIcon::Error);
    return;
  }
  jobs.makeAll = 1;
  StartFormatJob(context, jobs);
}

void StartFormatJob(BlockContext& context, BlockJobs& jobs) {
  const std::optional<BlockJobRequest> request = AskForBlockJob(context, jobs.makeAll);
  if (!request) return;
  jobs.running = true;
  // The request goes to the worker by value; the end comes back with a copy of it.
  const bool started = jobs.workers.Start([&context, &jobs, request = *request] {
    const BlockJobEnd end = RunBlockJob(context, request);
    PostToPage(context, [&context, &jobs, request, end] {
      jobs.running = false;
      FinishBlockJob(context, request, end);
      if (jobs.ended) jobs.ended();
    });
  });
  if (started) return;
  jobs.running = false;
  context.view.SetSheetEnabled(true);
  context.view.ShowMessage(Text(TextId::BlockThreadFailure), Text(TextId::VarnisHintTitle), MessageIcon::Error);
}

std::optional<BlockJobRequest> AskForBlockJob(BlockContext& context, int& makeAllFlag) {
  EnhancedPageView& view = context.view;
  // Whatever comes of the job, the next "Format floppy" is no make.
  const bool makeAll = std::exchange(makeAllFlag, 0) != 0;
  const std::optional<BlockDisk> disk = view.SelectedDisk();
  if (!disk) {
    view.ShowMessage(Text(TextId::PleaseFirstSelectAUsbDisk), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
    return std::nullopt;
  }
  // Refusals come before the question: answering it should never be in vain.
  const std::optional<TextId> refusal = BlockDiskRefusal(*disk);
  const bool blankLed = !makeAll && CheckIdentifier(view.IdentifierText()) == IdentifierFault::LeadingBlank;
  const std::optional<TextId> countRefusal = makeAll ? MakeCountRefusal(view, *disk) : std::nullopt;
  if (refusal || blankLed || countRefusal) {
    const TextId text = refusal ? *refusal : blankLed ? TextId::BlockLeadingBlankIdentifier : *countRefusal;
    view.SetStatusText(Text(text));
    view.ShowMessage(Text(text), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
    return std::nullopt;
  }
  if (!makeAll && KnownFloppyType(view.SelectedFloppyType())) {
    if (const std::optional<std::string> layout = LayoutRefusal(context.filter, *disk, view.SelectedFloppyType())) {
      view.SetStatusText(*layout);
      view.ShowMessage(*layout, Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
      return std::nullopt;
    }
  }
  BlockJobRequest request;
  request.disk = *disk;
  request.makeAll = makeAll;
  request.settings = ReadJobSettings(view);
  std::string question(Text(TextId::BlockConfirmFormat));
  if (makeAll) {
    const std::uint32_t wanted = view.BlockCount();
    const std::uint64_t fit = BlocksThatFit(disk->firstPartitionLength, BlockStride(request.settings.floppyType));
    request.count = fit < wanted ? static_cast<std::uint32_t>(fit) : wanted;
    // The page keeps to the 100-floppy layout, as its status line says: it does not make its
    // blocks over the drive's own layout. Floppies of the 100-floppy layout a make writes
    // over are named in its question.
    const FloppyBlockLayout made = HundredBlockLayout(request.settings.floppyType);
    const std::uint32_t count = std::min(request.count, made.maxBlocks);
    const MakeFindings found =
        SystemFilesReady(request.settings) ? FindBeforeMake(context.filter, *disk, made, count) : MakeFindings{};
    if (found.refused || found.thousandLayout) {
      const std::string text = found.refused ? SelectionRefusalText(*found.refused)
                                             : FormatText(TextId::BlockMakeOverThousandRefused, disk->diskNumber,
                                                          disk->volumeSummary.c_str());
      view.SetStatusText(text);
      view.ShowMessage(text, Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
      return std::nullopt;
    }
    if (found.overwrite) question = MakeOverwriteText(*found.overwrite, made, count) + "\r\n" + question;
  }
  if (view.ShowMessage(question, Text(TextId::VarnisHintCapitalTitle), MessageIcon::Information,
                       MessageButtons::OkCancel) != MessageAnswer::Ok) {
    return std::nullopt;
  }
  view.SetSheetEnabled(false);

  if (!makeAll) {
    const int selected = view.SelectedBlockEntry();
    request.firstBlock = selected > 0 ? static_cast<std::uint32_t>(selected) : 0;
  }
  return request;
}

BlockJobEnd RunBlockJob(BlockContext& context, const BlockJobRequest& request) {
  BlockJobEnd end;
  // A mounted volume of the disk would keep its stale cache and write it back over the
  // new floppies, so nothing is written while one stays.
  if (context.prepareForWriting) {
    const WriteReadiness readiness = context.prepareForWriting(request.disk);
    end.diskInUse = readiness == WriteReadiness::DiskInUse;
    end.notServed = readiness == WriteReadiness::NotServed;
    if (readiness != WriteReadiness::Ready) return end;
  }
  EnhancedPageView& view = context.view;
  PostToPage(context, [&view] { view.StartLamp(); });
  std::uint32_t count = request.count;
  end.made = MakeFloppyBlocks(
      context.filter, request.disk.deviceName, Low32(request.disk.firstPartitionStart), request.firstBlock, count,
      request.makeAll ? 1 : 0, request.settings,
      [&context, &view](const std::string& text) { PostToPage(context, [&view, text] { view.SetStatusText(text); }); },
      context.clock, &end.report, request.disk.sectorCount);
  return end;
}

void FinishBlockJob(BlockContext& context, const BlockJobRequest& request, const BlockJobEnd& end) {
  EnhancedPageView& view = context.view;
  // The sheet takes input again before the report: a box it owns must be answerable, and
  // the box itself holds the page until it is closed.
  if (!end.diskInUse && !end.notServed) view.StopLamp();
  view.SetSheetEnabled(true);
  if (end.diskInUse || end.notServed) {
    const TextId text = end.diskInUse ? TextId::BlockDiskInUse : TextId::EnhancedFirstStartService;
    view.SetStatusText(Text(text));
    view.ShowMessage(Text(text), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
    return;
  }
  if (end.made == 1) {
    view.ShowMessage(Text(TextId::BlockFormatSuccess), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Information);
    const BlockDisk scanned = view.SelectedDisk().value_or(request.disk);
    std::uint32_t validBlocks = 0;
    ScanFloppyBlocks(context, scanned.deviceName, Low32(scanned.firstPartitionStart),
                     Low32(scanned.firstPartitionLength), validBlocks);
    view.SelectBlockEntry(0);
    SelectFloppyBlock(context);
    return;
  }
  std::string text;
  bool inStatus = true;  // the status line keeps it too
  if (end.report.selectionRefused) {
    text = SelectionRefusalText(0);
  } else if (const std::optional<TextId> refused = BlockBaseRefusalText(end.report.refused)) {
    text = Text(*refused);
  } else if (end.report.failed > 0) {
    text = FormatText(TextId::BlockSomeFailed, static_cast<int>(end.report.failed), static_cast<int>(request.count));
  } else {
    text = Text(TextId::BlockFormatFailure);
    inStatus = false;
  }
  // No rescan follows a failed job, so a block the filter did not take back is said here.
  if (end.report.notGivenBack) {
    text += "\r\n" + SelectionRefusalText(*end.report.notGivenBack);
    inStatus = true;
  }
  if (inStatus) view.SetStatusText(text);
  view.ShowMessage(text, Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
}

}  // namespace quorvex

#include "blocks/block_jobs.h"

#include <system_error>

#include "blocks/block_base.h"
#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "blocks/block_scan.h"
#include "app/texts.h"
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

// The type of the disk's blocks, read with block 0 selected (the whole disk shows then) and
// the filter given its block back; nothing when the disk does not open (the job reports that).
std::optional<FloppyType> DiskLayoutType(BlockFilter& filter, const BlockDisk& disk) {
  {
    // A disk that does not open is left to the job's own report, the filter untouched.
    SectorDevice probe = OpenSectorDevice(disk.deviceName);
    if (!probe) return std::nullopt;
    static_cast<void>(CloseSectorDevice(probe));
  }
  const std::uint32_t remembered = filter.QueryCurrentBlock(disk.deviceName);
  filter.SelectBlock(disk.deviceName, 0);
  SectorDevice device = OpenSectorDevice(disk.deviceName);
  std::optional<FloppyType> type;
  if (device) type = ReadLayoutType(device, Low32(disk.firstPartitionStart));
  static_cast<void>(CloseSectorDevice(device));  // only read
  filter.SelectBlock(disk.deviceName, remembered);
  return type;
}

// Why formatting one block as `type` is refused: the filter places block k at k strides of
// the chosen type, so a type other than the disk's own would write across its neighbours.
std::optional<std::string> LayoutRefusal(BlockFilter& filter, const BlockDisk& disk, FloppyType type) {
  const std::optional<FloppyType> diskType = DiskLayoutType(filter, disk);
  if (!diskType) return std::nullopt;
  switch (ConfirmLayoutType(*diskType, type)) {
    case TypeCheck::Agrees:
      return std::nullopt;
    case TypeCheck::Disagrees:
      return FormatText(TextId::BlockTypeDisagrees,
                        std::string(GeometryOf(*FloppyFormatOfType(*diskType)).name).c_str());
    case TypeCheck::Unknown:
      break;
  }
  return std::string(Text(TextId::BlockLayoutUnknown));
}

}  // namespace

bool RunWorkerInline(std::function<void()> body) {
  body();
  return true;
}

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
  std::function<void()> body = [&context, &jobs] { FormatBlocksThread(context, jobs.makeAll); };
  bool started = false;
  if (jobs.launch) {
    started = jobs.launch(std::move(body));
  } else {
    if (jobs.worker.joinable()) jobs.worker.join();
    try {
      jobs.worker = std::jthread(std::move(body));
      started = true;
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) context.view.ShowMessage(Text(TextId::BlockThreadFailure), Text(TextId::VarnisHintTitle), MessageIcon::Error);
}

int FormatBlocksThread(BlockContext& context, std::atomic<int>& makeAllFlag) {
  EnhancedPageView& view = context.view;
  const std::optional<BlockDisk> disk = view.SelectedDisk();
  // A make that ends before it starts clears the flag too, or the next "Format floppy"
  // would make all blocks.
  if (!disk) {
    makeAllFlag = 0;
    view.ShowMessage(Text(TextId::PleaseFirstSelectAUsbDisk), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
    return 0;
  }
  // Refusals come before the question: answering it should never be in vain.
  const std::optional<TextId> refusal = BlockDiskRefusal(*disk);
  const bool blankLed = makeAllFlag == 0 && CheckIdentifier(view.IdentifierText()) == IdentifierFault::LeadingBlank;
  if (refusal || blankLed) {
    makeAllFlag = 0;
    const TextId text = refusal ? *refusal : TextId::BlockLeadingBlankIdentifier;
    view.SetStatusText(Text(text));
    view.ShowMessage(Text(text), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
    return 0;
  }
  if (makeAllFlag == 0 && FloppyFormatOfType(view.SelectedFloppyType())) {
    if (const std::optional<std::string> layout = LayoutRefusal(context.filter, *disk, view.SelectedFloppyType())) {
      view.SetStatusText(*layout);
      view.ShowMessage(*layout, Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
      return 0;
    }
  }
  if (view.ShowMessage(Text(TextId::BlockConfirmFormat), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Information,
                       MessageButtons::OkCancel) != MessageAnswer::Ok) {
    makeAllFlag = 0;
    return 0;
  }
  view.SetSheetEnabled(false);

  // A mounted volume of the disk would keep its stale cache and write it back over the
  // new floppies, so nothing is written while one stays.
  if (context.prepareForWriting && context.prepareForWriting(*disk) == 0) {
    makeAllFlag = 0;
    view.SetStatusText(Text(TextId::BlockDiskInUse));
    view.ShowMessage(Text(TextId::BlockDiskInUse), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
    view.SetSheetEnabled(true);
    return 0;
  }

  const int makeAll = makeAllFlag.exchange(0);
  const BlockJobSettings settings = ReadJobSettings(view);
  std::uint32_t firstBlock = 0;
  std::uint32_t count = 1;
  if (makeAll != 0) {
    // The 100-block limit is MakeFloppyBlocks's own.
    const std::uint32_t wanted = view.BlockCount();
    const std::uint64_t fit = BlocksThatFit(disk->firstPartitionLength, BlockStride(settings.floppyType));
    count = fit < wanted ? static_cast<std::uint32_t>(fit) : wanted;
  } else {
    const int selected = view.SelectedBlockEntry();
    firstBlock = selected > 0 ? static_cast<std::uint32_t>(selected) : 0;
  }

  view.StartLamp();
  MakeReport report;
  const std::uint32_t asked = count;
  const int made = MakeFloppyBlocks(
      context.filter, disk->deviceName, Low32(disk->firstPartitionStart), firstBlock, count, makeAll, settings,
      [&view](const std::string& text) { view.SetStatusText(text); }, context.clock, &report, disk->sectorCount);
  view.StopLamp();

  if (made == 1) {
    view.ShowMessage(Text(TextId::BlockFormatSuccess), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Information);
    const BlockDisk scanned = view.SelectedDisk().value_or(*disk);
    std::uint32_t validBlocks = 0;
    ScanFloppyBlocks(context, scanned.deviceName, Low32(scanned.firstPartitionStart),
                     Low32(scanned.firstPartitionLength), validBlocks);
    view.SelectBlockEntry(0);
    SelectFloppyBlock(context);
  } else if (const std::optional<TextId> refused = BlockBaseRefusalText(report.refused)) {
    view.SetStatusText(Text(*refused));
    view.ShowMessage(Text(*refused), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
  } else if (report.failed > 0) {
    const std::string text = FormatText(TextId::BlockSomeFailed, static_cast<int>(report.failed), static_cast<int>(asked));
    view.SetStatusText(text);
    view.ShowMessage(text, Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
  } else {
    view.ShowMessage(Text(TextId::BlockFormatFailure), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error);
  }
  view.SetSheetEnabled(true);
  return 0;
}

}  // namespace quorvex

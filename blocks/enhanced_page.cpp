/*
 * Joins one page's controls to the disk table, the block operations and the block filter service.
 * Entry i of the disk list stands for record i of table_, and Refresh rebuilds both while holding
 * on to the chosen disk by name. The block operations reach the controls through BlockSide, which
 * context_ carries along with the filter and the clock. Work done on a worker returns to the page
 * through events_, so controls are touched on the page's side. Initialise has to run before the
 * other handlers, because they turn positions in the lists it fills into floppy types. Device
 * changes that arrive during a job wait for its end.
 */
#include "blocks/enhanced_page.h"

#include <algorithm>
#include <limits>

#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "blocks/block_maker.h"
#include "blocks/block_scan.h"
#include "discovery/drive_list.h"
#include "disk/trace.h"

namespace quorvex {
namespace {

constexpr int kDos71Entry = 1;
constexpr int kDefaultTypeEntry = EntryOfFloppyType(FloppyType::Size1440K);
constexpr std::string_view kDevicePrefix = "\\Device";

// Clamps instead of wrapping: 3000000000 becomes 2147483647, so a large block number never turns
// into a negative list index.
int AsInt(std::uint64_t value) {
  return static_cast<int>(std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
}

// The name the block service's write preparation takes: the device object where the
// platform knows one, else the device name (disk images have no device object).
std::string PreparationName(const BlockDisk& disk) {
  return disk.deviceObjectName.empty() ? disk.deviceName : disk.deviceObjectName;
}

// Tells the filter the page's layout. A disk it does not serve refuses by nature; a refusal
// for one it serves is traced here, and the block selection that follows configures again
// and says it (SelectFloppyBlock).
void ConfigureForPage(BlockFilter& filter, const BlockDisk& disk, std::uint32_t mode, FloppyType type) {
  if (ConfigureBlocksForDisk(filter, disk, mode, type) == LayoutSent::Refused && disk.filterPresent != 0) {
    DebugTrace("ConfigureBlocks refused (mode %u)", mode);
  }
}

}  // namespace

// The text is copied into strings, so the result stays usable after Refresh has rewritten the
// table the record came from.
BlockDisk BlockDiskOf(const DriveRecord& record) {
  BlockDisk disk;
  disk.deviceName = std::string(TextOf(record.deviceName));
  disk.driveName = std::string(TextOf(record.driveName));
  disk.deviceObjectName = std::string(TextOf(record.deviceObjectName));
  disk.diskNumber = static_cast<int>(record.diskNumber);
  disk.volumeSummary = std::string(TextOf(record.volumeSummary));
  disk.firstPartitionStart = record.firstPartitionStart;
  disk.firstPartitionLength = record.firstPartitionLength;
  disk.sectorCount = record.sectorCount;
  disk.bytesPerSector = record.bytesPerSector;
  disk.filterPresent = static_cast<int>(record.filterPresent);
  return disk;
}

// Reads a number typed by the user: " 12 " gives 12, while an empty field, "-1" and "12a" give 0.
// Callers therefore can't tell a bad entry from block 0. Numbers too large for 32 bits stop at
// 4294967295.
std::uint32_t ReadBlockNumber(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    // Clamping at each digit keeps value within 32 bits before the next multiplication by ten, so
    // the 64-bit sum can't overflow however many digits are typed.
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'),
                                    std::numeric_limits<std::uint32_t>::max());
  }
  return static_cast<std::uint32_t>(value);
}

// Strips the prefix but keeps the backslash after it: "\Device\Example" becomes "\Example". A name
// without the prefix is passed on whole, and an empty one stays empty.
std::string ServiceNameOf(const DriveRecord& record) {
  std::string_view name = TextOf(record.deviceObjectName);
  if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
  return std::string(name);
}

// The block side: the block operations' names for the page's controls.

std::optional<BlockDisk> EnhancedPage::BlockSide::SelectedDisk() {
  return page_.SelectedDisk();
}

FloppyType EnhancedPage::BlockSide::SelectedFloppyType() {
  return FloppyTypeAtEntry(page_.view_.SelectedChoice(kEnhancedTypeList));
}

void EnhancedPage::BlockSide::SetStatusText(std::string_view text) {
  page_.view_.SetText(kEnhancedStatus, text);
}

void EnhancedPage::BlockSide::ClearBlockList() {
  page_.view_.ClearChoices(kEnhancedBlockList);
}

void EnhancedPage::BlockSide::AddBlockEntry(std::string_view text) {
  page_.view_.AddChoice(kEnhancedBlockList, text);
}

int EnhancedPage::BlockSide::BlockEntryCount() {
  return page_.view_.ChoiceCount(kEnhancedBlockList);
}

void EnhancedPage::BlockSide::SelectBlockEntry(int index) {
  page_.view_.SelectChoice(kEnhancedBlockList, index);
}

int EnhancedPage::BlockSide::SelectedBlockEntry() {
  return page_.view_.SelectedChoice(kEnhancedBlockList);
}

std::string EnhancedPage::BlockSide::BlockEntryText(int index) {
  return page_.view_.ChoiceText(kEnhancedBlockList, index);
}

void EnhancedPage::BlockSide::SetCurrentBlockNumber(std::uint32_t block) {
  page_.view_.SetText(kEnhancedCurrentBlock, std::to_string(block));
}

// The field is free text, so whatever ReadBlockNumber can't read as digits counts as block 0 here.
std::uint32_t EnhancedPage::BlockSide::CurrentBlockNumber() {
  return ReadBlockNumber(page_.view_.GetText(kEnhancedCurrentBlock));
}

void EnhancedPage::BlockSide::SetIdentifierText(std::string_view text) {
  page_.view_.SetText(kEnhancedIdentifierField, text);
}

// Text beyond kMaxMadeIdentifier characters is cut off here, whatever limit the field itself has.
std::string EnhancedPage::BlockSide::IdentifierText() {
  return page_.view_.GetText(kEnhancedIdentifierField).substr(0, kMaxMadeIdentifier);
}

void EnhancedPage::BlockSide::SetGroupCaption(std::string_view text) {
  page_.view_.SetText(kEnhancedFloppyGroup, text);
}

void EnhancedPage::BlockSide::SetCountCaption(std::string_view text) {
  page_.view_.SetText(kEnhancedCountLabel, text);
}

void EnhancedPage::BlockSide::SetBlockCount(std::uint32_t count) {
  page_.view_.SetText(kEnhancedCountField, std::to_string(count));
}

std::uint32_t EnhancedPage::BlockSide::BlockCount() {
  return ReadBlockNumber(page_.view_.GetText(kEnhancedCountField));
}

void EnhancedPage::BlockSide::SetServiceBox(bool checked) {
  page_.view_.SetChecked(kEnhancedServiceBox, checked);
}

bool EnhancedPage::BlockSide::BootableChecked() {
  return page_.view_.IsChecked(kEnhancedBootable);
}

int EnhancedPage::BlockSide::DosVersionIndex() {
  return page_.view_.SelectedChoice(kEnhancedDosList);
}

// Jobs and service switches name themselves as separate lamp users, so each one's stop is told
// apart from the other's.
void EnhancedPage::BlockSide::StartLamp() {
  page_.StartLamp(LampUser::Job);
}

void EnhancedPage::BlockSide::StopLamp() {
  page_.StopLamp(LampUser::Job);
}

void EnhancedPage::BlockSide::SetSheetEnabled(bool enabled) {
  page_.view_.SetSheetEnabled(enabled);
}

MessageAnswer EnhancedPage::BlockSide::ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                                                   MessageButtons buttons) {
  return page_.view_.ShowMessage(text, title, icon, buttons);
}

// The page.

EnhancedPage::EnhancedPage(EnhancedPageControls& view, EnhancedPageServices services)
    : view_(view),
      services_(std::move(services)),
      events_([&view](std::function<void()> call) { view.PostToPage(std::move(call)); }),
      context_{blockSide_,
               services_.filter,
               [this](std::string_view driveName) { services_.service.RestartVolume(driveName); },
               services_.clock,
               [this](const BlockDisk& disk) { return PrepareForWriting(disk); },
               [this](std::function<void()> event) { events_.Post(std::move(event)); }},
      serviceWorkers_(services_.runner),
      jobs_(services_.runner) {
  // JobEnded catches up on device changes that DeviceChanged put off while the job ran.
  jobs_.ended = [this] { JobEnded(); };
}

// The block operations call this through context_ before they write. Preparation comes first, and
// if it fails the filter isn't probed. A disk whose filterPresent is 0 is Ready after preparation
// alone.
WriteReadiness EnhancedPage::PrepareForWriting(const BlockDisk& disk) {
  if (!services_.service.PrepareDiskForWriting(PreparationName(disk))) return WriteReadiness::DiskInUse;
  // A refresh may have pointed the disk's name at the disk itself again (each page's
  // enumeration registers it); a filter that claims the name on every call, as the Linux
  // block view does, holds it again before the writes open it. One that no longer serves
  // the disk leaves the name on the whole disk, where a block's writes do not belong.
  if (disk.filterPresent != 0 && !services_.filter.ProbeFilter(disk.deviceName)) {
    DebugTrace("ProbeFilter: the disk is no longer served; nothing written");
    return WriteReadiness::NotServed;
  }
  return WriteReadiness::Ready;
}

// Undoes what is still active: Cancel clears registered_ when it unregisters, so a page closed
// that way isn't unregistered twice.
EnhancedPage::~EnhancedPage() {
  if (lamp_.Lit()) view_.StopLampTimer();
  if (registered_) view_.UnregisterDeviceNotifications();
}

DriveListView& EnhancedPage::List() { return view_.DriveList(kEnhancedDiskList); }

std::size_t EnhancedPage::Count() const { return CountRecordsInUse(table_); }

// Turns the list position into an index into table_. No selection, or a position past the records
// in use, gives nullopt, so callers may index the table with the result until the next Refresh.
std::optional<std::size_t> EnhancedPage::SelectedRecord() {
  const int selected = List().SelectedEntry();
  if (selected < 0 || static_cast<std::size_t>(selected) >= Count()) return std::nullopt;
  return static_cast<std::size_t>(selected);
}

std::optional<BlockDisk> EnhancedPage::SelectedDisk() {
  const std::optional<std::size_t> selected = SelectedRecord();
  if (!selected) return std::nullopt;
  return BlockDiskOf(table_[*selected]);
}

void EnhancedPage::SelectSaved() { List().SelectEntry(savedSelection_); }

// With nothing selected the first entry is remembered, so savedSelection_ is not negative after
// this call.
void EnhancedPage::RememberSelection() {
  const int selected = List().SelectedEntry();
  savedSelection_ = selected < 0 ? 0 : selected;
}

// Rebuilds the list and the table, then looks for the disk chosen before by its device name. If
// that disk was entry 0 and a new stick takes entry 0, the search finds it at entry 1 and selects
// it there.
void EnhancedPage::Refresh() {
  const std::optional<std::size_t> before = SelectedRecord();
  const std::string name = before ? std::string(TextOf(table_[*before].deviceName)) : std::string();
  RefreshDriveList(DrivePage::Enhanced, List(), table_, services_.source, savedSelection_);
  // Another stick coming or going moves the list under the chosen disk; the page stays on
  // that disk rather than on its old position, which may now be another stick.
  const std::optional<std::size_t> after = SelectedRecord();
  // An empty name means nothing was chosen before, and the selection made by the refresh stands.
  // It also stands when the old disk is gone, because the loop then finds no match.
  if (!name.empty() && (!after || TextOf(table_[*after].deviceName) != name)) {
    for (std::size_t i = 0; i < Count(); ++i) {
      if (TextOf(table_[i].deviceName) != name) continue;
      savedSelection_ = static_cast<int>(i);
      SelectSaved();
      break;
    }
  }
  // Looked up again because SelectSaved may have moved the selection since the last lookup; the
  // service box must show the flag of the disk that is now chosen.
  const std::optional<std::size_t> selected = SelectedRecord();
  view_.SetChecked(kEnhancedServiceBox, selected && table_[*selected].filterPresent != 0);
}

void EnhancedPage::Scan() {
  const std::optional<BlockDisk> disk = SelectedDisk();
  // Without a disk the scan empties the block list and asks for one; no filter is called.
  ScanFloppyBlocks(context_, disk ? disk->deviceName : std::string(), disk ? Low32(disk->firstPartitionStart) : 0,
                   disk ? Low32(disk->firstPartitionLength) : 0, validBlocks_);
}

void EnhancedPage::ShowError(std::string_view text) {
  view_.ShowMessage(text, Text(TextId::VarnisHintTitle), MessageIcon::Error, MessageButtons::Ok);
}

// The lamps and their timer are touched when the lamp state reports a change, so the timer isn't
// started again for a user who joins while they are already lit.
void EnhancedPage::StartLamp(LampUser user) {
  if (!lamp_.Start(user)) return;
  view_.ShowLamps(true);
  view_.StartLampTimer(kLampPeriod);
}

void EnhancedPage::StopLamp(LampUser user) {
  if (!lamp_.Stop(user)) return;
  view_.StopLampTimer();
  view_.ShowLamps(false);
}

// A tick still under way when the lamps go out finds Lit() false and paints nothing.
void EnhancedPage::LampTick() {
  if (lamp_.Lit()) view_.PaintLamps(lamp_.NextFrame());
}

// Fills and presets the controls first and looks for disks last, because the scan and the handlers
// read those controls, the floppy type among them. Calling it twice would add the list entries
// twice.
void EnhancedPage::Initialise() {
  if (LanguageFlag() == kEnglish) {
    for (const auto& [control, text] : kEnhancedCaptions) view_.SetText(control, Text(text));
  }
  view_.AddChoice(kEnhancedDosList, Text(TextId::Dos622Entry));
  view_.AddChoice(kEnhancedDosList, Text(TextId::Dos71Entry));
  view_.SelectChoice(kEnhancedDosList, kDos71Entry);
  // The DOS version matters for a bootable floppy, so the list stays disabled until the bootable
  // box is ticked; Clicked switches it along with the box.
  view_.SetEnabled(kEnhancedDosList, false);
  jobs_.makeAll = 0;
  // The order of these three entries must agree with EntryOfFloppyType and FloppyTypeAtEntry,
  // which translate between list positions and types. A changed order would make blocks of another
  // size than the list shows.
  view_.AddChoice(kEnhancedTypeList, Text(TextId::Floppy720K));
  view_.AddChoice(kEnhancedTypeList, Text(TextId::Floppy1200K));
  view_.AddChoice(kEnhancedTypeList, Text(TextId::Floppy1440K));
  view_.SelectChoice(kEnhancedTypeList, kDefaultTypeEntry);

  view_.RegisterDeviceNotifications();
  registered_ = true;

  view_.SetText(kEnhancedCurrentBlock, "1");
  view_.SetText(kEnhancedStatus, Text(TextId::BlockSelectUsbDisk));
  view_.LimitText(kEnhancedIdentifierField, kIdentifierFieldLimit);

  // Refresh takes its starting selection from this field, so it is set before the call.
  savedSelection_ = 0;
  Refresh();
  view_.ShowLamps(false);
  if (SelectedRecord()) {
    Scan();
    RememberSelection();
  }
}

void EnhancedPage::Shown() {
  // A switch still under way keeps its lamps; nothing else can run while the page was away.
  if (!lamp_.Lit()) view_.ShowLamps(false);
  // The disks may have changed while the page was hidden, so the table is renewed before a disk is
  // taken from it.
  Refresh();
  const std::optional<BlockDisk> disk = SelectedDisk();
  if (!disk) return;
  // The filter is given the page's mode and floppy type before the scan and the block selection,
  // the order TypeChanged keeps as well.
  ConfigureForPage(services_.filter, *disk, kBlockModeShown,
                   FloppyTypeAtEntry(view_.SelectedChoice(kEnhancedTypeList)));
  Scan();
  // A disk without the filter is scanned but has no current block to select, so the selection is
  // left out.
  if (disk->filterPresent != 0) SelectFloppyBlock(context_);
}

// Counterpart of Shown: it saves the selected entry and puts a served disk into the hidden mode.
// Unlike Shown, it sends nothing to a disk the filter doesn't serve.
void EnhancedPage::Hidden() {
  RememberSelection();
  const std::optional<BlockDisk> disk = SelectedDisk();
  if (disk && disk->filterPresent != 0) {
    // The page is going: the trace is all that can say a refusal.
    ConfigureForPage(services_.filter, *disk, kBlockModeHidden,
                     FloppyTypeAtEntry(view_.SelectedChoice(kEnhancedTypeList)));
  }
}

void EnhancedPage::Activated() { SelectSaved(); }

void EnhancedPage::Deactivated() { RememberSelection(); }

// Returns false to refuse closing while a job runs. Otherwise notifications end first, and
// registered_ turns false, so a second call returns true without asking again. The question
// appears when a listed disk is still served.
bool EnhancedPage::Cancel() {
  if (JobRunning()) return false;
  if (!registered_) return true;  // closed before
  view_.UnregisterDeviceNotifications();
  registered_ = false;
  for (std::size_t i = 0; i < Count(); ++i) {
    if (table_[i].filterPresent == 0) continue;
    const MessageAnswer answer = view_.ShowMessage(Text(TextId::EnhancedExitQuestion), Text(TextId::VarnisHintTitle),
                                                   MessageIcon::Error, MessageButtons::YesNo);
    if (answer == MessageAnswer::Yes) {
      // The callback is optional. The return value is true after a Yes too, so bringing the sheet
      // back rests on this call alone.
      if (services_.showSheetAgain) services_.showSheetAgain();
      break;
    }
  }
  return true;
}

// Other kinds of change are ignored. During a job nothing is refreshed, since that would rewrite
// the table and the block list under the job; a flag records that something happened.
void EnhancedPage::DeviceChanged(DeviceChange change) {
  if (change == DeviceChange::Other) return;
  if (jobs_.running) {
    // A flag rather than a queue: three changes during one job lead to a single refresh
    // afterwards, which reads the disks as they are by then.
    deviceChangeWaiting_ = true;
    return;
  }
  view_.SetText(kEnhancedStatus, Text(TextId::BlockSelectUsbDisk));
  Refresh();
  Scan();
  SelectSaved();
}

void EnhancedPage::Clicked(int control) {
  switch (control) {
    case kEnhancedServiceBox:
      StartServiceSwitch();
      break;
    case kEnhancedPrevious:
      Previous();
      break;
    case kEnhancedNext:
      Next();
      break;
    case kEnhancedGoTo:
      GoTo();
      break;
    case kEnhancedIdentifierButton:
      ChangeIdentifier();
      break;
    case kEnhancedBootable:
      // The DOS list can be used exactly while the bootable box is ticked.
      view_.SetEnabled(kEnhancedDosList, view_.IsChecked(kEnhancedBootable));
      break;
    // The sheet takes no input while a job runs; a press that gets through anyway waits
    // for nothing and starts nothing.
    case kEnhancedMake:
      if (!jobs_.running) StartMakeJob(context_, jobs_);
      break;
    case kEnhancedFormat:
      if (!jobs_.running) StartFormatJob(context_, jobs_);
      break;
    default:
      break;
  }
}

void EnhancedPage::SelectionChanged(int control) {
  switch (control) {
    case kEnhancedDiskList: {
      const std::optional<std::size_t> selected = SelectedRecord();
      if (!selected) return;
      // Saved before the scan, so the SelectSaved call at the end returns to the entry just
      // chosen.
      savedSelection_ = static_cast<int>(*selected);
      Scan();
      SelectFloppyBlock(context_);
      // The record is looked up again instead of reusing the earlier index, because the scan and
      // the block selection have run in between.
      const std::optional<std::size_t> now = SelectedRecord();
      view_.SetChecked(kEnhancedServiceBox, now && table_[*now].filterPresent != 0);
      SelectSaved();
      break;
    }
    case kEnhancedBlockList: {
      std::optional<BlockDisk> disk;
      if (NeedServedDisk(disk, TextId::EnhancedStartService)) SelectFloppyBlock(context_);
      break;
    }
    case kEnhancedTypeList:
      TypeChanged();
      break;
    default:
      break;
  }
}

// Shared gate for the actions that need a disk under the filter. It shows the message itself, so
// callers just return on false; notServed lets each choose its wording. On true, disk holds a
// value and may be dereferenced.
bool EnhancedPage::NeedServedDisk(std::optional<BlockDisk>& disk, TextId notServed) {
  disk = SelectedDisk();
  if (!disk) {
    ShowError(Text(TextId::BlockSelectUsbDisk));
    return false;
  }
  if (disk->filterPresent == 0) {
    ShowError(Text(notServed));
    return false;
  }
  return true;
}

void EnhancedPage::Previous() {
  std::optional<BlockDisk> disk;
  if (!NeedServedDisk(disk, TextId::EnhancedFirstStartService)) return;
  const std::uint32_t current = ReadBlockNumber(view_.GetText(kEnhancedCurrentBlock));
  // Stops at the first block, and also when the field is empty or not a number, since both read as
  // 0.
  if (current == 0) return;
  view_.SelectChoice(kEnhancedBlockList, static_cast<int>(current - 1));
  // GoTo reads the block number from this field, so the field must be written before the call.
  // From block 5, the field becomes 4 and GoTo selects block 4.
  view_.SetText(kEnhancedCurrentBlock, std::to_string(current - 1));
  GoTo();
}

void EnhancedPage::Next() {
  std::optional<BlockDisk> disk;
  if (!NeedServedDisk(disk, TextId::EnhancedStartService)) return;
  // Added in 64 bits: a field clamped to 4294967295 gives 4294967296, which fails the range check,
  // where 32-bit arithmetic would wrap to block 0.
  const std::uint64_t next = std::uint64_t{ReadBlockNumber(view_.GetText(kEnhancedCurrentBlock))} + 1;
  const std::uint64_t fit =
      BlocksThatFit(disk->firstPartitionLength, BlockStride(FloppyTypeAtEntry(view_.SelectedChoice(kEnhancedTypeList))));
  // Blocks count from 0, so with room for 100 the last is 99. From 98 the step to 99 is taken;
  // from 99 the next would be 100, and the error is shown with the field unchanged.
  if (next < fit && next < kMaxFloppyBlocks) {
    view_.SelectChoice(kEnhancedBlockList, static_cast<int>(next));
    view_.SetText(kEnhancedCurrentBlock, std::to_string(next));
    GoTo();
    return;
  }
  ShowError(FormatText(TextId::EnhancedBlockSloppedOver, AsInt(fit)));
}

void EnhancedPage::GoTo() {
  std::optional<BlockDisk> disk;
  if (!NeedServedDisk(disk, TextId::EnhancedFirstStartService)) return;
  const std::uint32_t block = ReadBlockNumber(view_.GetText(kEnhancedCurrentBlock));
  const std::uint64_t fit =
      BlocksThatFit(disk->firstPartitionLength, BlockStride(FloppyTypeAtEntry(view_.SelectedChoice(kEnhancedTypeList))));
  // A partition too small for one block gives a fit of 0, and then block 0 is refused too.
  if (block >= fit) {
    ShowError(Text(TextId::EnhancedFloppySloppedOver));
    return;
  }
  // The list follows the field, so the button makes the numbered block current whoever
  // wrote the number.
  view_.SelectChoice(kEnhancedBlockList, AsInt(block));
  // SelectFloppyBlock gets the block through context_, so the list has to be set first. This is
  // the one call in the page that turns a false result into a message.
  if (!SelectFloppyBlock(context_)) ShowError(FormatText(TextId::EnhancedGotoFailure, AsInt(block)));
}

void EnhancedPage::ChangeIdentifier() {
  std::optional<BlockDisk> disk;
  if (!NeedServedDisk(disk, TextId::EnhancedStartService)) return;
  DebugTrace("**ModifyFloppyIdentify");
  ChangeBlockIdentifier(context_, disk->deviceName, Low32(disk->firstPartitionStart));
}

void EnhancedPage::TypeChanged() {
  const int type = view_.SelectedChoice(kEnhancedTypeList);
  // With no entry chosen, the control's own text is used, so the button caption still gets a name.
  const std::string name = type >= 0 ? view_.ChoiceText(kEnhancedTypeList, type) : view_.GetText(kEnhancedTypeList);
  view_.SetText(kEnhancedMake, FormatText(TextId::EnhancedMakeTypeCaption, name.c_str()));
  const std::optional<BlockDisk> disk = SelectedDisk();
  if (!disk) {
    Scan();  // the block list of no disk: empty, with the request for one
    return;
  }
  ConfigureForPage(services_.filter, *disk, kBlockModeShown, FloppyTypeAtEntry(type));
  Scan();
  // The scan renews the block list, so the selection is set afterwards, from the block the filter
  // reports as current for this disk.
  view_.SelectChoice(kEnhancedBlockList, AsInt(services_.filter.QueryCurrentBlock(disk->deviceName)));
  SelectFloppyBlock(context_);
}

// Jobs.

void EnhancedPage::JobEnded() {
  if (!deviceChangeWaiting_) return;
  // Cleared before the replay, because DeviceChanged sets it again if it finds a job running.
  deviceChangeWaiting_ = false;
  // The kind of the held-back change isn't kept. Arrival serves for all of them, since
  // DeviceChanged treats everything but Other alike. The running flag must already be false here,
  // or the change would just be put off again.
  DeviceChanged(DeviceChange::Arrival);
}

// The block service.

void EnhancedPage::StartServiceSwitch() {
  if (serviceRunning_) return;  // the box is held until the last switch has ended
  StartLamp(LampUser::Service);
  // One switch at a time: a second would read a box the first is about to change.
  view_.SetEnabled(kEnhancedServiceBox, false);
  const std::optional<std::size_t> index = SelectedRecord();
  if (!index) {
    view_.ShowMessage(Text(TextId::EnhancedSelectDiskFirst), Text(TextId::VarnisHintCapitalTitle), MessageIcon::Error,
                      MessageButtons::Ok);
    view_.SetChecked(kEnhancedServiceBox, false);
    // The box was unticked just above and no record is selected, so there is no flag to mirror;
    // this call ends the lamps and enables the box.
    ServiceDone(false);
    return;
  }
  // The click has already changed the box, so its state is the one wanted: ticked means switch on.
  // The record is copied because the worker must not read table_, which the page may refresh
  // meanwhile.
  ServiceRequest request{table_[*index], view_.IsChecked(kEnhancedServiceBox), FloppyTypeAtEntry(view_.SelectedChoice(kEnhancedTypeList))};
  // Set before the worker starts, because ServiceSwitched clears it and mustn't be overtaken by
  // this assignment.
  serviceRunning_ = true;
  const bool started = serviceWorkers_.Start([this, request] {
    const ServiceEnd end = SwitchBlockService(request);
    // The worker hands its result over as an event, so the table and the controls are changed on
    // the page's thread.
    events_.Post([this, request, end] { ServiceSwitched(request, end); });
  });
  if (!started) {
    serviceRunning_ = false;
    // No worker means nothing was switched, so the box goes back to the selected record's flag.
    ServiceDone(true);
  }
}

// Worker: only the block service and the filter, from the request.
EnhancedPage::ServiceEnd EnhancedPage::SwitchBlockService(ServiceRequest request) {
  // Changes go into the request's own copy of the record, and the new filterPresent travels back
  // in ServiceEnd for ServiceSwitched to store.
  FilterService& service = services_.service;
  DriveRecord& record = request.record;
  const std::string name = ServiceNameOf(record);
  ServiceEnd end;
  if (request.switchOn) {
    // A result of 0 ends the attempt before any disk is touched. refused, not text, then carries
    // the message, and filterPresent isn't filled in.
    if (service.InstallFilterService() == 0) {
      end.refused = TextId::EnhancedDriverMissing;
      return end;
    }
    // Serving the disk restarts it, which drops what the system had mounted of it; a host
    // that refuses to serve a mounted disk is cleared of its mounts first.
    static_cast<void>(service.PrepareDiskForWriting(PreparationName(BlockDiskOf(record))));
    // The outcome rests on this call: the preparation before it has its result dropped on purpose,
    // and attaching is tried either way.
    switch (service.ChangeBlockFilter(FilterChange::Attach, name, record)) {
      case kFilterChangeDone:
        // Set before the layout is sent, because BlockDiskOf copies the flag into the disk that
        // ConfigureBlocksForDisk receives.
        record.filterPresent = 1;
        // Served but without the page's layout, blocks would not lie where the page puts them.
        if (ConfigureBlocksForDisk(services_.filter, BlockDiskOf(record), kBlockModeShown, request.type) ==
            LayoutSent::Refused) {
          DebugTrace("ConfigureBlocks refused after the service started");
          // The failure text is shown although the disk is served: filterPresent stays 1, so the
          // box ends up ticked and the user can switch the service off again.
          end.text = TextId::EnhancedStartFailure;
          break;
        }
        end.text = TextId::EnhancedServiceStarted;
        break;
      case kFilterNoSuchDisk:
        end.text = TextId::BlockSelectUsbDisk;
        break;
      case kFilterChangeLater:  // the flag stays as the service's closing probe found it
        end.text = TextId::EnhancedStartLater;
        break;
      default:
        end.text = TextId::EnhancedStartFailure;
        break;
    }
  } else {
    switch (service.ChangeBlockFilter(FilterChange::Detach, name, record)) {
      case kFilterChangeDone:
        record.filterPresent = 0;
        end.text = TextId::EnhancedServiceClosed;
        break;
      case kFilterNoSuchDisk:
        end.text = TextId::BlockSelectUsbDisk;
        break;
      case kFilterChangeLater:
        // Unlike a delayed start, a delayed close clears the flag at once, so the page treats the
        // disk as no longer served.
        record.filterPresent = 0;
        end.text = TextId::EnhancedCloseLater;
        break;
      default:
        end.text = TextId::EnhancedCloseFailure;
        break;
    }
  }
  end.filterPresent = record.filterPresent;
  return end;
}

// Page thread: the switch's end, posted by its worker.
void EnhancedPage::ServiceSwitched(const ServiceRequest& request, const ServiceEnd& end) {
  serviceRunning_ = false;
  // A refusal leaves the table as it was: the box is unticked directly, and false keeps
  // ServiceDone from setting it again from the record.
  if (end.refused) {
    view_.ShowMessage(Text(*end.refused), Text(TextId::VarnisHintTitle), MessageIcon::Information, MessageButtons::Ok);
    view_.SetChecked(kEnhancedServiceBox, false);
    ServiceDone(false);
    return;
  }
  // The table may have been refreshed meanwhile: the disk is found by its name.
  for (std::size_t i = 0; i < Count(); ++i) {
    // If the disk was removed during the switch, no name matches and the result is dropped without
    // touching another disk's flag.
    if (TextOf(table_[i].deviceName) == TextOf(request.record.deviceName)) table_[i].filterPresent = end.filterPresent;
  }
  // The lamps go out before the message box opens, so they don't run on while it waits for an
  // answer.
  StopLamp(LampUser::Service);
  view_.ShowMessage(Text(end.text), Text(TextId::VarnisHintTitle), MessageIcon::Information, MessageButtons::Ok);
  ServiceDone(true);
}

// Common end of a switch, whether it finished, was refused or never started: it releases the lamps
// and the box that StartServiceSwitch held. With mirrorFlag the box shows the flag of the disk
// selected now, which may not be the disk that was switched.
void EnhancedPage::ServiceDone(bool mirrorFlag) {
  StopLamp(LampUser::Service);
  view_.SetEnabled(kEnhancedServiceBox, true);
  if (!mirrorFlag) return;
  const std::optional<std::size_t> selected = SelectedRecord();
  view_.SetChecked(kEnhancedServiceBox, selected && table_[*selected].filterPresent != 0);
}

}  // namespace quorvex

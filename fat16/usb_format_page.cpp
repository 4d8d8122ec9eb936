/*
 * Runs the format page: fills its controls, turns their contents into format options, and hands
 * the work to a worker thread. Start does the refusing, asking and opening on the page's thread,
 * then gives the worker the device with copies of the disk record and options. The worker reaches
 * the page only through channel_, whose calls are posted back, so controls are touched on the
 * page's thread alone. FormatFinished closes the cycle by waiting for the worker, reporting
 * formatSucceeded_ and enabling the controls again. From just before the worker starts until then,
 * jobRunning_ keeps a second format from starting.
 */
#include "fat16/usb_format_page.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "discovery/drive_list.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "fat16/fat16_formatter.h"

namespace quorvex {
namespace {

struct FocusHint {
  int control;
  TextId hint;
};
constexpr FocusHint kFocusHints[] = {
    {kUsbVolumeLabelField, TextId::HintVolumeLabel}, {kUsbRootField, TextId::HintRootEntries},
    {kUsbClusterList, TextId::HintClusterSize},      {kUsbFatCountList, TextId::HintFatCount},
    {kUsbFillField, TextId::HintFillByte},
};

// These are positions in the choice lists, so they must follow the order in which Initialise adds
// the entries.
constexpr int kBootModeFddEntry = 0;
constexpr int kMbrSize63Entry = 1;
constexpr int kDosVersion71Entry = 1;
constexpr int kOneFatEntry = 0;

std::string SummaryOf(const DriveRecord& record) { return std::string(TextOf(record.volumeSummary)); }

// Switches to GiB from 1024 MiB on: 512000000 bytes read "488.28 MiB", and 4294516736 bytes read
// "4.00 GiB".
std::string SizeText(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / (1024.0 * 1024));
  }
  return text;
}

}  // namespace

// Gives 0 for a blank, malformed or too large field alike, so a caller that must tell these apart
// uses ParseUnsignedField.
std::uint32_t ReadUnsignedField(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit value never gets far enough to wrap, however long
    // the text is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// Outer spaces are ignored and a blank field counts as 0, but "12x" or 4294967296 gives nothing,
// which lets the caller quote the bad text back to the user.
std::optional<std::uint32_t> ParseUnsignedField(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Returns the text of the first refusal, or nothing when the fields will do. It has to run before
// ReadUsbFormatOptions, which silently turns bad input into 0.
std::optional<std::string> RefuseUsbFormatFields(PageView& view) {
  const std::string root = view.GetText(kUsbRootField);
  const std::optional<std::uint32_t> entries = ParseUnsignedField(root);
  if (!entries) return FormatText(TextId::FieldTooLarge, root.c_str());
  if (*entries > kMaxRootEntries) return std::string(Text(TextId::RootEntriesRefused));
  // A blank root field also ends here, since it parses as 0.
  if (*entries == 0) return std::string(Text(TextId::RootEntriesZero));
  // The fill byte is judged only when the fill is asked for, so leftover text in an unused field
  // does not block a format.
  if (view.IsChecked(kUsbFillBox)) {
    const std::string fill = view.GetText(kUsbFillField);
    const bool blank = fill.find_first_not_of(' ') == std::string::npos;
    // A blank field passes and later becomes fill byte 0. Spaces around a digit do not pass,
    // because ParseFillByte takes none.
    if (!blank && (fill.size() > static_cast<std::size_t>(kFillFieldLimit) || !ParseFillByte(fill))) {
      return FormatText(TextId::FillByteRefused, fill.c_str());
    }
  }
  return std::nullopt;
}

// Leaves volumeSectors at 0, meaning the whole disk; Start sets it when the disk is too large for
// FAT16.
UsbFormatOptions ReadUsbFormatOptions(PageView& view) {
  UsbFormatOptions options;
  const int cluster = view.SelectedChoice(kUsbClusterList);
  // A negative answer means that nothing is selected; cast directly it would become a huge index.
  options.clusterSizeIndex = cluster < 0 ? 0 : static_cast<std::uint32_t>(cluster);
  // Only the first entry means one FAT, so a list without a selection gives two.
  options.fatCount = view.SelectedChoice(kUsbFatCountList) == kOneFatEntry ? 1 : 2;
  options.rootEntries = ReadUnsignedField(view.GetText(kUsbRootField));
  options.label = view.GetText(kUsbVolumeLabelField).substr(0, kMaxVolumeLabelLength);
  options.fillDataArea = view.IsChecked(kUsbFillBox);
  options.fillByte = ParseFillByte(view.GetText(kUsbFillField)).value_or(0);
  options.dosBootable = view.IsChecked(kUsbBootable);
  options.dosVersion = view.SelectedChoice(kUsbDosVersionList) == kDosVersion71Entry ? DosVersion::Dos71 : DosVersion::Dos622;
  const int mode = view.SelectedChoice(kUsbBootModeList);
  options.bootMode = mode == 1 ? BootMode::Hdd : mode == 2 ? BootMode::Zip : BootMode::Fdd;
  options.mbrSize = view.SelectedChoice(kUsbMbrSizeList) == kMbrSize63Entry ? 63 : 32;
  return options;
}

void UsbFormatPage::WorkerChannel::SetStatusLine(std::string_view text) {
  // The text is copied into the posted call, because the caller's buffer may be gone by the time
  // the page runs it.
  page_.view_.PostToPage([&page = page_, line = std::string(text)] { page.view_.SetText(kUsbStatus, line); });
}

void UsbFormatPage::WorkerChannel::ShowMessageBox(std::string_view text, std::string_view title, MessageIcon icon,
                                                  MessageButtons buttons) {
  // The worker's boxes only tell (an OK button): shown on the page's thread, in turn with
  // its status lines and before its end.
  page_.view_.PostToPage([&page = page_, text = std::string(text), title = std::string(title), icon, buttons] {
    page.view_.ShowMessage(text, title, icon, buttons);
  });
}

void UsbFormatPage::WorkerChannel::RefreshDriveList() {
  // On the page's thread, so that it never overlaps the refresh of a device notification.
  page_.view_.PostToPage([&page = page_] { page.Refresh(); });
}

void UsbFormatPage::WorkerChannel::FormatFinished() {
  // Has to be posted, not called: the page's FormatFinished waits for the worker, and on the
  // worker's own thread it would be waiting for itself.
  page_.view_.PostToPage([&page = page_] { page.FormatFinished(); });
}

// The callback holds filter by reference, so the service must outlive it.
UsbFormatPage::UsbFormatPage(PageView& view, DiskSource& source, FilterService& filter, Clock clock)
    : DriveListPage(view, source, DrivePage::UsbFormat, kUsbDiskList,
                    [&filter](std::string_view driveName) { filter.RestartVolume(driveName); }),
      filter_(filter),
      clock_(std::move(clock)) {}

UsbFormatPage::~UsbFormatPage() = default;

// Checks the list's selection against the record count, so a returned index can be used on table_
// straight away. Nothing selected, or an entry past the records, gives nothing.
std::optional<std::size_t> UsbFormatPage::SelectedRecord() {
  const int selected = List().SelectedEntry();
  if (selected < 0 || static_cast<std::size_t>(selected) >= Count()) return std::nullopt;
  return static_cast<std::size_t>(selected);
}

// The order matters: lists are filled before an entry is selected, and the drive list is refreshed
// before a cluster size is proposed for the selected disk.
void UsbFormatPage::Initialise() {
  // In any other language the captions stay as the view already has them.
  if (LanguageFlag() == kEnglish) {
    constexpr std::pair<int, TextId> kCaptions[] = {
        {kUsbDiskLabel, TextId::SelectUsbDisk},
        {kUsbOptionGroup, TextId::FormatOption},
        {kUsbFatCountLabel, TextId::FatNumber},
        {kUsbClusterLabel, TextId::UnitSize},
        {kUsbVolumeLabelLabel, TextId::VolumeLable},
        {kUsbRootLabel, TextId::StoredFileNumber},
        {kUsbFillBox, TextId::DataAreaSetAs},
        {kUsbStart, TextId::BeginFormattingEllipsis},
        {kUsbStatus, TextId::StatusHint},
        {kUsbBootable, TextId::DosBootableDisk},
        {kUsbBootModeLabel, TextId::BootModeCaption},
        {kUsbMbrSizeLabel, TextId::MbrSizeCaption},
    };
    for (const auto& [control, text] : kCaptions) view_.SetText(control, Text(text));
  }
  RegisterForDevices();
  view_.LimitText(kUsbVolumeLabelField, kVolumeLabelFieldLimit);
  view_.LimitText(kUsbFillField, kFillFieldLimit);

  view_.AddChoice(kUsbFatCountList, Text(TextId::FatCountOne));
  view_.AddChoice(kUsbFatCountList, Text(TextId::FatCountTwo));
  // Entry k stands for 512 × 2^k bytes, so the selected position serves directly as
  // clusterSizeIndex.
  for (std::uint32_t k = 0; k <= kMaxClusterSizeIndex; ++k) {
    view_.AddChoice(kUsbClusterList, FormatText(TextId::ClusterSizeEntry, static_cast<int>(kSectorSize << k)));
  }
  view_.AddChoice(kUsbDosVersionList, Text(TextId::DosVersion622));
  view_.AddChoice(kUsbDosVersionList, Text(TextId::DosVersion71));
  view_.AddChoice(kUsbBootModeList, Text(TextId::BootModeFdd));
  view_.AddChoice(kUsbBootModeList, Text(TextId::BootModeHdd));
  view_.AddChoice(kUsbBootModeList, Text(TextId::BootModeZip));
  view_.AddChoice(kUsbMbrSizeList, Text(TextId::MbrSize32));
  view_.AddChoice(kUsbMbrSizeList, Text(TextId::MbrSize63));
  view_.SelectChoice(kUsbClusterList, 0);
  view_.SelectChoice(kUsbFatCountList, 1);
  view_.SetText(kUsbFillField, "0");
  view_.SetText(kUsbRootField, "256");

  savedSelection_ = 0;
  Refresh();

  const std::optional<std::size_t> selected = SelectedRecord();
  // Without a selected disk the size is 0 sectors, for which RecommendClusterSize gives 65536
  // bytes, and entry 7 is selected.
  const std::uint32_t sectors = selected ? table_[*selected].sectorCount : 0;
  const std::uint32_t bytes = RecommendClusterSize(sectors, ReadUnsignedField(view_.GetText(kUsbRootField)));
  view_.SelectChoice(kUsbClusterList, static_cast<int>(ClusterSizeIndexForBytes(bytes).value_or(0)));

  view_.SelectChoice(kUsbBootModeList, kBootModeFddEntry);
  view_.SelectChoice(kUsbMbrSizeList, 0);
  view_.SelectChoice(kUsbDosVersionList, 0);
  // The three boot lists stay disabled until the bootable box is ticked; see Clicked.
  view_.SetEnabled(kUsbBootModeList, false);
  view_.SetEnabled(kUsbMbrSizeList, false);
  view_.SetEnabled(kUsbDosVersionList, false);
}

void UsbFormatPage::Clicked(int control) {
  switch (control) {
    case kUsbStart:
      Start();
      break;
    case kUsbFillBox:
      if (view_.IsChecked(kUsbFillBox) && !JobRunning()) {
        view_.ShowMessage(Text(TextId::DataAreaWarning), Text(TextId::FormatUsbDiskTitle), MessageIcon::Warning,
                          MessageButtons::Ok);
      }
      break;
    case kUsbBootable:
      if (view_.IsChecked(kUsbBootable)) {
        view_.SetEnabled(kUsbDosVersionList, true);
        view_.SetEnabled(kUsbBootModeList, true);
        // Ticking the box always begins again from FDD mode, so the MBR size list is disabled to
        // match until SelectionChanged sees another mode.
        view_.SelectChoice(kUsbBootModeList, kBootModeFddEntry);
        view_.SetEnabled(kUsbMbrSizeList, false);
      } else {
        // The selections remain in the disabled lists and are still read. The MBR size then only
        // sets the sectors per track, as the volume starts at sector 0.
        view_.SetEnabled(kUsbDosVersionList, false);
        view_.SetEnabled(kUsbBootModeList, false);
        view_.SetEnabled(kUsbMbrSizeList, false);
      }
      break;
    default:
      break;
  }
}

void UsbFormatPage::SelectionChanged(int control) {
  if (control == kUsbBootModeList) {
    // The MBR size places the partition only in HDD and ZIP modes, so the list is closed for FDD.
    view_.SetEnabled(kUsbMbrSizeList, view_.SelectedChoice(kUsbBootModeList) != kBootModeFddEntry);
    return;
  }
  // kUsbStart is disabled while a format runs, so this test also keeps a selection change from
  // overwriting the progress line.
  if (control != kUsbDiskList || !view_.IsEnabled(kUsbStart)) return;
  const std::optional<std::size_t> selected = SelectedRecord();
  if (!selected) return;
  savedSelection_ = static_cast<int>(*selected);
  const std::string summary = SummaryOf(table_[*selected]);
  view_.SetText(kUsbStart, FormatText(TextId::BeginFormattingDisk, summary.c_str()));
  view_.SetText(kUsbStatus, FormatText(TextId::DataWillBeLost, summary.c_str()));
}

void UsbFormatPage::FocusReceived(int control) {
  // During a job the status line belongs to the worker's progress.
  if (JobRunning()) return;
  for (const FocusHint& hint : kFocusHints) {
    if (hint.control == control) view_.SetText(kUsbStatus, Text(hint.hint));
  }
}

void UsbFormatPage::ShowError(std::string_view text) {
  view_.ShowMessage(text, Text(TextId::FormatUsbDiskTitle), MessageIcon::Error, MessageButtons::Ok);
}

// Every question and refusal that needs no device comes first, so cancelling leaves the disk
// unopened. Once the worker has started, the device is the worker's.
void UsbFormatPage::Start() {
  if (JobRunning()) return;
  const std::optional<std::size_t> selected = SelectedRecord();
  if (!selected) {
    ShowError(Text(TextId::PleaseFirstSelectUsbDisk));
    return;
  }
  // A copy: the list may be refreshed while a question is open. Device names are never
  // given to another disk, so the copy still names the disk the user confirmed.
  const DriveRecord record = table_[*selected];

  // Options that cannot make a volume are refused before the disk is opened or the user
  // is asked to give up its data.
  if (const std::optional<std::string> refused = RefuseUsbFormatFields(view_)) {
    ShowError(*refused);
    return;
  }
  UsbFormatOptions options = ReadUsbFormatOptions(view_);
  // Compares sectors per cluster with the whole disk: index 7 means 128 sectors, which a
  // 100-sector disk cannot hold. A disk of unknown size, 0 sectors, passes here and is refused
  // after opening.
  if (record.sectorCount != 0 && (std::uint64_t{1} << options.clusterSizeIndex) > record.sectorCount) {
    ShowError(Text(TextId::ClusterTooLarge));
    return;
  }
  // The root directory fills its last sector; show the count the volume gets.
  const std::uint32_t rounded = RoundedRootEntries(options.rootEntries);
  if (rounded != options.rootEntries) {
    options.rootEntries = rounded;
    view_.SetText(kUsbRootField, std::to_string(rounded));
  }
  // A disk larger than FAT16 holds at any cluster size gets a volume of the largest size
  // it holds at the chosen one, at the start of the disk, if the user agrees.
  const std::uint32_t partitionStart = PartitionStartFor(options);
  // The first test keeps the subtraction from wrapping when the disk ends before the partition
  // would start.
  if (record.sectorCount > partitionStart &&
      TooLargeForFat16(record.sectorCount - partitionStart, options.fatCount, options.rootEntries)) {
    // For a disk of 16777216 sectors with 65536-byte clusters, 2 FATs and 256 root entries, this
    // is 8387728 sectors, shown as "4.00 GiB" against "8.00 GiB" for the disk.
    options.volumeSectors = LargestFat16VolumeSectors(options);
    const std::string disk = SizeText(std::uint64_t{record.sectorCount} * kSectorSize);
    const std::string volume = SizeText(std::uint64_t{options.volumeSectors} * kSectorSize);
    const std::string question = FormatText(TextId::VolumeTooLargeQuestion, disk.c_str(),
                                            static_cast<int>(kSectorSize << options.clusterSizeIndex), volume.c_str());
    if (view_.ShowMessage(question, Text(TextId::FormatUsbDiskTitle), MessageIcon::Warning,
                          MessageButtons::YesNo) != MessageAnswer::Yes) {
      return;
    }
  }
  if (view_.ShowMessage(Text(TextId::UsbConfirm), Text(TextId::VarnisHintTitle), MessageIcon::Information,
                        MessageButtons::OkCancel) != MessageAnswer::Ok) {
    return;
  }

  SectorDevice device;
  const SystemStatus prepared = filter_.PrepareDiskForWriting(TextOf(record.deviceObjectName));
  // The device is opened only if the filter has prepared the disk, so an empty device below can
  // mean that either step failed.
  if (prepared) device = OpenSectorDevice(TextOf(record.deviceName));
  if (!device) {
    // Takes the error from the step that failed: the device's own if preparing went well,
    // otherwise the filter's.
    if (IsSharingViolation(prepared ? device.LastError().code : prepared.Code())) {
      ShowError(Text(TextId::UsbInUse));
    } else {
      view_.ShowMessage(Text(TextId::UsbInsertRetry), Text(TextId::FormatUsbDiskTitle), MessageIcon::Error,
                        MessageButtons::RetryCancel);
    }
    return;
  }
  if (record.sectorCount == 0) {
    ShowError(Text(TextId::UsbInUseCannotFormat));
    static_cast<void>(CloseSectorDevice(device));
    return;
  }

  // Kept for FormatFinished, because the list may have lost the disk or its selection by then.
  formattedSummary_ = SummaryOf(record);
  formattedDriveName_ = std::string(TextOf(record.driveName));
  view_.SetText(kUsbStatus, FormatText(TextId::NowFormatting, formattedSummary_.c_str()));
  view_.SetEnabled(kUsbStart, false);
  view_.SetEnabled(kUsbDiskList, false);
  // Reset before each job, so an earlier success cannot be reported for a format that never ran.
  formatSucceeded_ = false;

  FormatDiskRecord disk;
  disk.sectorCount = record.sectorCount;
  UsbFormatContext context{LanguageFlag(), clock_, {}};
  // The fill runs for minutes on a large stick: its percentage goes to the status line,
  // posted only when it moves.
  context.fillProgress = [this, summary = formattedSummary_, language = context.language,
                          shown = std::make_shared<int>(-1)](std::uint32_t done, std::uint32_t total) {
    // Multiplied in 64 bits: 50000000 sectors times 100 is 5000000000, more than 32 bits hold. An
    // empty fill counts as complete, which avoids dividing by 0.
    const int percent = total == 0 ? 100 : static_cast<int>(std::uint64_t{done} * 100 / total);
    if (percent == *shown) return;
    *shown = percent;
    char line[512];
    std::snprintf(line, sizeof line, std::string(TextIn(TextId::FillProgress, language)).c_str(), summary.c_str(),
                  percent);
    channel_.SetStatusLine(line);
  };
  // Shared so that the job, a copyable call, can hand the device on to the worker.
  auto opened = std::make_shared<SectorDevice>(std::move(device));
  jobRunning_ = true;
  // The job captures the disk record and options by value, so changes to the controls cannot reach
  // a running format. It refers to the page itself for channel_ and formatSucceeded_, so the page
  // must outlive it.
  if (!worker_.Start([this, disk, options, context, opened]() mutable {
        FormatUsbDisk(disk, options, std::move(*opened), channel_, formatSucceeded_, context);
      })) {
    // No thread: the device went with the unstarted job, closed unwritten.
    DebugTrace("CreateThread failure");
    // Called directly, as this is already the page's thread. formatSucceeded_ is still false, so
    // the user sees the failure message and gets the controls back.
    FormatFinished();
  }
}

void UsbFormatPage::FormatFinished() {
  // Waiting comes first: the worker writes formatSucceeded_, so the flag is read only after the
  // worker has ended.
  worker_.Wait();
  jobRunning_ = false;

  // The drive list may have been refreshed since Start, so the names come from the current
  // selection, and from the values Start kept when nothing is selected.
  const std::optional<std::size_t> selected = SelectedRecord();
  const std::string summary = selected ? SummaryOf(table_[*selected]) : formattedSummary_;
  const std::string restart = selected ? std::string(TextOf(table_[*selected].driveName)) : formattedDriveName_;
  const std::string message =
      formatSucceeded_ ? std::string(Text(TextId::UsbCompleted)) : FormatText(TextId::FormatFailure, summary.c_str());
  // Shown while kUsbStart is still disabled, so the button cannot begin another format until the
  // result has been dismissed.
  view_.ShowMessage(message, Text(TextId::FormatUsbDiskTitle), MessageIcon::Information, MessageButtons::Ok);

  view_.SetText(kUsbStatus, Text(TextId::PleaseFirstSelectAUsbDisk));
  view_.SetEnabled(kUsbStart, true);
  view_.SetEnabled(kUsbDiskList, true);
  view_.SetText(kUsbStart, Text(TextId::BeginFormatting));
  filter_.RestartVolume(restart);
}

}  // namespace quorvex

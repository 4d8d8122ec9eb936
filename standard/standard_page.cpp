#include "standard/standard_page.h"

#include <memory>

#include "discovery/drive_list.h"
#include "disk/trace.h"
#include "fat12/bootable_floppy.h"

namespace quorvex {
namespace {

constexpr int kRadioButtons[] = {kStandard720K, kStandard1200K, kStandard1440K};
constexpr TextId kRadioStatus[] = {TextId::SetAs720K, TextId::SetAs1200K, TextId::SetAs1440K};

std::string SummaryOf(const DriveRecord& record) { return std::string(TextOf(record.volumeSummary)); }

}  // namespace

std::optional<FloppyChoice> ReadFloppyChoice(PageView& view) {
  FloppyChoice choice;
  if (view.IsChecked(kStandard1440K)) {
    choice.format = FloppyType::Size1440K;
  } else if (view.IsChecked(kStandard1200K)) {
    choice.format = FloppyType::Size1200K;
  } else if (view.IsChecked(kStandard720K)) {
    choice.format = FloppyType::Size720K;
  } else {
    return std::nullopt;
  }
  choice.bootable = view.IsChecked(kStandardBootable);
  if (choice.bootable) {
    const int entry = view.SelectedChoice(kStandardDosList);
    if (entry < 0) return std::nullopt;
    choice.dosVersion = DosVersionAtEntry(entry);  // the entries sort as DOS 6.22, DOS 7.1
    if (!choice.dosVersion) return std::nullopt;
  }
  return choice;
}

StandardPage::StandardPage(PageView& view, DiskSource& source, FilterService& filter, Clock clock)
    : DriveListPage(view, source, DrivePage::Standard, kStandardDiskList,
                    [&filter](std::string_view driveName) { filter.RestartVolume(driveName); }),
      filter_(filter),
      clock_(std::move(clock)) {}

StandardPage::~StandardPage() = default;

void StandardPage::Initialise() {
  if (LanguageFlag() == kEnglish) {
    view_.SetText(kStandardDiskLabel, Text(TextId::SelectUsbDisk));
    view_.SetText(kStandardTypeGroup, Text(TextId::SelectFloppyType));
    view_.SetText(kStandardStart, Text(TextId::BeginFormattingEllipsis));
    view_.SetText(kStandardStatus, Text(TextId::StatusHint));
    view_.SetText(kStandardBootable, Text(TextId::DosBootableDisk));
  }
  RegisterForDevices();
  view_.SetChecked(kStandard1440K, true);

  savedSelection_ = 0;
  Refresh();
  List().SelectEntry(0);
  savedSelection_ = List().SelectedEntry();  // -1 with an empty list

  view_.AddChoice(kStandardDosList, Text(TextId::Dos622Entry));
  view_.AddChoice(kStandardDosList, Text(TextId::Dos71Entry));
  view_.SelectChoice(kStandardDosList, 1);
  view_.SetEnabled(kStandardDosList, false);
}

void StandardPage::Clicked(int control) {
  for (std::size_t i = 0; i < std::size(kRadioButtons); ++i) {
    if (control == kRadioButtons[i]) {
      view_.SetText(kStandardStatus, Text(kRadioStatus[i]));
      return;
    }
  }
  if (control == kStandardBootable) {
    view_.SetEnabled(kStandardDosList, view_.IsChecked(kStandardBootable));
  } else if (control == kStandardStart) {
    Start();
  }
}

void StandardPage::SelectionChanged(int control) {
  if (control != kStandardDiskList || !view_.IsEnabled(kStandardStart)) return;
  const int selected = List().SelectedEntry();
  if (selected < 0 || static_cast<std::size_t>(selected) >= Count()) return;
  savedSelection_ = selected;
  const std::string summary = SummaryOf(table_[static_cast<std::size_t>(selected)]);
  view_.SetText(kStandardStart, FormatText(TextId::ReadyToFormat, summary.c_str()));
  view_.SetText(kStandardStatus, FormatText(TextId::WillBeLost, summary.c_str()));
}

void StandardPage::ShowError(TextId text) {
  view_.ShowMessage(Text(text), Text(TextId::FormatUsbDiskTitle), MessageIcon::Error, MessageButtons::Ok);
}

void StandardPage::Start() {
  if (JobRunning()) return;
  const int selected = List().SelectedEntry();
  if (selected < 0 || static_cast<std::size_t>(selected) >= Count()) {
    ShowError(TextId::PleaseFirstSelectAUsbDisk);
    return;
  }
  // A copy: the list may be refreshed while the confirmation is open. Device names are
  // never given to another disk, so the copy still names the disk the user confirmed.
  const DriveRecord record = table_[static_cast<std::size_t>(selected)];
  // A floppy that does not fit would lose its data area past the disk's end. Told before
  // the user is asked to give up the disk's data; a disk with no capacity read or with
  // large sectors has its own refusal once it is open.
  const std::optional<FloppyChoice> choice = ReadFloppyChoice(view_);
  if (choice && record.sectorCount != 0 && record.bytesPerSector <= kSectorSize &&
      std::uint64_t{record.sectorCount} * record.bytesPerSector <
          std::uint64_t{GeometryOf(choice->format).totalSectors} * kSectorSize) {
    const std::string floppy(GeometryOf(choice->format).name);
    view_.ShowMessage(FormatText(TextId::CapacityRefused, floppy.c_str()), Text(TextId::FormatUsbDiskTitle),
                      MessageIcon::Error, MessageButtons::Ok);
    return;
  }
  if (view_.ShowMessage(Text(TextId::StandardConfirm), Text(TextId::VarnisHintTitle), MessageIcon::Information,
                        MessageButtons::OkCancel) != MessageAnswer::Ok) {
    return;
  }

  // The boot programs about to be written are checked before the disk is touched.
  if (const std::optional<std::string_view> damaged = DamagedBootProgram()) {
    DebugTrace("Integrity check failed: %s", std::string(*damaged).c_str());
    view_.ShowMessage(FormatText(TextId::BuiltInDataDamaged, std::string(*damaged).c_str()),
                      Text(TextId::FormatUsbDiskTitle), MessageIcon::Error, MessageButtons::Ok);
    return;
  }
  SectorDevice device;
  const SystemStatus prepared = filter_.PrepareDiskForWriting(TextOf(record.deviceObjectName));
  if (prepared) device = OpenSectorDevice(TextOf(record.deviceName));
  if (!device) {
    if (IsSharingViolation(prepared ? device.LastError().code : prepared.Code())) {
      ShowError(TextId::StandardInUse);
    } else {
      view_.ShowMessage(Text(TextId::StandardInsertRetry), Text(TextId::FormatUsbDiskTitle), MessageIcon::Error,
                        MessageButtons::RetryCancel);
    }
    return;
  }
  if (record.sectorCount == 0) {
    ShowError(TextId::StandardInUse);
    static_cast<void>(CloseSectorDevice(device));
    return;
  }
  if (record.bytesPerSector > kSectorSize) {
    view_.ShowMessage(FormatText(TextId::SectorTooLarge, static_cast<int>(record.bytesPerSector)),
                      Text(TextId::FormatUsbDiskTitle), MessageIcon::Error, MessageButtons::Ok);
    static_cast<void>(CloseSectorDevice(device));
    return;
  }
  formattedSummary_ = SummaryOf(record);
  view_.SetText(kStandardStatus, FormatText(TextId::NowFormatting, formattedSummary_.c_str()));
  view_.SetEnabled(kStandardStart, false);
  view_.SetEnabled(kStandardDiskList, false);
  formatDone_.store(0);

  FloppyJob job{choice, std::string(TextOf(record.driveName)), clock_};
  // Shared so that the job, a copyable call, can hand the device on to the worker.
  auto opened = std::make_shared<SectorDevice>(std::move(device));
  jobRunning_ = true;
  if (!worker_.Start([this, job = std::move(job), opened] { RunFormat(job, std::move(*opened)); })) {
    // No thread: the device went with the unstarted job, closed unwritten.
    DebugTrace("CreateThread failure");
    FormatFinished();
  }
}

void StandardPage::RunFormat(FloppyJob job, SectorDevice device) {
  int result = 0;
  if (job.choice) {
    const FloppyChoice& choice = *job.choice;
    result = choice.bootable ? WriteBootableFloppy(device, 0, {.format = choice.format, .dosVersion = *choice.dosVersion}, job.clock)
                             : WriteFloppy(device, 0, choice.format, "", job.clock);
  }
  // Closed before the restart: the bytes are flushed first, and a host that re-reads the
  // partition table does so only while nothing holds the disk.
  if (CloseSectorDevice(device) != SectorResult::Ok) result = 0;
  filter_.RestartVolume(job.driveName);
  formatDone_.store(result);
  view_.PostToPage([this] { FormatFinished(); });
}

void StandardPage::FormatFinished() {
  // The worker's refresh runs here, on the page's thread, so that it never overlaps the
  // refresh of a device notification.
  Refresh();
  worker_.Wait();
  jobRunning_ = false;

  const int selected = List().SelectedEntry();
  const bool named = selected >= 0 && static_cast<std::size_t>(selected) < Count();
  const std::string summary = named ? SummaryOf(table_[static_cast<std::size_t>(selected)]) : formattedSummary_;
  const std::string outcome = formatDone_.load() == 1 ? FormatText(TextId::StandardCompleted, summary)
                                                      : FormatText(TextId::FormatFailure, summary);
  view_.ShowMessage(outcome, Text(TextId::FormatUsbDiskTitle), MessageIcon::Information,
                    MessageButtons::Ok);

  view_.SetText(kStandardStatus, Text(TextId::PleaseSelectAUsbDisk));
  view_.SetEnabled(kStandardStart, true);
  view_.SetEnabled(kStandardDiskList, true);
  const int now = List().SelectedEntry();
  if (now >= 0 && static_cast<std::size_t>(now) < Count()) {
    const std::string selectedSummary = SummaryOf(table_[static_cast<std::size_t>(now)]);
    view_.SetText(kStandardStart, FormatText(TextId::BeginFormat, selectedSummary.c_str()));
  } else {
    view_.SetText(kStandardStart, Text(TextId::BeginFormatting));
  }
}

}  // namespace quorvex

// The enhanced-edition page: a USB disk laid out as up to 100 floppy blocks. The page's
// logic, apart from any toolkit: it works its controls through EnhancedPageControls,
// switches the block service on a worker and runs the make and format jobs on another
// (blocks/block_jobs.h). Each worker gets a request the page filled on its own thread and
// posts its end back there, so every control is touched by the page's thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/job_runner.h"
#include "app/page_view.h"
#include "app/texts.h"
#include "blocks/block_identifier.h"
#include "blocks/block_jobs.h"
#include "blocks/block_layout.h"
#include "blocks/enhanced_page_view.h"
#include "blocks/progress_lamp.h"
#include "discovery/disk_source.h"
#include "discovery/drive_record.h"
#include "disk/clock.h"
#include "filter/block_filter.h"
#include "filter/filter_service.h"

namespace quorvex {

// Control identifiers, top to bottom.
inline constexpr int kEnhancedPageTemplate = 131;
inline constexpr int kEnhancedDiskGroup = 1038;
inline constexpr int kEnhancedDiskList = 1004;
inline constexpr int kEnhancedServiceBox = 1021;     // auto check box
inline constexpr int kEnhancedFloppyGroup = 1028;    // the scan puts the block count in its title
inline constexpr int kEnhancedBlockLabel = 1039;
inline constexpr int kEnhancedBlockList = 1025;      // editable, capitals; position = block number
inline constexpr int kEnhancedPrevious = 1015;
inline constexpr int kEnhancedNext = 1016;
inline constexpr int kEnhancedIdentifierButton = 1026;
inline constexpr int kEnhancedIdentifierField = 1027;  // capitals, 8 characters
inline constexpr int kEnhancedMakeGroup = 1040;
inline constexpr int kEnhancedTypeLabel = 1061;
inline constexpr int kEnhancedTypeList = 1043;       // "720K", "1.2M", "1.44M"
inline constexpr int kEnhancedCountLabel = 1047;
inline constexpr int kEnhancedCountField = 1046;     // digits only
inline constexpr int kEnhancedBootable = 1064;
inline constexpr int kEnhancedDosList = 1071;        // "DOS 6.22", "DOS 7.1"
inline constexpr int kEnhancedFormat = 1020;
inline constexpr int kEnhancedMake = 1001;
inline constexpr int kEnhancedInfoGroup = 1041;
inline constexpr int kEnhancedStatus = 1009;         // several lines
inline constexpr int kEnhancedCurrentBlock = 1006;   // hidden edit
inline constexpr int kEnhancedGoTo = 1014;           // hidden button
// The lamps are kFirstLampControl (1048) to 1055.

inline constexpr int kIdentifierFieldLimit = static_cast<int>(kMaxIdentifierLength);

// The captions the page sets; the front end shows the other language's until then.
inline constexpr std::pair<int, TextId> kEnhancedCaptions[] = {
    {kEnhancedDiskGroup, TextId::SelectUsbDisk},
    {kEnhancedServiceBox, TextId::EnhancedServiceBox},
    {kEnhancedFloppyGroup, TextId::EnhancedFloppyOperation},
    {kEnhancedBlockLabel, TextId::EnhancedSelectBlock},
    {kEnhancedPrevious, TextId::EnhancedPrevious},
    {kEnhancedNext, TextId::EnhancedNext},
    {kEnhancedIdentifierButton, TextId::EnhancedIdentifier},
    {kEnhancedMakeGroup, TextId::EnhancedBlockOperation},
    {kEnhancedTypeLabel, TextId::EnhancedFloppyType},
    {kEnhancedCountLabel, TextId::EnhancedBlockCount},
    {kEnhancedBootable, TextId::DosBootableDisk},
    {kEnhancedFormat, TextId::EnhancedFormatBlock},
    {kEnhancedMake, TextId::EnhancedMakeBlocks},
    {kEnhancedInfoGroup, TextId::EnhancedInformation},
    {kEnhancedStatus, TextId::StatusHint},
};

// The enhanced page's controls: those of every page, and what only this page has. Page
// thread only, but for PostToPage.
class EnhancedPageControls : public PageView {
 public:
  // The block list's entries, beyond adding and choosing.
  virtual void ClearChoices(int control) = 0;
  virtual int ChoiceCount(int control) = 0;
  virtual std::string ChoiceText(int control, int index) = 0;  // empty for no such entry

  // The eight lamps: shown or hidden, and one tick's picture. The timer calls the page's
  // LampTick on the page thread every `period` until stopped.
  virtual void ShowLamps(bool shown) = 0;
  virtual void PaintLamps(const LampFrame& frame) = 0;
  virtual void StartLampTimer(std::chrono::milliseconds period) = 0;
  virtual void StopLampTimer() = 0;

  // The whole property sheet, disabled while a job runs.
  virtual void SetSheetEnabled(bool enabled) = 0;
};

// The disk of a drive record as the block operations see it.
BlockDisk BlockDiskOf(const DriveRecord& record);

// A field read as an unsigned decimal: blanks around it allowed; empty or other characters
// give 0, a value past 32 bits the largest one (the count is cut to the disk anyway).
std::uint32_t ReadBlockNumber(std::string_view text);

// The name the block service takes for a disk: its device object name without a leading
// "\Device".
std::string ServiceNameOf(const DriveRecord& record);

struct EnhancedPageServices {
  DiskSource& source;
  BlockFilter& filter;
  // Switches the block service, restarts volumes and clears disks of mounts before writes;
  // called from the page's threads too.
  FilterService& service;
  // Asks the sheet loop for a fresh sheet once this one has closed (RequestSheetAgain).
  std::function<void()> showSheetAgain;
  Clock clock = ReadLocalClock;
  // Starts the page's workers; null: threads of the page's own. Tests run them inline.
  JobRunner* runner = nullptr;
};

class EnhancedPage final : public SheetPageLogic {
 public:
  // The referenced objects outlive the page.
  EnhancedPage(EnhancedPageControls& view, EnhancedPageServices services);
  // Waits for a worker still running; its end, posted, then finds the page gone.
  ~EnhancedPage() override;
  EnhancedPage(const EnhancedPage&) = delete;
  EnhancedPage& operator=(const EnhancedPage&) = delete;

  void Initialise() override;
  // Refreshes, sends the layout and scans; with the service on, selects the listed block.
  void Shown() override;
  // Remembers the disk; tells a serving filter that the page is hidden.
  void Hidden() override;
  void Activated() override;
  void Deactivated() override;
  // A make or format job, or a switch of the block service.
  bool JobRunning() const override { return jobs_.running || serviceRunning_; }
  // The sheet closes: for each disk still served, asks whether to go back and switch the
  // service off; a Yes asks for the sheet again and no further.
  bool Cancel() override;

  void DeviceChanged(DeviceChange change);
  // A click on a button or check box (the hidden go-to button included).
  void Clicked(int control);
  // The user chose another entry of the disk list, the block list or the type list.
  void SelectionChanged(int control);
  // The lamp timer.
  void LampTick();

  int SavedSelection() const { return savedSelection_; }
  const DriveTable& Table() const { return table_; }
  const ProgressLamp& Lamp() const { return lamp_; }
  // Blocks that passed the last scan.
  std::uint32_t ValidBlocks() const { return validBlocks_; }

 private:
  // The page's controls as the block operations see them; page thread only.
  class BlockSide final : public EnhancedPageView {
   public:
    explicit BlockSide(EnhancedPage& page) : page_(page) {}
    std::optional<BlockDisk> SelectedDisk() override;
    FloppyType SelectedFloppyType() override;
    void SetStatusText(std::string_view text) override;
    void ClearBlockList() override;
    void AddBlockEntry(std::string_view text) override;
    int BlockEntryCount() override;
    void SelectBlockEntry(int index) override;
    int SelectedBlockEntry() override;
    std::string BlockEntryText(int index) override;
    void SetCurrentBlockNumber(std::uint32_t block) override;
    std::uint32_t CurrentBlockNumber() override;
    void SetIdentifierText(std::string_view text) override;
    std::string IdentifierText() override;
    void SetGroupCaption(std::string_view text) override;
    void SetCountCaption(std::string_view text) override;
    void SetBlockCount(std::uint32_t count) override;
    std::uint32_t BlockCount() override;
    void SetServiceBox(bool checked) override;
    bool BootableChecked() override;
    int DosVersionIndex() override;
    void StartLamp() override;
    void StopLamp() override;
    void SetSheetEnabled(bool enabled) override;
    MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                              MessageButtons buttons) override;

   private:
    EnhancedPage& page_;
  };

  DriveListView& List();
  std::size_t Count() const;
  std::optional<std::size_t> SelectedRecord();
  std::optional<BlockDisk> SelectedDisk();
  void SelectSaved();
  void RememberSelection();
  void Refresh();
  void Scan();
  void ShowError(std::string_view text);
  // The refusals of the block buttons; true when the disk may be worked on.
  bool NeedServedDisk(std::optional<BlockDisk>& disk, TextId notServed);
  void Previous();
  void Next();
  void GoTo();
  void ChangeIdentifier();
  void TypeChanged();
  void StartServiceSwitch();
  // Clears the disk of mounts before raw writes; 0 when something stays.
  WriteReadiness PrepareForWriting(const BlockDisk& disk);
  void StartLamp(LampUser user);
  void StopLamp(LampUser user);

  // A switch of the block service: what the page asked for, what the worker found.
  struct ServiceRequest {
    DriveRecord record;
    bool switchOn = false;
    FloppyType type = kNoFloppyType;
  };
  struct ServiceEnd {
    std::optional<TextId> refused;  // nothing was switched: this is said and the box cleared
    std::uint32_t filterPresent = 0;
    TextId text = TextId::BlockSelectUsbDisk;
  };
  ServiceEnd SwitchBlockService(ServiceRequest request);
  void ServiceSwitched(const ServiceRequest& request, const ServiceEnd& end);
  void ServiceDone(bool mirrorFlag);
  // A device change that waited for the job's end.
  void JobEnded();

  EnhancedPageControls& view_;
  EnhancedPageServices services_;
  PageEvents events_;
  BlockSide blockSide_{*this};
  BlockContext context_;
  DriveTable table_{};
  int savedSelection_ = 0;
  bool registered_ = false;
  std::uint32_t validBlocks_ = 0;
  ProgressLamp lamp_;
  // A device change while a job writes would rescan and move the filter under the writes;
  // it waits for the job's end.
  bool deviceChangeWaiting_ = false;
  bool serviceRunning_ = false;
  // Last members: workers are joined before anything they use goes away.
  PageJobs serviceWorkers_;
  BlockJobs jobs_;
};

}  // namespace quorvex

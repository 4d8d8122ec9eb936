// The enhanced-edition page: a USB disk laid out as up to 100 floppy blocks. The page's
// logic, apart from any toolkit: it works its controls through EnhancedPageControls,
// switches the block service on a thread of its own and runs the make and format jobs on a
// worker (blocks/block_jobs.h). Both threads reach the controls only through calls run on
// the page's thread, so every control is touched by that thread alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/page_view.h"
#include "app/texts.h"
#include "blocks/block_identifier.h"
#include "blocks/block_jobs.h"
#include "blocks/enhanced_page_view.h"
#include "blocks/page_calls.h"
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
// thread only, but for the two calls PageView marks "any thread".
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
  // Empty: threads of the page's own. Tests run the bodies inline.
  WorkerLauncher launchJob = {};
  WorkerLauncher launchService = {};
};

class EnhancedPage final : public SheetPageLogic {
 public:
  // The referenced objects outlive the page.
  EnhancedPage(EnhancedPageControls& view, EnhancedPageServices services);
  // Waits for a running job or switch, running the calls they wait for meanwhile.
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
  bool JobRunning() const override { return jobRunning_ || serviceRunning_; }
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
  // The page as the block operations see it. Calls from a worker run on the page thread.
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
    template <typename Call>
    auto OnPage(Call call) -> decltype(call());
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
  int PrepareForWriting(const BlockDisk& disk);
  void StartLamp(LampUser user);
  void StopLamp(LampUser user);

  // The block-service thread and its end.
  void BlockServiceThread();
  void ServiceDone(bool mirrorFlag);
  // Job worker: the end of a job reaches the page.
  bool LaunchJob(std::function<void()> body);
  void JobEnded();

  EnhancedPageControls& view_;
  EnhancedPageServices services_;
  PageThreadCalls calls_;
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
  std::atomic<bool> jobRunning_{false};
  std::atomic<bool> serviceRunning_{false};
  // Posted ends hold it weakly: they do nothing once the page has gone.
  std::shared_ptr<EnhancedPage*> self_ = std::make_shared<EnhancedPage*>(this);
  BlockJobs jobs_;
  // Last members: threads are joined before anything they use goes away.
  std::jthread serviceThread_;
  std::jthread jobThread_;
};

}  // namespace quorvex

// The enhanced page under test: controls that record what the page does to them, a block
// service that answers from a script, and sticks backed by sparse image files that the
// enumeration finds through recorded answers.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/enhanced_page.h"
#include "discovery/drive_list.h"
#include "discovery/recorded_disk_source.h"
#include "filter/image_block_filter.h"
#include "tests/app/fake_page_view.h"
#include "tests/blocks/block_fakes.h"
#include "tests/support/oracle.h"
#include "tests/support/thread_gate.h"

namespace quorvex::testing {

// The enhanced page's controls: those of every page, and the block list's entries, the
// lamps and the sheet. A question the script does not answer fails the test.
class FakeEnhancedControls : public BasicFakePageView<EnhancedPageControls> {
 public:
  FakeEnhancedControls() { unscripted = UnscriptedQuestions::Fail; }

  void ClearChoices(int control) override;
  int ChoiceCount(int control) override { return static_cast<int>(choices[control].size()); }
  std::string ChoiceText(int control, int index) override;
  void ShowLamps(bool shown) override;
  void PaintLamps(const LampFrame& frame) override { frames.push_back(frame); }
  void StartLampTimer(std::chrono::milliseconds period) override;
  void StopLampTimer() override;
  void SetSheetEnabled(bool enabled) override;

  // The user picks an entry of the disk list (the page then hears SelectionChanged).
  void PickDisk(int index) { lists[kEnhancedDiskList].SelectEntry(index); }

  bool lampsShown = false;
  std::optional<std::chrono::milliseconds> lampTimer;
  std::vector<LampFrame> frames;
  bool sheetEnabled = true;
  // The log has "lamps 1", "timer 500", "sheet 0", ... besides what every page logs.
};

// The block service from a script; records what it was asked.
class ScriptedBlockService : public FilterService {
 public:
  bool InstallFilterService() override { return installAnswer; }
  FilterChangeResult ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) override;
  bool RestartDevice(std::string_view) override { return 1; }
  void RestartVolume(std::string_view driveName) override;
  SystemStatus PrepareDiskForWriting(std::string_view name) override;

  int installAnswer = 1;
  FilterChangeResult changeAnswer = kFilterChangeDone;
  // The service's closing probe after a change; nothing: what the change asked for.
  std::optional<bool> servedAfter;
  // Tells the enumeration's recorded answers what the probe found.
  std::function<void(const std::string& deviceName, bool served)> onServed;
  // Runs inside ChangeBlockFilter, on the service's thread.
  std::function<void()> whileChanging;
  int prepareAnswer = 1;
  // Runs inside PrepareDiskForWriting, on the job's worker.
  std::function<void()> whilePreparing;

  std::vector<std::string> Calls();
  void ClearCalls();

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A page over recorded sticks whose disks are sparse images. Served sticks go through the
// image block filter, so blocks other than 0 are really windows onto their place.
class EnhancedPageFixture {
 public:
  EnhancedPageFixture();
  ~EnhancedPageFixture();

  // A stick "physicaldrive<number>" with volume `drive`, `sectors` long and laid out from
  // sector 0, with `blocks` floppies of `type` made on it.
  void AddStick(const std::string& drive, std::uint32_t number, std::uint32_t sectors, bool served,
                std::uint32_t blocks = 0, FloppyType type = FloppyType::Size1440K);
  void RemoveStick(const std::string& drive);
  std::string ImageOf(std::uint32_t number) const;
  // The label of block `block` as it lies in stick `number`'s image.
  std::string LabelAt(std::uint32_t number, std::uint32_t block, FloppyType type = FloppyType::Size1440K) const;
  bool IsBlockAt(std::uint32_t number, std::uint32_t block, FloppyType type = FloppyType::Size1440K) const;

  // Makes the page (its threads inline unless `ownThreads`), initialises and shows it.
  EnhancedPage& Open(bool ownThreads = false);

  ScratchDirectory scratch;
  RecordedDiskSource source;
  ImageBlockFilter imageFilter;
  RecordingFilter filter{&imageFilter};
  ScriptedBlockService service;
  FakeEnhancedControls view;
  int sheetAgain = 0;
  InlineJobRunner inlineJobs;
  std::unique_ptr<EnhancedPage> page;

 private:
  std::map<std::string, std::string> images_;  // device name -> image
  std::vector<SectorDeviceRegistration> registrations_;
};

}  // namespace quorvex::testing

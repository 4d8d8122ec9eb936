// The enhanced page under test: controls that record what the page does to them, a block
// service that answers from a script, and sticks backed by sparse image files that the
// enumeration finds through recorded answers.
#pragma once

#include <chrono>
#include <condition_variable>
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
#include "tests/blocks/block_fakes.h"
#include "tests/support/oracle.h"

namespace quorvex::testing {

struct PageMessage {
  std::string text;
  std::string title;
  MessageIcon icon = MessageIcon::Error;
  MessageButtons buttons = MessageButtons::Ok;
  std::thread::id thread;
};

class FakeEnhancedControls : public EnhancedPageControls {
 public:
  void SetText(int control, std::string_view text) override;
  std::string GetText(int control) override;
  void SetEnabled(int control, bool enabled) override;
  bool IsEnabled(int control) override { return !disabled[control]; }
  void SetChecked(int control, bool checked) override;
  bool IsChecked(int control) override { return checked[control]; }
  void AddChoice(int control, std::string_view text) override { choices[control].emplace_back(text); }
  void SelectChoice(int control, int index) override;
  int SelectedChoice(int control) override;
  void LimitText(int control, int characters) override { limits[control] = characters; }
  DriveListView& DriveList(int control) override { return lists[control]; }
  void RegisterDeviceNotifications() override { ++registrations; }
  void UnregisterDeviceNotifications() override { ++unregistrations; }
  MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                            MessageButtons buttons) override;
  void PostToPage(std::function<void()> call) override;

  void ClearChoices(int control) override;
  int ChoiceCount(int control) override { return static_cast<int>(choices[control].size()); }
  std::string ChoiceText(int control, int index) override;
  void ShowLamps(bool shown) override;
  void PaintLamps(const LampFrame& frame) override { frames.push_back(frame); }
  void StartLampTimer(std::chrono::milliseconds period) override;
  void StopLampTimer() override;
  void SetSheetEnabled(bool enabled) override;

  // Answers to questions in turn; a question with none left fails the test (answer No).
  void Answer(std::vector<MessageAnswer> answers);
  std::vector<PageMessage> Messages();
  std::vector<std::string> MessageTexts();
  void ClearMessages();
  // Plays the page thread: runs posted calls as they come until `done` holds.
  bool RunPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The user picks an entry of the disk list (the page then hears SelectionChanged).
  void PickDisk(int index) { lists[kEnhancedDiskList].SelectEntry(index); }

  std::map<int, std::string> texts;
  std::map<int, bool> disabled;
  std::map<int, bool> checked;
  std::map<int, std::vector<std::string>> choices;
  std::map<int, int> chosen;
  std::map<int, int> limits;
  std::map<int, StoredDriveList> lists;
  int registrations = 0;
  int unregistrations = 0;
  bool lampsShown = false;
  std::optional<std::chrono::milliseconds> lampTimer;
  std::vector<LampFrame> frames;
  bool sheetEnabled = true;
  // Visible steps in order: "text 1009 ...", "check 1021 1", "lamps 1", "sheet 0", ...
  std::vector<std::string> log;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::deque<MessageAnswer> answers_;
  std::vector<PageMessage> messages_;
};

// The block service from a script; records what it was asked.
class ScriptedBlockService : public FilterService {
 public:
  int InstallFilterService() override { return installAnswer; }
  int ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName, DriveRecord& record) override;
  int RestartDevice(std::string_view) override { return 1; }
  void RestartVolume(std::string_view driveName) override;
  int PrepareDiskForWriting(std::string_view name) override;

  int installAnswer = 1;
  int changeAnswer = kFilterChangeDone;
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

// Holds a thread at a point until the test lets it go.
class ThreadGate {
 public:
  void Reach();  // waits until Open
  bool Reached();
  void Open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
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
                std::uint32_t blocks = 0, int type = kFloppyType1440K);
  void RemoveStick(const std::string& drive);
  std::string ImageOf(std::uint32_t number) const;
  // The label of block `block` as it lies in stick `number`'s image.
  std::string LabelAt(std::uint32_t number, std::uint32_t block, int type = kFloppyType1440K) const;
  bool IsBlockAt(std::uint32_t number, std::uint32_t block, int type = kFloppyType1440K) const;

  // Makes the page (its threads inline unless `ownThreads`), initialises and shows it.
  EnhancedPage& Open(bool ownThreads = false);

  ScratchDirectory scratch;
  RecordedDiskSource source;
  ImageBlockFilter imageFilter;
  RecordingFilter filter{&imageFilter};
  ScriptedBlockService service;
  FakeEnhancedControls view;
  int sheetAgain = 0;
  std::unique_ptr<EnhancedPage> page;

 private:
  std::map<std::string, std::string> images_;  // device name -> image
  std::vector<SectorDeviceRegistration> registrations_;
};

}  // namespace quorvex::testing

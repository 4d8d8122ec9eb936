#include "tests/blocks/enhanced_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "discovery/disk_numbers.h"
#include "disk/sector_device.h"
#include "fat12/floppy_writer.h"
#include "platform/image/image_backend.h"
#include "tests/blocks/block_oracles.h"

namespace quorvex::testing {

void FakeEnhancedControls::SetText(int control, std::string_view text) {
  texts[control] = std::string(text);
  log.push_back("text " + std::to_string(control) + " " + std::string(text));
}

std::string FakeEnhancedControls::GetText(int control) {
  const auto found = texts.find(control);
  return found == texts.end() ? std::string() : found->second;
}

void FakeEnhancedControls::SetEnabled(int control, bool enabled) {
  disabled[control] = !enabled;
  log.push_back("enable " + std::to_string(control) + " " + (enabled ? "1" : "0"));
}

void FakeEnhancedControls::SetChecked(int control, bool value) {
  checked[control] = value;
  log.push_back("check " + std::to_string(control) + " " + (value ? "1" : "0"));
}

void FakeEnhancedControls::SelectChoice(int control, int index) {
  const int count = static_cast<int>(choices[control].size());
  chosen[control] = index >= 0 && index < count ? index : -1;
  // A drop-down list shows the chosen entry in its field.
  if (chosen[control] >= 0) texts[control] = choices[control][static_cast<std::size_t>(index)];
}

int FakeEnhancedControls::SelectedChoice(int control) {
  const auto found = chosen.find(control);
  return found == chosen.end() ? -1 : found->second;
}

void FakeEnhancedControls::ClearChoices(int control) {
  choices[control].clear();
  chosen[control] = -1;
  texts[control].clear();
}

std::string FakeEnhancedControls::ChoiceText(int control, int index) {
  const std::vector<std::string>& entries = choices[control];
  return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(index)] : "";
}

void FakeEnhancedControls::ShowLamps(bool shown) {
  lampsShown = shown;
  log.push_back(shown ? "lamps 1" : "lamps 0");
}

void FakeEnhancedControls::StartLampTimer(std::chrono::milliseconds period) {
  lampTimer = period;
  log.push_back("timer " + std::to_string(period.count()));
}

void FakeEnhancedControls::StopLampTimer() {
  lampTimer.reset();
  log.emplace_back("timer off");
}

void FakeEnhancedControls::SetSheetEnabled(bool enabled) {
  sheetEnabled = enabled;
  log.push_back(enabled ? "sheet 1" : "sheet 0");
}

MessageAnswer FakeEnhancedControls::ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                                                MessageButtons buttons) {
  std::lock_guard lock(mutex_);
  messages_.push_back({std::string(text), std::string(title), icon, buttons, std::this_thread::get_id()});
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected question: " << text;
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
  }
  const MessageAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void FakeEnhancedControls::PostToPage(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
  }
  posted_.notify_all();
}

void FakeEnhancedControls::Answer(std::vector<MessageAnswer> answers) {
  std::lock_guard lock(mutex_);
  answers_.assign(answers.begin(), answers.end());
}

std::vector<PageMessage> FakeEnhancedControls::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> FakeEnhancedControls::MessageTexts() {
  std::vector<std::string> result;
  for (const PageMessage& message : Messages()) result.push_back(message.text);
  return result;
}

void FakeEnhancedControls::ClearMessages() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

bool FakeEnhancedControls::RunPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) break;
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      call();
    }
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // A worker that ends posts nothing: look at `done` again now and then.
    posted_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !queue_.empty(); });
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

int ScriptedBlockService::ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName,
                                            DriveRecord& record) {
  const std::string name(TextOf(record.deviceName));
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(change == FilterChange::Attach ? "attach " : "detach ") + name + " " +
                     std::string(deviceObjectName));
  }
  if (whileChanging) whileChanging();
  const bool served = servedAfter.value_or(change == FilterChange::Attach && changeAnswer == kFilterChangeDone);
  record.filterPresent = served ? 1 : 0;
  if (onServed) onServed(name, served);
  return changeAnswer;
}

void ScriptedBlockService::RestartVolume(std::string_view driveName) {
  std::lock_guard lock(mutex_);
  calls_.push_back("restart " + std::string(driveName));
}

int ScriptedBlockService::PrepareDiskForWriting(std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("prepare " + std::string(name));
  }
  if (whilePreparing) whilePreparing();
  return prepareAnswer;
}

std::vector<std::string> ScriptedBlockService::Calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ThreadGate::Reach() {
  std::unique_lock lock(mutex_);
  reached_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_; });
}

bool ThreadGate::Reached() {
  std::lock_guard lock(mutex_);
  return reached_;
}

void ThreadGate::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void ScriptedBlockService::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

EnhancedPageFixture::EnhancedPageFixture() {
  service.onServed = [this](const std::string& name, bool served) {
    source.disks[name].filterPresent = served;
    if (served) {
      imageFilter.Attach(name, [path = images_[name]] { return OpenImageBackend(path); });
    } else {
      imageFilter.Detach(name);
    }
  };
}

EnhancedPageFixture::~EnhancedPageFixture() {
  page.reset();
  for (const auto& [name, image] : images_) {
    imageFilter.Detach(name);
  }
}

std::string EnhancedPageFixture::ImageOf(std::uint32_t number) const {
  return scratch.File("stick" + std::to_string(number) + ".img").string();
}

void EnhancedPageFixture::AddStick(const std::string& drive, std::uint32_t number, std::uint32_t sectors, bool served,
                                   std::uint32_t blocks, int type) {
  const std::string name = PhysicalDriveName(number);
  const std::string image = ImageOf(number);
  ASSERT_EQ(CreateSparseImage(image, std::uint64_t{sectors} * kSectorSize), 0);
  registrations_.push_back(RegisterImageDevice(name, image));
  images_[name] = image;
  if (blocks > 0) {
    SectorDevice device = OpenSectorDevice(name);
    ASSERT_TRUE(device);
    for (std::uint32_t i = 0; i < blocks; ++i) {
      ASSERT_EQ(WriteFloppy(device, i * BlockStride(type), *FloppyFormatOfType(type), DefaultBlockIdentifier(i),
                            FixedClock(kJobTime)),
                1);
    }
    ASSERT_EQ(CloseSectorDevice(device), Ok);
  }
  source.volumes.push_back(RecordedDiskSource::UsbVolume(drive, number, Fat12, 1'474'560));
  RecordedDisk disk;
  disk.capacity = {kSectorSize, sectors, 0, sectors};
  disk.filterPresent = served;
  source.disks[name] = disk;
  if (served) {
    ASSERT_TRUE(imageFilter.Attach(name, [image] { return OpenImageBackend(image); }));
  }
}

void EnhancedPageFixture::RemoveStick(const std::string& drive) {
  std::erase_if(source.volumes, [&drive](const RecordedVolume& volume) { return volume.driveName == drive; });
}

std::string EnhancedPageFixture::LabelAt(std::uint32_t number, std::uint32_t block, int type) const {
  const std::uint64_t root = std::uint64_t{block} * BlockStride(type) + FirstRootSector(GeometryOf(*FloppyFormatOfType(type)));
  return LabelEntryText(ReadFileSectors(ImageOf(number), root));
}

bool EnhancedPageFixture::IsBlockAt(std::uint32_t number, std::uint32_t block, int type) const {
  return IsValidBlockBootSector(ReadFileSectors(ImageOf(number), std::uint64_t{block} * BlockStride(type)), type);
}

EnhancedPage& EnhancedPageFixture::Open(bool ownThreads) {
  EnhancedPageServices services{source, filter, service, [this] { ++sheetAgain; }, FixedClock(kJobTime)};
  if (!ownThreads) {
    services.launchJob = RunWorkerInline;
    services.launchService = RunWorkerInline;
  }
  page = std::make_unique<EnhancedPage>(view, std::move(services));
  page->Initialise();
  page->Shown();
  return *page;
}

}  // namespace quorvex::testing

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

void FakeEnhancedControls::ClearChoices(int control) {
  choices[control].clear();
  chosen[control] = -1;
  texts[control].clear();
}

// An index outside the entries, such as the -1 that ClearChoices leaves as the choice, gives an
// empty text instead of reading outside the vector.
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

// The lock covers the log alone and is released before the hooks, so a test can hold the change
// inside whileChanging and still call Calls() from its own thread. Without servedAfter, only an
// attach answered with kFilterChangeDone leaves the disk served; a detach, or an attach with
// another answer, leaves it unserved.
FilterChangeResult ScriptedBlockService::ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName,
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

SystemStatus ScriptedBlockService::PrepareDiskForWriting(std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("prepare " + std::string(name));
  }
  if (whilePreparing) whilePreparing();
  return prepareAnswer != 0 ? SystemStatus::Done() : SystemStatus::Failed(EBUSY);
}

std::vector<std::string> ScriptedBlockService::Calls() {
  std::lock_guard lock(mutex_);
  return calls_;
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

// The page goes first because registrations_ and images_ are declared after it: left to member
// destruction they would be gone before it, while a worker of the page could still need them.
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
                                   std::uint32_t blocks, FloppyType type) {
  const std::string name = PhysicalDriveName(number);
  const std::string image = ImageOf(number);
  ASSERT_EQ(CreateSparseImage(image, std::uint64_t{sectors} * kSectorSize), 0);
  registrations_.push_back(RegisterImageDevice(name, image));
  images_[name] = image;
  if (blocks > 0) {
    SectorDevice device = OpenSectorDevice(name);
    ASSERT_TRUE(device);
    for (std::uint32_t i = 0; i < blocks; ++i) {
      // The floppies are written before the filter is attached below, so start sectors count from
      // the beginning of the stick: with a stride of 3072, block 2 starts at sector 6144.
      ASSERT_EQ(WriteFloppy(device, i * BlockStride(type), *KnownFloppyType(type), DefaultBlockIdentifier(i),
                            FixedClock(kJobTime)),
                1);
    }
    ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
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

// Only the volume leaves the enumeration; the image, its registration and the filter's hold on the
// disk stay until the fixture ends.
void EnhancedPageFixture::RemoveStick(const std::string& drive) {
  std::erase_if(source.volumes, [&drive](const RecordedVolume& volume) { return volume.driveName == drive; });
}

// Reads the image file itself, so the filter's current block plays no part. Block 7 of 1.44M has
// its label at sector 7 x 3072 + 19 = 21523.
std::string EnhancedPageFixture::LabelAt(std::uint32_t number, std::uint32_t block, FloppyType type) const {
  const std::uint64_t root = std::uint64_t{block} * BlockStride(type) + FirstRootSector(GeometryOf(*KnownFloppyType(type)));
  return LabelEntryText(ReadFileSectors(ImageOf(number), root));
}

bool EnhancedPageFixture::IsBlockAt(std::uint32_t number, std::uint32_t block, FloppyType type) const {
  return IsValidBlockBootSector(ReadFileSectors(ImageOf(number), std::uint64_t{block} * BlockStride(type)), type);
}

EnhancedPage& EnhancedPageFixture::Open(bool ownThreads) {
  EnhancedPageServices services{source, filter, service, [this] { ++sheetAgain; }, FixedClock(kJobTime)};
  if (!ownThreads) {
    services.runner = &inlineJobs;
  }
  page = std::make_unique<EnhancedPage>(view, std::move(services));
  page->Initialise();
  page->Shown();
  return *page;
}

}  // namespace quorvex::testing

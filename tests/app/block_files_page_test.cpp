// The block-files page's logic through a recording view and volumes held in memory: what
// it lists, where it opens each volume, what a copy writes and reads, the questions it asks
// before it replaces or deletes anything, and how a refusal reaches the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/block_files_page.h"
#include "app/texts.h"
#include "blocks/block_maker.h"
#include "disk/disk_text.h"
#include "files/host_names.h"
#include "filter/block_filter.h"
#include "tests/support/memory_backend.h"
#include "tests/app/page_fixtures.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// The page's controls as the page left them, and every call in order. Posted calls wait
// until the test, playing the page thread, runs them; message boxes answer from a script.
class RecordingFilesView : public BlockFilesView {
 public:
  void ShowDisks(const std::vector<std::string>& entries, int selected) override {
    disks = entries;
    disk = selected;
  }
  void ShowVolumes(const std::vector<std::string>& entries, int selected) override {
    volumes = entries;
    volume = selected;
    // Counts the calls, so a test can tell a list shown again from one that was left alone.
    ++volumeShows;
  }
  void ShowFiles(std::string_view shownFolder, const std::vector<FileRow>& shown) override {
    folder = shownFolder;
    // Only the names are kept, in the order given; the tests pick rows by their index here.
    rows.clear();
    for (const FileRow& row : shown) rows.push_back(row.name);
  }
  std::vector<int> SelectedFiles() override { return selection; }
  void SetFreeSpace(std::string_view text) override { freeSpace = text; }
  bool ShortNamesOnly() override { return shortNames; }
  void SetStatus(std::string_view text) override { status = text; }
  // Shares one log with the progress calls, so that their order relative to each other can be
  // checked.
  void SetActionsEnabled(bool enabled) override { log.push_back(enabled ? "enabled" : "disabled"); }
  void ShowProgress(std::uint64_t done, std::uint64_t total) override {
    log.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
  }
  void HideProgress() override { log.push_back("progress hidden"); }
  void ShowVolumeFilter(bool shown) override { volumeFilter = shown; }
  std::vector<std::string> ChooseFilesToAdd() override { return filesToAdd; }
  std::optional<std::string> ChooseSaveFolder() override { return saveFolder; }
  std::optional<std::string> AskFolderName() override { return folderName; }
  void RegisterDeviceNotifications() override { ++registrations; }
  void UnregisterDeviceNotifications() override { --registrations; }

  MessageAnswer ShowMessage(std::string_view text, std::string_view, MessageIcon, MessageButtons buttons) override {
    std::lock_guard lock(mutex_);
    messages.emplace_back(text);
    // Answers are taken from the front of the script, one for each box. Once it is empty, a
    // yes-or-no question is answered Yes and another kind of box Ok, so a test that scripts
    // nothing agrees to whatever the page asks.
    if (!answers.empty()) {
      const MessageAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
  }
  void PostToPage(std::function<void()> call) override {
    // Called from the page's worker while the test's thread takes calls off the same queue; the
    // lock covers both sides, and the notification wakes RunPostedUntil.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
    posted_.notify_all();
  }

  // Runs posted calls as they come until `done` holds; false after the timeout.
  bool RunPostedUntil(const std::function<bool()>& done) {
    // One deadline for the whole run, not for each call: a chain of posted calls shares the 20
    // seconds, which are checked only while waiting for the next one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // `done` is evaluated on the test's thread, before the first call and again after each one.
    // Calls still queued when it holds stay there for the next run.
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
        // Moved out under the lock and run after it is released: the call may itself post or show
        // a message, and both take this mutex, which is not recursive, so running it here would
        // deadlock.
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      call();
    }
    return true;
  }

  // Runs the calls posted so far, and those they post; how many ran.
  int RunPosted() {
    // Does not wait: it returns as soon as the queue is found empty, so a call that a worker posts
    // later is left behind. Use it once the worker is known to have ended.
    int ran = 0;
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return ran;
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      call();
      ++ran;
    }
  }

  std::vector<std::string> disks, volumes, rows, log, messages, filesToAdd;
  // -2 means that nothing was shown yet, as distinct from the -1 the page passes when a list has
  // no selection.
  int disk = -2, volume = -2, registrations = 0, volumeShows = 0;
  std::string folder, freeSpace, status;
  std::vector<int> selection;
  bool shortNames = false;
  // Empty until the page first says whether the filter box is shown, so a missing call differs
  // from a false one.
  std::optional<bool> volumeFilter;
  std::optional<std::string> saveFolder, folderName;
  std::deque<MessageAnswer> answers;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

// A volume in memory: files and folders by path, and room for `capacity` bytes of files.
struct MemoryFiles {
  // Keyed by the full path with '/' between the parts, such as DESIGNS/a.pes.
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::set<std::string> folders;
  // Files of the root listed by names as a damaged or hostile disk may hold them (with a
  // '/', a drive, a device), read back by the same names.
  std::map<std::string, std::vector<std::uint8_t>> rawNames;
  std::uint64_t capacity = 100000;
  std::vector<std::string> calls;  // "write a.txt short replace", "remove DIR folder", ...

  std::uint64_t Used() const {
    // Folders and rawNames take no room; only `files` counts against `capacity`.
    std::uint64_t used = 0;
    for (const auto& [path, bytes] : files) used += bytes.size();
    return used;
  }
};

class MemoryVolume final : public VolumeFiles {
 public:
  // Holds only a reference: each open makes a new MemoryVolume over the same MemoryFiles, so what
  // one job writes is there for the next listing and for the test's own checks.
  explicit MemoryVolume(MemoryFiles& files) : f_(files) {}
  FilesResult<std::vector<FileRow>> List(std::string_view folder) override {
    // The root is the empty path and exists without an entry in `folders`.
    if (!folder.empty() && !f_.folders.contains(std::string(folder))) return FilesError::NotFound;
    std::vector<FileRow> rows;
    const std::string prefix = folder.empty() ? "" : std::string(folder) + "/";
    auto inFolder = [&](const std::string& path) {
      // Direct children only. For DESIGNS the prefix is DESIGNS/, so DESIGNS/a.pes is listed
      // there; at the root, where the prefix is empty, the same path is left out because it still
      // holds a '/'.
      return path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos;
    };
    // Folders come first, then files, then the raw names, each group in sorted order. The row
    // indexes used by the tests rest on this.
    for (const std::string& path : f_.folders) {
      if (inFolder(path)) rows.push_back({path.substr(prefix.size()), "", true, 0, "2024-03-09 13:45"});
    }
    for (const auto& [path, bytes] : f_.files) {
      if (inFolder(path)) rows.push_back({path.substr(prefix.size()), "", false, bytes.size(), "2024-03-09 13:45"});
    }
    if (folder.empty()) {
      for (const auto& [name, bytes] : f_.rawNames) rows.push_back({name, "", false, bytes.size(), "2024-03-09 13:45"});
    }
    return rows;
  }
  FilesResult<std::vector<std::uint8_t>> Read(std::string_view path, const FileProgress& progress) override {
    const std::vector<std::uint8_t>* bytes = nullptr;
    if (const auto file = f_.files.find(std::string(path)); file != f_.files.end()) bytes = &file->second;
    // Looked up second, so a raw name wins over an ordinary file of the same path.
    if (const auto raw = f_.rawNames.find(std::string(path)); raw != f_.rawNames.end()) bytes = &raw->second;
    if (bytes == nullptr) return FilesError::NotFound;
    if (progress) progress(bytes->size(), bytes->size());
    return *bytes;
  }
  FilesResult<std::string> Write(std::string_view path, std::span<const std::uint8_t> bytes,
                                 const WriteOptions& options) override {
    // Logged before the checks, so a refused write shows up in `calls` too, as the first of the
    // two writes of a replaced file does.
    f_.calls.push_back("write " + std::string(path) + (options.shortNamesOnly ? " short" : "") +
                       (options.replace ? " replace" : ""));
    const std::string key(path);
    const bool exists = f_.files.contains(key);
    if (exists && !options.replace) return FilesError::AlreadyExists;
    // The file being replaced gives its room back first. With a capacity of 1500 and 1000 bytes
    // used, a new file of 1000 would need 2000 and is refused, while replacing the old one needs
    // 1000 and fits. Both refusals return before the map is changed, so the old content survives
    // them.
    const std::uint64_t used = f_.Used() - (exists ? f_.files[key].size() : 0);
    if (used + bytes.size() > f_.capacity) return FilesError::VolumeFull;
    // Half-way, then done: the page turns both into progress.
    if (options.progress) options.progress(bytes.size() / 2, bytes.size());
    f_.files[key].assign(bytes.begin(), bytes.end());
    if (options.progress) options.progress(bytes.size(), bytes.size());
    return std::string("SHORT");
  }
  FilesStatus Remove(std::string_view path, bool folder) override {
    f_.calls.push_back("remove " + std::string(path) + (folder ? " folder" : ""));
    const std::string key(path);
    if (folder) {
      // A folder that still holds a file is refused and left in place.
      for (const auto& [file, bytes] : f_.files) {
        if (file.starts_with(key + "/")) return FilesError::DirectoryNotEmpty;
      }
      return f_.folders.erase(key) != 0 ? FilesStatus(Done{}) : FilesStatus(FilesError::NotFound);
    }
    // erase returns how many entries it removed; 0 means the path was already gone, which is
    // reported as NotFound rather than passed over.
    return f_.files.erase(key) != 0 ? FilesStatus(Done{}) : FilesStatus(FilesError::NotFound);
  }
  FilesResult<std::string> MakeFolder(std::string_view path, bool shortNamesOnly) override {
    f_.calls.push_back("mkdir " + std::string(path) + (shortNamesOnly ? " short" : ""));
    // insert leaves the set alone when the name is there and says so in `second`, so the check and
    // the change are one step.
    if (!f_.folders.insert(std::string(path)).second) return FilesError::AlreadyExists;
    return std::string(path);
  }
  // Free space first, then the total.
  VolumeSpace Space() override { return {f_.capacity - f_.Used(), f_.capacity}; }

 private:
  MemoryFiles& f_;
};

// The host's writer as the page sees it, over the test's real folders, under the rule set
// the test picks. Every leaf it is asked for is kept; one the rule refuses, which the page
// should have refused itself, is refused here too, so nothing lands outside the folder.
class TestHostWriter final : public HostFileWriter {
 public:
  HostNameRules rules = HostNameRules::Posix;
  std::vector<std::string> leaves;
  std::string failingLeaf;  // a leaf whose file cannot be written (EIO)

  HostNameRules Rules() const override { return rules; }
  HostResult<std::unique_ptr<HostFolder>> OpenFolder(const std::filesystem::path& folder) override {
    std::error_code failed;
    // This form of the check does not throw; a missing folder and a path that is a plain file both
    // end as ENOENT.
    if (!std::filesystem::is_directory(folder, failed)) return HostFailure{HostNameFault::None, ENOENT};
    // The folder keeps a reference to this writer, to log the leaf names and read the rules, so
    // the writer has to outlive it.
    return std::unique_ptr<HostFolder>(std::make_unique<Folder>(*this, folder));
  }

 private:
  class File final : public HostFile {
   public:
    explicit File(std::filesystem::path path) : path_(std::move(path)) {}
    HostStatus Append(std::span<const std::uint8_t> bytes) override {
      // Only gathered in memory. The bytes reach the host at Commit, so a file dropped before that
      // leaves no partial content behind.
      bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
      return HostDone{};
    }
    HostStatus Commit() override {
      testing::WriteWholeFile(path_, bytes_);
      return HostDone{};
    }

   private:
    std::filesystem::path path_;
    std::vector<std::uint8_t> bytes_;
  };
  class Folder final : public HostFolder {
   public:
    Folder(TestHostWriter& writer, std::filesystem::path path) : writer_(writer), path_(std::move(path)) {}
    HostResult<std::unique_ptr<HostFile>> Create(std::string_view leaf, HostCreate how) override {
      // Logged before the checks, so an empty `leaves` proves that the page did not ask for a file
      // at all.
      writer_.leaves.emplace_back(leaf);
      if (const HostNameFault fault = CheckHostLeafName(leaf, writer_.rules); fault != HostNameFault::None) {
        return HostFailure{fault, 0};
      }
      if (leaf == writer_.failingLeaf) return HostFailure{HostNameFault::None, EIO};
      // Built from char8_t, so the leaf is taken as UTF-8 even on a host where a narrow path would
      // be read in the local code page.
      const std::filesystem::path path = path_ / std::u8string(leaf.begin(), leaf.end());
      std::error_code failed;
      // symlink_status looks at the entry itself, so a link whose target is missing still counts
      // as there; a plain exists on the path would follow the link and say no.
      const bool there = std::filesystem::exists(std::filesystem::symlink_status(path, failed));
      if (there && how == HostCreate::New) return HostFailure{HostNameFault::None, EEXIST};
      if (there) std::filesystem::remove(path, failed);  // the entry itself, never a link's target
      return std::unique_ptr<HostFile>(std::make_unique<File>(path));
    }
    HostResult<std::unique_ptr<HostFolder>> MakeFolder(std::string_view, bool) override {
      return HostFailure{HostNameFault::None, ENOTSUP};
    }

   private:
    TestHostWriter& writer_;
    std::filesystem::path path_;
  };
};

struct FilesFixture {
  FilesFixture() {
    // The language outlasts a single test and the expected texts are English, so it is set here
    // and the outcome does not hang on which test ran before.
    SetLanguageFlag(kEnglish);
    // E: is physicaldrive1 with 200000 sectors, F: is physicaldrive2 with 300000; the expected
    // `opens` lines carry these numbers.
    testing::AddUsbDisk(source, "E:\\", 1, 200000);
    testing::AddUsbDisk(source, "F:\\", 2, 300000);
  }

  // The callbacks capture this fixture by address, so it must stay where it is until the page has
  // gone.
  BlockFilesServices Services() {
    return {.source = source,
            .service = service,
            .hostFiles = hostWriter,
            .open = [this](const VolumePlace& place, bool forWriting) -> FilesResult<std::unique_ptr<VolumeFiles>> {
              // Runs on the page's worker, hence the lock. Each open leaves a line such as
              // "physicaldrive1@3136+3072 write": the disk, the start sector, the length and the
              // mode.
              std::lock_guard lock(mutex);
              openThreads.insert(std::this_thread::get_id());
              opens.push_back(place.deviceName + "@" + std::to_string(place.startSector) + "+" +
                              std::to_string(place.sectors) + (forWriting ? " write" : " read"));
              // Looked up by start sector alone, so both disks share the entry at 0. A sector
              // without an entry plays a volume that is not FAT; a bare `f.volumes[0];` in a test
              // is enough to create an empty one.
              const auto found = volumes.find(place.startSector);
              if (found == volumes.end()) return FilesError::NotFatVolume;
              return std::unique_ptr<VolumeFiles>(std::make_unique<MemoryVolume>(found->second));
            },
            .listVolumes = [this](const DriveRecord& record) {
              {
                std::lock_guard lock(mutex);
                volumeThreads.insert(std::this_thread::get_id());
                volumeReads.emplace_back(TextOf(record.deviceName));
              }
              std::vector<VolumeChoice> choices{{"Whole volume", 0, record.sectorCount}};
              for (std::uint32_t block = 0; block < 2; ++block) {
                // Two blocks of 3072 sectors after a gap of 64: block 0 starts at 64 and block 1
                // at 64 + 3072 = 3136, which is why the tests fill volumes[3136] for the third
                // entry of the list.
                choices.push_back({"FLPPY" + std::to_string(block), 64 + 3072u * block, 3072});
              }
              return choices;
            }};
  }

  // Waits for the page's copy or listing to end, running its posted calls.
  bool Finish() { return view.RunPostedUntil([this] { return !page->Busy(); }); }

  std::filesystem::path HostFile(const std::string& name, std::size_t size, std::uint8_t fill) {
    const auto path = scratch.File(name);
    testing::WriteWholeFile(path, std::vector<std::uint8_t>(size, fill));
    return path;
  }

  testing::ScratchDirectory scratch;
  RecordedDiskSource source;
  testing::RecordingFilterService service;
  TestHostWriter hostWriter;
  std::map<std::uint64_t, MemoryFiles> volumes;  // by start sector
  std::mutex mutex;
  std::vector<std::string> opens;
  std::set<std::thread::id> openThreads;
  std::vector<std::string> volumeReads;  // the disk of each read of the volume list
  std::set<std::thread::id> volumeThreads;
  RecordingFilesView view;
  // Declared last, so destroyed first: a worker still running is waited for while the view, the
  // volumes and the mutex it uses are alive.
  std::unique_ptr<BlockFilesPage> page;

  // Shown, with the first folder listed.
  void Start() {
    // Fill the volumes before calling this, since the first listing reads the whole volume at
    // sector 0. A failed ASSERT_TRUE leaves only this function, not the test that called it.
    page = std::make_unique<BlockFilesPage>(view, Services());
    page->Initialise();
    page->Shown();
    ASSERT_TRUE(Finish());
  }
};

TEST(BlockFilesPageTest, ListsDisksVolumesAndTheFilesOfTheChosenOne) {
  // Follows one session from the whole volume to block 1, into a folder and back out, on to a
  // block without a volume and then to the second disk, checking along the way both what was
  // opened and what the view shows.
  FilesFixture f;
  f.volumes[0].files["WHOLE.TXT"] = {1, 2, 3};
  f.volumes[3136].files["NOTES.TXT"] = std::vector<std::uint8_t>(2048, 7);
  f.volumes[3136].folders.insert("DESIGNS");
  f.Start();
  EXPECT_EQ(f.view.registrations, 1);
  ASSERT_EQ(f.view.disks.size(), 2u);
  EXPECT_EQ(f.view.disk, 0);
  EXPECT_EQ(f.view.volumes, (std::vector<std::string>{"Whole volume", "FLPPY0", "FLPPY1"}));
  EXPECT_EQ(f.view.volume, 0) << "the whole volume comes first";
  EXPECT_EQ(f.view.rows, std::vector<std::string>{"WHOLE.TXT"});
  EXPECT_EQ(f.opens, std::vector<std::string>{"physicaldrive1@0+200000 read"});

  f.opens.clear();
  f.page->VolumeChosen(2);
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.opens, std::vector<std::string>{"physicaldrive1@3136+3072 read"}) << "a block stays in its stride";
  EXPECT_EQ(f.view.rows, (std::vector<std::string>{"DESIGNS", "NOTES.TXT"}));
  // 2048 of the 100000 bytes are used: 97952 / 1024 = 95.7 and 100000 / 1024 = 97.7.
  EXPECT_EQ(f.view.freeSpace, "95.7 KB free of 97.7 KB");
  EXPECT_EQ(f.view.status, "2 entries.");

  f.page->RowOpened(0);
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.view.folder, "DESIGNS");
  EXPECT_EQ(f.view.rows, std::vector<std::string>{".."}) << "an empty folder shows only the way back";
  // Row 0 is now the ".." entry, so the same index leads back to the root, where row 1 is
  // NOTES.TXT.
  f.page->RowOpened(0);
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.view.folder, "");
  f.page->RowOpened(1);
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.view.folder, "") << "a file is not entered";

  // Block 0 starts at sector 64, for which no volume was set up. The rows and the free space of
  // the previous volume have to go, or they would seem to belong to this one.
  f.page->VolumeChosen(1);
  ASSERT_TRUE(f.Finish());
  EXPECT_TRUE(f.view.rows.empty());
  EXPECT_EQ(f.view.freeSpace, "");
  EXPECT_EQ(f.view.status, std::string(FilesErrorText(FilesError::NotFatVolume))) << "block 0 holds no volume";

  f.page->DiskChosen(1);
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.opens.back(), "physicaldrive2@0+300000 read");
  EXPECT_EQ(f.view.volume, 0) << "another disk starts at its whole volume";
  // Cancel answers true when the page may go, and it takes back the one registration made at the
  // start.
  EXPECT_TRUE(f.page->Cancel());
  EXPECT_EQ(f.view.registrations, 0);
}

// Opening a volume reads the disk: a folder is listed on the worker, the page disabled
// meanwhile as for a copy, and a device change waits for the listing's end.
TEST(BlockFilesPageTest, ListsAFolderOnTheWorkerWithThePageDisabled) {
  FilesFixture f;
  f.volumes[3136].files["NOTES.TXT"] = {1};
  f.Start();
  f.view.log.clear();
  f.page->VolumeChosen(2);
  // Busy holds no matter how fast the worker is, because its end reaches the page as a posted call
  // and none of those runs before Finish.
  EXPECT_TRUE(f.page->Busy());
  EXPECT_FALSE(f.page->JobRunning()) << "a listing only reads: it does not hold the sheet open";
  EXPECT_EQ(f.view.log, std::vector<std::string>{"disabled"});
  const int shows = f.view.volumeShows;
  f.page->DeviceChanged(DeviceChange::Arrival);
  f.page->RowOpened(0);  // ignored while the page is disabled
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.view.rows, std::vector<std::string>{"NOTES.TXT"});
  EXPECT_EQ(f.view.volume, 2);
  EXPECT_EQ(f.view.volumeShows, shows + 1) << "the rescan waited for the listing";
  // The first pair belongs to the listing, the second to the rescan that was held back until the
  // listing ended.
  EXPECT_EQ(f.view.log, (std::vector<std::string>{"disabled", "enabled", "disabled", "enabled"}));
  EXPECT_FALSE(f.openThreads.contains(std::this_thread::get_id())) << "never opened on the page's thread";
}

// The volume list comes from the block scan, which reads the disk too: it is read on the
// worker, the page disabled from then until the chosen volume's folder is listed, and a
// device change that arrives meanwhile waits for it.
TEST(BlockFilesPageTest, ReadsTheVolumesOnTheWorkerWithThePageDisabled) {
  FilesFixture f;
  f.volumes[0].files["WHOLE.TXT"] = {1};
  // Built without Start, which would run the first read to its end; the state before that end is
  // what is checked here.
  f.page = std::make_unique<BlockFilesPage>(f.view, f.Services());
  f.page->Initialise();
  f.page->Shown();
  EXPECT_TRUE(f.page->Busy());
  EXPECT_FALSE(f.page->JobRunning()) << "a read does not hold the sheet open";
  EXPECT_EQ(f.view.log, std::vector<std::string>{"disabled"});
  EXPECT_EQ(f.view.volumeShows, 0) << "no volume list before the read ends";
  // All ignored while the page is disabled.
  f.page->DiskChosen(1);
  f.page->VolumeChosen(1);
  f.page->AddClicked();
  f.page->DeviceChanged(DeviceChange::Arrival);
  EXPECT_TRUE(f.view.messages.empty());
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.view.disk, 0);
  EXPECT_EQ(f.view.volumes, (std::vector<std::string>{"Whole volume", "FLPPY0", "FLPPY1"}));
  EXPECT_EQ(f.view.volume, 0);
  EXPECT_EQ(f.view.rows, std::vector<std::string>{"WHOLE.TXT"}) << "then the chosen volume listed";
  EXPECT_EQ(f.volumeReads, (std::vector<std::string>{"physicaldrive1", "physicaldrive1"}))
      << "the device change read the disks again once the first read ended";
  EXPECT_EQ(f.view.volumeShows, 1) << "the first read, of disks since changed, was not shown";
  EXPECT_EQ(f.view.log, (std::vector<std::string>{"disabled", "enabled"})) << "off through the read and the listing";

  f.view.log.clear();
  f.page->DiskChosen(1);
  EXPECT_TRUE(f.page->Busy());
  EXPECT_EQ(f.view.log, std::vector<std::string>{"disabled"});
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.volumeReads.back(), "physicaldrive2");
  EXPECT_EQ(f.opens.back(), "physicaldrive2@0+300000 read");
  EXPECT_EQ(f.view.log, (std::vector<std::string>{"disabled", "enabled"}));

  // Without this, an empty set would pass the next check and prove nothing.
  ASSERT_FALSE(f.volumeThreads.empty());
  EXPECT_FALSE(f.volumeThreads.contains(std::this_thread::get_id())) << "never read on the page's thread";
  EXPECT_FALSE(f.openThreads.contains(std::this_thread::get_id()));
}

// A page that goes while its volumes are read waits for the read and never takes its
// result: the choices posted back after it has gone touch nothing.
TEST(BlockFilesPageTest, APageThatGoesWhileItsVolumesAreReadDropsThem) {
  FilesFixture f;
  f.volumes[0];
  // Keeps the read from ending before the test allows it. The callback gets a shared future so
  // that it can be copied, which a plain future would forbid.
  std::promise<void> release;
  std::atomic<bool> reading{false};
  BlockFilesServices services = f.Services();
  services.listVolumes = [gate = release.get_future().share(), &reading](const DriveRecord& record) {
    // Tells the releaser that the worker has reached the callback, so its pause counts from there.
    reading = true;
    gate.wait();
    return std::vector<VolumeChoice>{WholeVolumeChoice(record)};
  };
  f.page = std::make_unique<BlockFilesPage>(f.view, std::move(services));
  f.page->Initialise();
  f.page->Shown();
  ASSERT_TRUE(f.page->Busy());
  {
    // Let go once the page's destruction has begun, or about then: either way the read
    // ends after the page stopped taking results.
    std::jthread releaser([&] {
      while (!reading) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
    // Blocks until the worker has ended, so another thread has to open the gate: with set_value
    // placed after this line the reset would wait forever. The jthread is joined at the end of the
    // block, while `release` and `reading` still exist.
    f.page.reset();
  }
  // The posted call outlives the page in the view's queue. Running it now, with the page already
  // destroyed, is the point of the test.
  EXPECT_EQ(f.view.RunPosted(), 1) << "the read's end was posted";
  EXPECT_EQ(f.view.volumeShows, 0);
  EXPECT_TRUE(f.view.volumes.empty());
  EXPECT_TRUE(f.opens.empty()) << "no folder listed for a page that has gone";
  EXPECT_EQ(f.view.log, std::vector<std::string>{"disabled"});
}

TEST(BlockFilesPageTest, FormatsSizes) {
  // The unit changes at 1024: 1023 is still given in bytes, 1024 as 1.0 KB. 1474560 / 1048576 =
  // 1.406 is shown with one decimal as 1.4 MB. The last value is shifted as a 64-bit number
  // because 3 << 30 does not fit a 32-bit int.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1.0 KB"}, {1474560, "1.4 MB"}, {3ull << 30, "3.0 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(BlockFilesPageTest, AddsFilesIntoTheOpenFolderOnAWorkerWithProgress) {
  FilesFixture f;
  f.volumes[3136].folders.insert("DESIGNS");
  f.Start();
  f.page->VolumeChosen(2);
  ASSERT_TRUE(f.Finish());
  f.page->RowOpened(0);
  ASSERT_TRUE(f.Finish());
  f.view.shortNames = true;
  // 1000 + 3000 bytes make the total of 4000 that the progress entries carry.
  f.view.filesToAdd = {f.HostFile("a.pes", 1000, 0xA1).string(), f.HostFile("b.pes", 3000, 0xB2).string()};
  f.view.log.clear();
  // Cleared so that the first entry is the copy's own open for writing, not one left by the
  // earlier listings.
  f.opens.clear();
  f.page->AddClicked();
  EXPECT_TRUE(f.page->JobRunning());
  EXPECT_FALSE(f.page->Cancel()) << "the sheet stays while a copy runs";
  const int shows = f.view.volumeShows;
  f.page->DeviceChanged(DeviceChange::Arrival);
  EXPECT_EQ(f.view.volumeShows, shows) << "no rescan under a running copy";
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.view.volumeShows, shows + 1) << "the rescan waited for the copy's end";
  EXPECT_EQ(f.view.volume, 2) << "and kept the block";

  MemoryFiles& volume = f.volumes[3136];
  EXPECT_EQ(volume.files["DESIGNS/a.pes"], std::vector<std::uint8_t>(1000, 0xA1));
  EXPECT_EQ(volume.files["DESIGNS/b.pes"], std::vector<std::uint8_t>(3000, 0xB2));
  EXPECT_EQ(volume.calls, (std::vector<std::string>{"write DESIGNS/a.pes short", "write DESIGNS/b.pes short"}));
  EXPECT_EQ(f.opens.front(), "physicaldrive1@3136+3072 write");
  EXPECT_EQ(f.service.Prepared(), std::vector<std::string>{"physicaldrive1"}) << "cleared of mounts first";
  EXPECT_EQ(f.service.Restarts(), std::vector<std::string>{"E:\\"}) << "and shown to the host again after";
  // Guards the fixed index below: log[1] on a shorter log would read past its end.
  ASSERT_GE(f.view.log.size(), 4u);
  EXPECT_EQ(f.view.log.front(), "disabled");
  EXPECT_EQ(f.view.log[1], "progress 0/4000");
  std::uint64_t last = 0;
  for (const std::string& entry : f.view.log) {
    // The "hidden" entry starts with the same nine characters but carries no number. For the
    // others substr(9) leaves text such as 500/4000, and stoull stops at the '/'.
    if (!entry.starts_with("progress ") || entry == "progress hidden") continue;
    const std::uint64_t done = std::stoull(entry.substr(9));
    EXPECT_GE(done, last) << "progress never goes back";
    last = done;
  }
  EXPECT_EQ(last, 4000u);
  EXPECT_EQ(f.view.log.back(), "enabled");
  EXPECT_EQ(f.view.rows, (std::vector<std::string>{"..", "a.pes", "b.pes"})) << "listed again";
  EXPECT_EQ(f.view.status, "2 files added.");
  EXPECT_TRUE(f.view.messages.empty());
}

// A copy whose worker cannot be started touches nothing and gives the page back at once.
TEST(BlockFilesPageTest, ACopyThatCannotStartLeavesTheVolumeAndThePageAsTheyWere) {
  struct RefusingRunner final : JobRunner {
    // Refuses the body without running or keeping it. The runner is declared before the fixture,
    // so it outlives the page that was given its address.
    bool Start(Body) override { return false; }
  } runner;
  FilesFixture f;
  BlockFilesServices services = f.Services();
  services.runner = &runner;
  f.page = std::make_unique<BlockFilesPage>(f.view, std::move(services));
  f.page->Initialise();
  f.page->Shown();
  f.page->VolumeChosen(2);
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.view.status, "The job could not be started; nothing was changed.") << "nor could the listing";
  EXPECT_TRUE(f.opens.empty());
  f.view.filesToAdd = {f.HostFile("a.pes", 1000, 0xA1).string()};
  f.view.log.clear();
  f.page->AddClicked();
  EXPECT_FALSE(f.page->JobRunning());
  EXPECT_TRUE(f.volumes[3136].files.empty());
  // The log was cleared just before the click, so this entry is the copy's own: the page is usable
  // again although no worker ran.
  EXPECT_EQ(f.view.log.back(), "enabled");
  ASSERT_EQ(f.view.messages.size(), 1u);
  EXPECT_EQ(f.view.messages[0], "The job could not be started; nothing was changed.");
}

// Each refusal of the volume, a question answered No, or a failed preparation stops the
// copy there and names the file; what was written before it stays, and the message counts it.
TEST(BlockFilesPageTest, ARefusalStopsTheCopyAndNamesTheFile) {
  struct Case {
    const char* what;
    std::uint64_t capacity;
    bool existing;
    std::vector<MessageAnswer> answers;
    int prepareAnswer;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
  };
  // In both texts a.bin had already been written when b.bin failed, hence 1 of 2. With none done,
  // as in notCleared, the message carries no count and only names the file.
  const std::string full = "1 of 2 files added; b.bin failed: the volume has no room for that.";
  const std::string exists = "1 of 2 files added; b.bin failed: a file or folder of that name already exists.";
  const std::string notCleared = "a.bin: " + std::string(FilesErrorText(FilesError::WriteFailed));
  // With room for 1500 bytes, a.bin takes 1000 and b.bin would bring the total to 2000, so it is
  // refused. In the replace cases b.bin is first tried without the replace option, the volume
  // answers AlreadyExists, the page asks, and only a Yes brings the second write. In the last case
  // the preparation fails and no write is tried.
  const Case cases[] = {
      {"volume full", 1500, false, {}, 1, {"write a.bin", "write b.bin"}, {full}},
      {"replace answered Yes", 100000, true, {MessageAnswer::Yes}, 1,
       {"write a.bin", "write b.bin", "write b.bin replace"}, {"b.bin is already on the volume. Replace it?"}},
      {"replace answered No", 100000, true, {MessageAnswer::No}, 1, {"write a.bin", "write b.bin"},
       {"b.bin is already on the volume. Replace it?", exists}},
      {"disk not cleared", 100000, false, {}, 0, {}, {notCleared}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FilesFixture f;
    f.volumes[0].capacity = c.capacity;
    if (c.existing) f.volumes[0].files["b.bin"] = {9};
    // 1 stands for a disk cleared for writing, 0 for a preparation that failed.
    f.service.prepareAnswer = c.prepareAnswer;
    f.Start();
    f.view.answers.assign(c.answers.begin(), c.answers.end());
    f.page->FilesDropped({f.HostFile("a.bin", 1000, 1).string(), f.HostFile("b.bin", 1000, 2).string()});
    ASSERT_TRUE(f.Finish());
    EXPECT_EQ(f.volumes[0].calls, c.calls);
    EXPECT_EQ(f.view.messages, c.messages);
    if (c.prepareAnswer != 0) {
      EXPECT_EQ(f.volumes[0].files["a.bin"].size(), 1000u);
      EXPECT_EQ(f.service.Restarts().size(), 1u) << "restarted after a refusal too: the volume was written";
    } else {
      // Neither restarted nor opened for writing: a failed preparation has to stop the page before
      // the disk is touched.
      EXPECT_TRUE(f.service.Restarts().empty());
      for (const std::string& open : f.opens) EXPECT_FALSE(open.ends_with("write")) << open;
    }
    EXPECT_EQ(f.view.log.back(), "enabled");
  }
}

// A batch that stops part-way says, in either language, how many went before the one that
// failed, which that was and why; one whose first file failed says only that file's
// refusal, which for a change refused whole is that nothing was written.
TEST(BlockFilesPageTest, ABatchThatStopsPartWaySaysHowManyWereDone) {
  enum class Job { Add, Delete, Save };
  struct Case {
    const char* what;
    Job job;
    std::uint64_t capacity;
    const char* english;
    const char* chinese;
    std::vector<std::string> left;  // the volume's files afterwards
  };
  // In the first case b.bin would bring the volume to 2000 of 1500 bytes. c.bin with its 10 bytes
  // would still fit, yet it is not tried, which leaves a.bin alone. For the save only the
  // beginning of the message is given here; its ending is compared separately further down.
  const Case cases[] = {
      {"the second of three added does not fit", Job::Add, 1500,
       "1 of 3 files added; b.bin failed: the volume has no room for that.",
       "已添加 1 个文件（共 3 个）；b.bin 失败：该卷空间不足。", {"a.bin"}},
      {"the first of three added does not fit", Job::Add, 500,
       "a.bin: The volume has no room for that. Nothing was written.", "a.bin：该卷空间不足。未写入任何数据。", {}},
      {"the second of three deleted is gone", Job::Delete, 100000,
       "1 of 3 entries deleted; B.TXT failed: no such file or folder.",
       "已删除 1 项（共 3 项）；B.TXT 失败：没有该文件或文件夹。", {"C.TXT"}},
      {"the second of three saved cannot be written", Job::Save, 100000, "1 of 3 files saved; ", "已保存 1 个文件（共 3 个）；",
       {"A.TXT", "B.TXT", "C.TXT"}},
  };
  for (const int language : {kEnglish, kChinese}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (language == kEnglish ? ", English" : ", Chinese"));
      FilesFixture f;
      // Set after the fixture is made, since its constructor sets English; the other way round the
      // Chinese cases would run in English.
      SetLanguageFlag(language);
      MemoryFiles& volume = f.volumes[0];
      volume.capacity = c.capacity;
      if (c.job != Job::Add) {
        for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) volume.files[name] = {1, 2, 3};
      }
      f.Start();
      const auto out = f.scratch.Path() / "out";
      switch (c.job) {
        case Job::Add:
          f.page->FilesDropped({f.HostFile("a.bin", 1000, 1).string(), f.HostFile("b.bin", 1000, 2).string(),
                                f.HostFile("c.bin", 10, 3).string()});
          break;
        case Job::Delete:
          f.view.selection = {0, 1, 2};
          // The page still shows three rows. A.TXT is removed, B.TXT answers NotFound and ends the
          // batch, so C.TXT is what is left.
          volume.files.erase("B.TXT");  // gone since the folder was listed
          f.page->DeleteClicked();
          break;
        case Job::Save:
          // The second file cannot be written on the host.
          std::filesystem::create_directories(out);
          // The writer refuses this leaf with EIO when it is created, which comes after A.TXT was
          // saved and before C.TXT is reached.
          f.hostWriter.failingLeaf = "B.TXT";
          f.view.saveFolder = out.string();
          f.view.selection = {0, 1, 2};
          f.page->SaveClicked();
          break;
      }
      ASSERT_TRUE(f.Finish());
      const std::string expected = language == kEnglish ? c.english : c.chinese;
      ASSERT_FALSE(f.view.messages.empty());
      const std::string& said = f.view.messages.back();
      if (c.job == Job::Save) {
        EXPECT_TRUE(said.starts_with(expected)) << said;
        EXPECT_TRUE(said.ends_with(language == kEnglish ? "B.TXT failed: the file could not be written."
                                                        : "B.TXT 失败：无法写入该文件。"))
            << said;
        EXPECT_EQ(testing::ReadWholeFile(out / "A.TXT"), (std::vector<std::uint8_t>{1, 2, 3})) << "the first is saved";
        EXPECT_FALSE(std::filesystem::exists(out / "C.TXT")) << "nothing after the failure";
      } else {
        EXPECT_EQ(said, expected);
      }
      // An add that leaves nothing is the case whose first file failed: there the status line
      // gives the bare refusal, while the message box also names the file. In the other cases both
      // carry the same text.
      EXPECT_EQ(f.view.status, c.job == Job::Add && c.left.empty() ? std::string(FilesErrorText(FilesError::VolumeFull))
                                                                   : said);
      std::vector<std::string> left;
      for (const auto& [name, bytes] : volume.files) left.push_back(name);
      EXPECT_EQ(left, c.left);
      if (c.job == Job::Add && !c.left.empty()) {
        EXPECT_EQ(volume.files["a.bin"], std::vector<std::uint8_t>(1000, 1)) << "the first is on the volume";
      }
    }
  }
  // Put back for later tests that do not set the language themselves.
  SetLanguageFlag(kEnglish);
}

TEST(BlockFilesPageTest, AHostFolderOrMissingFileIsRefusedBeforeAnythingIsWritten) {
  FilesFixture f;
  f.volumes[0];
  f.Start();
  const std::string missing = f.scratch.File("gone.bin").string();
  // The good file comes first, so an empty `calls` shows that the list is checked before the first
  // write. Only the folder is named in the message: the missing file behind it is not reported as
  // well.
  f.page->FilesDropped({f.HostFile("a.bin", 10, 1).string(), f.scratch.Path().string(), missing});
  EXPECT_FALSE(f.page->JobRunning());
  EXPECT_TRUE(f.volumes[0].calls.empty());
  EXPECT_EQ(f.view.messages,
            std::vector<std::string>{f.scratch.Path().string() + " could not be read. Nothing more was copied."});
}

TEST(BlockFilesPageTest, SavesTheSelectedFilesAndAsksBeforeReplacingHostFiles) {
  FilesFixture f;
  f.volumes[0].files["A.TXT"] = {1, 2, 3};
  f.volumes[0].files["B.TXT"] = {4, 5};
  f.volumes[0].folders.insert("DIR");
  f.Start();
  ASSERT_EQ(f.view.rows, (std::vector<std::string>{"DIR", "A.TXT", "B.TXT"}));
  const auto out = f.scratch.Path() / "out";
  std::filesystem::create_directory(out);
  f.view.saveFolder = out.string();

  f.view.selection = {};
  f.page->SaveClicked();
  EXPECT_EQ(f.view.messages, std::vector<std::string>{"Select the files in the list first."});

  f.view.messages.clear();
  f.view.selection = {0, 1, 2};  // a folder is not saved
  f.page->SaveClicked();
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(testing::ReadWholeFile(out / "A.TXT"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(testing::ReadWholeFile(out / "B.TXT"), (std::vector<std::uint8_t>{4, 5}));
  EXPECT_FALSE(std::filesystem::exists(out / "DIR"));
  // Two, not three: the folder in row 0 is passed over without a message.
  EXPECT_EQ(f.view.status, "2 files saved.");
  // Goes through the opens of the listings as well as that of the save.
  for (const std::string& open : f.opens) EXPECT_TRUE(open.ends_with("read")) << "saving never writes the disk";
  EXPECT_TRUE(f.service.Restarts().empty());
  EXPECT_TRUE(f.service.Prepared().empty());

  // Changed on the volume, so the host file tells whether a replacement took place: {1, 2, 3} is
  // the earlier save, {7} the new one.
  f.volumes[0].files["A.TXT"] = {7};
  f.view.answers = {MessageAnswer::No};
  f.page->SaveClicked();
  EXPECT_FALSE(f.page->JobRunning());
  // Asked once for the batch, with a count, rather than once for each file; both names are there
  // from the save above.
  EXPECT_EQ(f.view.messages, std::vector<std::string>{"2 of the files are already in that folder. Replace them?"});
  EXPECT_EQ(testing::ReadWholeFile(out / "A.TXT"), (std::vector<std::uint8_t>{1, 2, 3})) << "answered No";
  f.view.answers = {MessageAnswer::Yes};
  f.page->SaveClicked();
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(testing::ReadWholeFile(out / "A.TXT"), std::vector<std::uint8_t>{7});
}

// Names a disk may hold that are not one leaf of the folder chosen: the save is refused
// before anything is written, naming the entry (escaped), and no name reaches the writer.
TEST(BlockFilesPageTest, ANameThatIsNotOneLeafOfTheFolderStopsTheSave) {
  struct Case {
    std::string name;
    HostNameRules rules;
    HostNameFault fault;
  };
  testing::ScratchDirectory outside;
  // Points into a second directory, apart from the one being saved to, so a file written under
  // this name would be found there.
  const std::string absolute = (outside.Path() / "abs.txt").string();
  // Some names break more than one rule, and the table fixes which fault is told: "Z:\tmp\x.txt"
  // counts as a drive prefix although it also holds separators, and "..\..\escaped.txt" as a
  // separator, not a dot name. Under the Posix rules backslashes and drive prefixes are refused
  // too.
  const std::vector<Case> cases{
      // An absolute path of this system: "/..." here, "C:\\..." under Windows.
      {absolute, HostNameRules::Posix, absolute.front() == '/' ? HostNameFault::Separator : HostNameFault::DrivePrefix},
      {"../escaped.txt", HostNameRules::Posix, HostNameFault::Separator},
      {"..\\..\\escaped.txt", HostNameRules::Posix, HostNameFault::Separator},
      {"Z:\\tmp\\x.txt", HostNameRules::Posix, HostNameFault::DrivePrefix},
      {"\\tmp\\x.txt", HostNameRules::Posix, HostNameFault::Separator},
      {".", HostNameRules::Posix, HostNameFault::DotName},
      {"bell\a\x1B[2J.txt", HostNameRules::Posix, HostNameFault::ControlCharacter},
      {"..\\..\\escaped.txt", HostNameRules::Windows, HostNameFault::Separator},
      {"Z:\\tmp\\x.txt", HostNameRules::Windows, HostNameFault::DrivePrefix},
      {"\\tmp\\x.txt", HostNameRules::Windows, HostNameFault::Separator},
      {"con.txt", HostNameRules::Windows, HostNameFault::DeviceName},
      {"notes.txt:hidden", HostNameRules::Windows, HostNameFault::StreamColon},
      {"trailing.", HostNameRules::Windows, HostNameFault::TrailingDotOrBlank},
  };
  for (const Case& c : cases) {
    // Escaped, so that the control characters of one case do not reach the terminal through the
    // trace.
    SCOPED_TRACE(EscapeDiskText(c.name));
    FilesFixture f;
    f.hostWriter.rules = c.rules;
    f.volumes[0].files["A.TXT"] = {1, 2, 3};
    // Listed after the ordinary files, so row 0 is the good name and row 1 the bad one.
    f.volumes[0].rawNames[c.name] = {6, 6, 6};
    f.Start();
    ASSERT_EQ(f.view.rows.size(), 2u);
    const auto out = f.scratch.Path() / "out";
    std::filesystem::create_directory(out);
    f.view.saveFolder = out.string();
    // The good name is selected first: a page that checked each name only when its turn came would
    // have written A.TXT before it met the other.
    f.view.selection = {0, 1};
    f.page->SaveClicked();
    EXPECT_FALSE(f.page->JobRunning());
    ASSERT_EQ(f.view.messages.size(), 1u);
    EXPECT_EQ(f.view.messages[0], EscapeDiskText(c.name) + " cannot be saved under its name. " +
                                      std::string(HostNameFaultText(c.fault)) + " Nothing was saved.");
    EXPECT_TRUE(f.hostWriter.leaves.empty());
    EXPECT_TRUE(std::filesystem::is_empty(out)) << "not even the good name";
    // A file saved as "../escaped.txt" would turn up here, next to `out`, and one saved under the
    // absolute path in `outside`, so both places are looked at.
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(f.scratch.Path())) {
      beside.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(beside, std::vector<std::string>{"out"});
    EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
  }
}

// A link at the destination is an entry that is there, dangling or not: the question
// counts it, and the save replaces the entry.
TEST(BlockFilesPageTest, ALinkAtTheDestinationCountsAsAFileThere) {
  FilesFixture f;
  f.volumes[0].files["A.TXT"] = {1, 2, 3};
  f.Start();
  const auto out = f.scratch.Path() / "out";
  std::filesystem::create_directory(out);
  std::error_code failed;
  // The target is left uncreated, so the link dangles and a check that follows links would report
  // no file.
  std::filesystem::create_symlink(f.scratch.Path() / "nowhere", out / "A.TXT", failed);
  // Making a link can need a right the user lacks, as under Windows; there the test is skipped,
  // not failed.
  if (failed) GTEST_SKIP() << "no symbolic links here: " << failed.message();
  f.view.saveFolder = out.string();
  f.view.selection = {0};
  f.view.answers = {MessageAnswer::No};
  f.page->SaveClicked();
  EXPECT_EQ(f.view.messages, std::vector<std::string>{"1 of the files are already in that folder. Replace them?"});
  EXPECT_TRUE(f.hostWriter.leaves.empty()) << "answered No";
  // The scripted No is used up, so this time the view's default answers Yes.
  f.page->SaveClicked();
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.hostWriter.leaves, std::vector<std::string>{"A.TXT"});
  EXPECT_FALSE(std::filesystem::is_symlink(out / "A.TXT"));
  EXPECT_EQ(testing::ReadWholeFile(out / "A.TXT"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists(f.scratch.Path() / "nowhere")) << "the link's target was not made";
  EXPECT_EQ(f.view.status, "1 files saved.");
}

TEST(BlockFilesPageTest, DeletesAfterTheQuestionAndMakesFolders) {
  FilesFixture f;
  f.volumes[0].files["A.TXT"] = {1};
  f.volumes[0].folders.insert("DIR");
  f.Start();
  f.view.selection = {0, 1};
  f.view.answers = {MessageAnswer::No};
  f.page->DeleteClicked();
  EXPECT_FALSE(f.page->JobRunning());
  EXPECT_TRUE(f.volumes[0].calls.empty()) << "answered No";
  EXPECT_EQ(f.view.messages, std::vector<std::string>{"Delete the 2 selected entries?"});

  // No answer is scripted any more, so the question gets the default Yes.
  f.page->DeleteClicked();
  ASSERT_TRUE(f.Finish());
  // The removals follow the order of the rows, and only DIR is passed with the folder flag.
  EXPECT_EQ(f.volumes[0].calls, (std::vector<std::string>{"remove DIR folder", "remove A.TXT"}));
  EXPECT_TRUE(f.view.rows.empty());
  EXPECT_EQ(f.view.status, "2 entries deleted.");

  f.view.folderName = "Patches 1987";
  f.page->MakeFolderClicked();
  ASSERT_TRUE(f.Finish());
  // The same name again: the folder exists by now, so the volume answers AlreadyExists and the
  // list still holds it once.
  f.view.folderName = "Patches 1987";
  f.page->MakeFolderClicked();
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.view.rows, std::vector<std::string>{"Patches 1987"});
  EXPECT_EQ(f.view.messages.back(), "Patches 1987: " + std::string(FilesErrorText(FilesError::AlreadyExists)));
  // An empty answer stands for a name box that was cancelled.
  f.view.folderName.reset();
  f.page->MakeFolderClicked();
  EXPECT_FALSE(f.page->JobRunning()) << "cancelled";
  // Two removals and two mkdir calls, the refused one included; the cancelled box added none.
  EXPECT_EQ(f.volumes[0].calls.size(), 4u);
}

TEST(BlockFilesPageTest, WithNoDiskNothingOpens) {
  SetLanguageFlag(kEnglish);
  RecordedDiskSource none;
  testing::RecordingFilterService service;
  RecordingFilesView view;
  TestHostWriter writer;
  int opens = 0;
  BlockFilesPage page(view, {.source = none,
                             .service = service,
                             .hostFiles = writer,
                             .open = [&opens](const VolumePlace&, bool) {
                               ++opens;
                               return FilesResult<std::unique_ptr<VolumeFiles>>(FilesError::NotFatVolume);
                             }});
  page.Initialise();
  // The view is checked right after this, with no posted call run: without a disk the page settles
  // at once.
  page.Shown();
  EXPECT_TRUE(view.disks.empty());
  // -1 is what the page passed for no selection; -2 would mean that ShowDisks was not called.
  EXPECT_EQ(view.disk, -1);
  EXPECT_TRUE(view.volumes.empty());
  EXPECT_EQ(view.status, Text(TextId::PleaseSelectAUsbDisk));
  // A file is on offer, so an empty file choice cannot be what keeps AddClicked from opening a
  // volume.
  view.filesToAdd = {"/etc/hostname"};
  // The four handlers share one signature, so a loop over member pointers can click them in turn.
  // Each is expected to answer with one message, which makes the four counted at the end.
  for (const auto& click : {&BlockFilesPage::AddClicked, &BlockFilesPage::MakeFolderClicked,
                            &BlockFilesPage::SaveClicked, &BlockFilesPage::DeleteClicked}) {
    (page.*click)();
  }
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(view.messages.size(), 4u);
}

// A stick of 1000 floppies: the volume list narrowed by what the filter box holds, the
// chosen floppy kept in it, and each entry opening its own slot.
TEST(BlockFilesPageTest, TheFloppiesOfAThousandLayoutAreFoundByNumberOrIdentifier) {
  FilesFixture f;
  BlockFilesServices services = f.Services();
  // Slot k starts at sector 3200 x k. The trailing true sets these choices apart from the
  // fixture's own, which leave that field out and for which the filter box stays hidden.
  services.listVolumes = [](const DriveRecord& record) {
    std::vector<VolumeChoice> choices{{"Whole volume", 0, record.sectorCount}};
    for (int k = 0; k < 1000; ++k) {
      choices.push_back({std::to_string(k) + "  FLPPY" + std::to_string(k), 3200u * k, 3200, true});
    }
    return choices;
  };
  f.page = std::make_unique<BlockFilesPage>(f.view, std::move(services));
  f.page->Initialise();
  f.page->Shown();
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.view.volumeFilter, true);
  ASSERT_EQ(f.view.volumes.size(), 1001u);

  // Matched without regard to case and as part of the text: flppy41 finds slot 41 and slots 410 to
  // 419, eleven in all, with the whole volume kept on top.
  f.page->VolumeFilterChanged("flppy41");
  std::vector<std::string> expected{"Whole volume", "41  FLPPY41"};
  for (int k = 410; k < 420; ++k) expected.push_back(std::to_string(k) + "  FLPPY" + std::to_string(k));
  EXPECT_EQ(f.view.volumes, expected);
  EXPECT_EQ(f.view.volume, 0) << "the whole volume stays chosen";
  // Index 0 is the whole volume, 1 is slot 41 and 2 is slot 410, so 9 is slot 417, at sector 417 x
  // 3200 = 1334400. Taken as an index into the full list, 9 would open slot 8 instead.
  f.page->VolumeChosen(9);  // 417 as shown
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.opens.back(), "physicaldrive1@" + std::to_string(417 * 3200) + "+3200 read");

  f.page->VolumeFilterChanged("999");
  EXPECT_EQ(f.view.volumes, (std::vector<std::string>{"Whole volume", "417  FLPPY417", "999  FLPPY999"}));
  EXPECT_EQ(f.view.volume, 1) << "the chosen floppy stays listed";
  // Again an index into the narrowed list of three, where slot 999 is last.
  f.page->VolumeChosen(2);
  ASSERT_TRUE(f.Finish());
  EXPECT_EQ(f.opens.back(), "physicaldrive1@" + std::to_string(999 * 3200) + "+3200 read");
  f.page->VolumeFilterChanged("");
  EXPECT_EQ(f.view.volumes.size(), 1001u);
  // Slot 999 sits at index 1000 of the full list, one further on because the whole volume comes
  // first.
  EXPECT_EQ(f.view.volume, 1000);

  // A disk of the 100-floppy layout has no filter box.
  FilesFixture g;
  g.Start();
  EXPECT_EQ(g.view.volumeFilter, false);
}

// The choices read from a stick of the drive's own layout: the whole volume, then each
// valid floppy by number and identifier at k x 3200, a damaged slot left out. With slot 1
// damaged the stick fits the 100-floppy layout too, yet holds more floppies as its own.
TEST(BlockFilesPageTest, AThousandLayoutStickIsListedByNumberAndIdentifier) {
  SetLanguageFlag(kEnglish);
  // Eight slots of 3200 sectors of 512 bytes make a disk of 13107200 bytes, small enough to hold
  // in memory.
  constexpr std::uint32_t kSlots = 8;
  for (const std::uint32_t damaged : {3u, 1u}) {
    SCOPED_TRACE("slot " + std::to_string(damaged) + " damaged");
    auto disk = std::make_shared<testing::MemoryDisk>(std::size_t{kSlots} * 3200 * 512);
    // Makes the disk reachable under this name while the object is in scope; the maker and the
    // listing are both given the name, not the disk.
    testing::RegisteredMemoryDevice registration("physicaldrive7", disk);
    NoBlockFilter filter;
    BlockJobSettings settings{FloppyType::Size1440K, "", {}};
    settings.layout = LayoutKind::Thousand;
    std::uint32_t count = kSlots;
    ASSERT_EQ(MakeFloppyBlocks(filter, "physicaldrive7", 0, 0, count, 1, settings, {}), 1);
    // Wipes only the first sector of the slot; for slot 3 that begins at byte 3 x 3200 x 512 =
    // 4915200. This is enough for the slot to be left out, although the rest of its floppy is
    // intact.
    std::fill_n(disk->bytes.begin() + std::ptrdiff_t{damaged} * 3200 * 512, 512, 0);
    DriveRecord record;
    ASSERT_TRUE(SetText(record.deviceName, "physicaldrive7"));
    // Filled in by hand, as no enumeration runs here: 8 x 3200 = 25600 sectors, for the disk and
    // for its first partition alike.
    record.sectorCount = kSlots * 3200;
    record.firstPartitionLength = kSlots * 3200;
    std::vector<std::string> texts;
    std::vector<std::uint64_t> starts;
    for (const VolumeChoice& choice : ListVolumeChoices(record)) {
      texts.push_back(choice.text);
      starts.push_back(choice.startSector);
    }
    std::vector<std::string> expectedTexts{"Whole volume"};
    std::vector<std::uint64_t> expectedStarts{0};
    for (std::uint32_t k = 0; k < kSlots; ++k) {
      // Left out, not renumbered: with slot 3 damaged the list goes from 2 to 4, and slot 4 keeps
      // its own start at 4 x 3200 = 12800.
      if (k == damaged) continue;
      expectedTexts.push_back(std::to_string(k) + "  FLPPY" + std::to_string(k));
      expectedStarts.push_back(std::uint64_t{k} * 3200);
    }
    EXPECT_EQ(texts, expectedTexts);
    EXPECT_EQ(starts, expectedStarts);
  }
}

}  // namespace
}  // namespace quorvex

// The block-files page: the files of one floppy block of a disk, or of its whole FAT
// volume, listed with their size and date and the free space; files added from the host,
// saved to a host folder, deleted, and folders made. The page's logic, apart from any
// toolkit: it works its controls through BlockFilesView, and reads the disk (the volumes of
// a disk, a folder's listing, the copies) only on a worker thread of its own, whose progress
// and end reach the controls only through calls posted to the page's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/job_runner.h"
#include "app/message_box.h"
#include "app/page_view.h"
#include "app/texts.h"
#include "app/volume_files.h"
#include "discovery/disk_source.h"
#include "discovery/drive_record.h"
#include "files/host_writer.h"
#include "filter/filter_service.h"

namespace quorvex {

inline constexpr int kBlockFilesPageTemplate = 132;
// Control identifiers, top to bottom.
inline constexpr int kBlockFilesDiskLabel = 1101;
inline constexpr int kBlockFilesDiskList = 1102;
inline constexpr int kBlockFilesVolumeLabel = 1103;
inline constexpr int kBlockFilesVolumeList = 1104;    // "Whole volume", then the blocks
inline constexpr int kBlockFilesShortNames = 1105;    // check box
inline constexpr int kBlockFilesList = 1106;          // name, short name, size, date
inline constexpr int kBlockFilesFreeSpace = 1107;
inline constexpr int kBlockFilesAdd = 1108;
inline constexpr int kBlockFilesSave = 1109;
inline constexpr int kBlockFilesDelete = 1110;
inline constexpr int kBlockFilesMakeFolder = 1111;
inline constexpr int kBlockFilesProgress = 1112;      // shown while a copy runs
inline constexpr int kBlockFilesStatus = 1113;
inline constexpr int kBlockFilesVolumeFilter = 1114;  // shown for a disk of the 1000-floppy layout
inline constexpr int kBlockFilesFilterLabel = 1115;

// One entry of the volume list: the whole volume, or one floppy block.
struct VolumeChoice {
  std::string text;
  std::uint64_t startSector = 0;
  std::uint64_t sectors = 0;  // the room the volume may not leave
  bool thousandLayout = false;  // a floppy of the 1000-floppy layout
};

// The choices of a disk: the whole volume at its first partition first, then each valid
// floppy block as the block scan lists it (the bytes of its identifier escaped), in the
// layout the readers' policy takes (ReaderLayoutOfDisk). A disk read as the emulator
// drive's own 1000-floppy layout lists its floppies as "417  FLPPY417", number and
// identifier, damaged slots left out. Reads the disk.
std::vector<VolumeChoice> ListVolumeChoices(const DriveRecord& record);
// The first of those choices, the whole volume, which the record alone gives.
VolumeChoice WholeVolumeChoice(const DriveRecord& record);

// "1.5 MB", "700 KB", "12 bytes": sizes as the file list and the free space show them.
std::string SizeText(std::uint64_t bytes);

// The page's controls. Page thread only, but for PostToPage.
class BlockFilesView {
 public:
  virtual ~BlockFilesView() = default;

  // The disk list: entry i is disk i of the page's table; -1 selects none.
  virtual void ShowDisks(const std::vector<std::string>& entries, int selected) = 0;
  // The volume list of the selected disk.
  virtual void ShowVolumes(const std::vector<std::string>& entries, int selected) = 0;
  // The filter box over the volume list, shown for a disk of the 1000-floppy layout.
  virtual void ShowVolumeFilter(bool shown) { static_cast<void>(shown); }
  // The folder shown ("" is the root) and its entries; the presenter puts ".." first in a
  // folder other than the root.
  virtual void ShowFiles(std::string_view folder, const std::vector<FileRow>& rows) = 0;
  // Rows of the file list the user selected, in list order.
  virtual std::vector<int> SelectedFiles() = 0;
  virtual void SetFreeSpace(std::string_view text) = 0;
  // The "8.3 names only" box: names made for files added and folders made.
  virtual bool ShortNamesOnly() = 0;
  virtual void SetStatus(std::string_view text) = 0;
  // The add, save, delete and make-folder buttons and the lists; off while a copy runs.
  virtual void SetActionsEnabled(bool enabled) = 0;
  // Progress of a copy; hidden when it ends.
  virtual void ShowProgress(std::uint64_t done, std::uint64_t total) = 0;
  virtual void HideProgress() = 0;

  // The user's answers; empty when they cancelled.
  virtual std::vector<std::string> ChooseFilesToAdd() = 0;
  virtual std::optional<std::string> ChooseSaveFolder() = 0;
  virtual std::optional<std::string> AskFolderName() = 0;

  virtual void RegisterDeviceNotifications() = 0;
  virtual void UnregisterDeviceNotifications() = 0;

  virtual MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                                    MessageButtons buttons = MessageButtons::Ok) = 0;
  // Any thread: runs `call` later on the page's thread, in the order posted.
  virtual void PostToPage(std::function<void()> call) = 0;
};

struct BlockFilesServices {
  DiskSource& source;
  // Clears a disk of mounts before the page writes to it.
  FilterService& service;
  // Where saved files go: each one leaf inside the folder chosen (the platform's writer).
  HostFileWriter& hostFiles;
  // OpenVolumeFiles unless a test gives its own.
  VolumeFilesOpener open = [](const VolumePlace& place, bool forWriting) { return OpenVolumeFiles(place, forWriting); };
  // The choices of a disk, called on the worker with a copy of the disk's record;
  // ListVolumeChoices unless a test gives its own.
  std::function<std::vector<VolumeChoice>(const DriveRecord&)> listVolumes = ListVolumeChoices;
  // Runs the copies, listings and reads of the volumes; none: a thread of the page's own.
  // Tests may run them inline.
  JobRunner* runner = nullptr;
};

class BlockFilesPage final : public SheetPageLogic {
 public:
  // The referenced objects outlive the page.
  BlockFilesPage(BlockFilesView& view, BlockFilesServices services);
  // Waits for a worker on a thread of its own (a copy, a listing, a read of the volumes);
  // what it posts afterwards is dropped.
  ~BlockFilesPage() override;
  BlockFilesPage(const BlockFilesPage&) = delete;
  BlockFilesPage& operator=(const BlockFilesPage&) = delete;

  void Initialise() override;
  // Lists the disks again, keeping the chosen disk and volume where they still are.
  void Shown() override;
  void Hidden() override {}
  void Activated() override {}
  void Deactivated() override {}
  // A copy, deletion or folder being made: the sheet stays while it runs.
  bool JobRunning() const override { return jobRunning_; }
  // That, a folder being listed or the volumes of a disk being read: either way the page
  // takes no input until it ends.
  bool Busy() const { return jobRunning_ || listing_ || readingVolumes_; }
  bool Cancel() override;

  void DeviceChanged(DeviceChange change);
  void DiskChosen(int index);
  // `index` is the entry of the volume list as shown, filtered or not.
  void VolumeChosen(int index);
  // The filter box's text: the volume list shows the whole volume, the chosen volume and
  // the blocks whose entry holds the text (letter case aside).
  void VolumeFilterChanged(std::string_view text);
  // A row of the file list opened (double click): a folder is entered, ".." goes up.
  void RowOpened(int row);
  void AddClicked();
  // Files dropped on the file list from the host's file manager.
  void FilesDropped(const std::vector<std::string>& paths);
  void SaveClicked();
  void DeleteClicked();
  void MakeFolderClicked();

  std::string_view Folder() const { return folder_; }
  const std::vector<FileRow>& Rows() const { return rows_; }

 private:
  struct Target {
    VolumePlace place;
    std::string preparationName;  // what the write preparation takes
    std::string driveName;        // the volume restarted after a write
  };
  std::optional<Target> Chosen() const;
  // Each ends by listing the folder on the worker, the page disabled meanwhile; `then`
  // runs on the page's thread once the rows are shown (or could not be listed). The
  // volumes of the chosen disk are read on the worker first, the page disabled throughout.
  void RefreshDisks(std::function<void()> then = {});
  void RefreshVolumes(std::function<void()> then = {});
  // The volumes read come back: shown, then the chosen one's folder listed.
  void VolumesRead(std::vector<VolumeChoice> choices, const std::function<void()>& then);
  void ShowVolumeList();
  // Tells the view only of a change, so a read that runs on into a listing keeps the
  // controls off throughout.
  void SetControlsEnabled(bool enabled);
  void RefreshFiles(std::function<void()> then = {});
  // What a listing brings back from the worker.
  struct Listing {
    std::string folder;  // the folder listed: the one asked for, or the root when it went
    std::optional<FilesError> error;
    std::vector<FileRow> rows;
    VolumeSpace space;
  };
  Listing ListFolder(const Target& target, std::string folder);
  void ListingEnded(const Listing& listing, const std::function<void()>& then);
  // Nothing, with `error` set, when the volume does not open (or the disk cannot be
  // cleared of mounts for a write).
  std::unique_ptr<VolumeFiles> Open(const Target& target, bool forWriting, FilesError& error);
  std::vector<const FileRow*> SelectedRows();
  void Warn(TextId text);
  void AddFiles(const std::vector<std::string>& paths);
  // A copy's outcome as its end reports it.
  struct JobOutcome {
    std::optional<FilesError> error;
    std::string name;         // the file the outcome is about
    bool hostFailed = false;  // a file of the host could not be read or written
    // The host's writer refused the entry's name (found outside the folder chosen).
    std::optional<HostNameFault> nameRefused;
    int done = 0;             // files copied, deleted or made
    int total = 0;            // files or entries the job was given
    // The disk was opened for writing: once the volume is closed, the host is told to look
    // at it again.
    std::optional<std::string> restart;
  };
  using Progress = std::function<void(std::uint64_t bytesDone)>;
  // Runs `body` on the worker with the page disabled and, for `totalBytes` past 0, a
  // progress bar; its end lists the folder again and reports `doneText` (one %d: the count
  // done), `hostFailedText` (one %s: the host path) or the volume's refusal; a job that
  // stopped after some were done says how many of its total, which failed and why.
  void StartJob(std::function<JobOutcome(const Progress&)> body, std::uint64_t totalBytes, TextId doneText,
                TextId hostFailedText);
  void JobEnded(const JobOutcome& outcome, TextId doneText, TextId hostFailedText);
  void Report(const JobOutcome& outcome, TextId doneText, TextId hostFailedText);
  // A question from the copy's worker, asked on the page's thread; waits for the answer.
  MessageAnswer AskFromWorker(const std::string& text, MessageIcon icon, MessageButtons buttons);

  BlockFilesView& view_;
  BlockFilesServices services_;
  DriveTable table_{};
  std::size_t diskCount_ = 0;
  int disk_ = -1;
  std::vector<VolumeChoice> volumes_;
  int volume_ = -1;
  std::string volumeFilter_;
  std::vector<int> shownVolumes_;  // the volume list's entries as indexes into volumes_
  std::string folder_;
  std::vector<FileRow> rows_;  // as shown, ".." included
  bool registered_ = false;
  bool deviceChangeWaiting_ = false;
  std::atomic<bool> jobRunning_{false};
  bool listing_ = false;
  bool readingVolumes_ = false;
  bool controlsEnabled_ = true;  // as the page last set the view's controls
  // Posted calls hold it weakly: they do nothing once the page has gone.
  std::shared_ptr<BlockFilesPage*> self_ = std::make_shared<BlockFilesPage*>(this);
  // The thread the page was made on, where its controls and message boxes live.
  std::thread::id pageThread_ = std::this_thread::get_id();
  // Last: joined before anything it uses goes away.
  PageJobs worker_{nullptr};
};

}  // namespace quorvex

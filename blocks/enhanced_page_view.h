// The enhanced page as the block operations see it: the reads and writes they make on its
// controls, and the few facts they need about the disk chosen on it. The page provides
// the view on its controls; tests provide a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/message_box.h"
#include "blocks/block_layout.h"
#include "disk/clock.h"
#include "filter/block_filter.h"

namespace quorvex {

// The disk chosen in the page's disk list, as the block operations need it. The page fills
// it from its drive record.
struct BlockDisk {
  std::string deviceName;  // what OpenSectorDevice and the filter take
  std::string driveName;   // the volume restarted after a change
  std::string deviceObjectName;  // the disk as the block service and write preparation name it
  int diskNumber = 0;      // for the hints
  std::string volumeSummary;
  std::uint64_t firstPartitionStart = 0;   // the block base
  std::uint64_t firstPartitionLength = 0;  // in sectors
  std::uint64_t sectorCount = 0;           // the disk's; 0 when unknown
  std::uint32_t bytesPerSector = 512;
  int filterPresent = 0;  // the filter serves the disk
};


// Page thread only: a job's worker never calls it, but posts its progress and end to the
// page's thread (BlockContext::post).
class EnhancedPageView {
 public:
  virtual ~EnhancedPageView() = default;

  // Disk list: the selected disk, nothing when none is selected.
  virtual std::optional<BlockDisk> SelectedDisk() = 0;
  // Type list: the chosen type, kNoFloppyType when none is chosen.
  virtual FloppyType SelectedFloppyType() = 0;
  // Status line.
  virtual void SetStatusText(std::string_view text) = 0;

  // Block list, one entry per block examined; positions are block numbers.
  virtual void ClearBlockList() = 0;
  virtual void AddBlockEntry(std::string_view text) = 0;
  virtual int BlockEntryCount() = 0;
  // An index that names no entry leaves no entry selected.
  virtual void SelectBlockEntry(int index) = 0;
  virtual int SelectedBlockEntry() = 0;  // -1 when none
  virtual std::string BlockEntryText(int index) = 0;

  // Hidden current-block field.
  virtual void SetCurrentBlockNumber(std::uint32_t block) = 0;
  virtual std::uint32_t CurrentBlockNumber() = 0;

  // Identifier field; reads give at most 10 characters.
  virtual void SetIdentifierText(std::string_view text) = 0;
  virtual std::string IdentifierText() = 0;

  // "Floppy operation" group caption.
  virtual void SetGroupCaption(std::string_view text) = 0;
  // Count caption and the "Number of blocks" field.
  virtual void SetCountCaption(std::string_view text) = 0;
  virtual void SetBlockCount(std::uint32_t count) = 0;
  virtual std::uint32_t BlockCount() = 0;

  // Block-service box.
  virtual void SetServiceBox(bool checked) = 0;

  // Boot choice: the "DOS bootable disk" box, and the DOS-version list (0 "DOS 6.22",
  // 1 "DOS 7.1", -1 none selected).
  virtual bool BootableChecked() = 0;
  virtual int DosVersionIndex() = 0;

  // The running light shown while a job runs.
  virtual void StartLamp() = 0;
  virtual void StopLamp() = 0;
  // The whole property sheet.
  virtual void SetSheetEnabled(bool enabled) = 0;

  // A message box owned by the page; answers the button pressed.
  virtual MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                                    MessageButtons buttons = MessageButtons::Ok) = 0;
};

// Restarts a disk's volume so that the host drops what it mounted (FilterService::
// RestartVolume); its outcome is not looked at. Empty where there is nothing to restart.
using VolumeRestart = std::function<void(std::string_view driveName)>;

// Whether a job may write to a disk: Ready; DiskInUse when something of it stays mounted
// or held; NotServed when the page took it as served and the filter no longer serves it
// (its name would reach the whole disk, not the current block).
enum class WriteReadiness { Ready, DiskInUse, NotServed };

// Clears the disk of mounts before a job writes raw sectors to it
// (FilterService::PrepareDiskForWriting) and answers whether the job may write.
// Empty where nothing needs clearing.
using WritePreparation = std::function<WriteReadiness(const BlockDisk& disk)>;

// What the enhanced page's block operations talk to. The referenced objects outlive every
// operation and job that uses the context.
struct BlockContext {
  EnhancedPageView& view;
  BlockFilter& filter;
  VolumeRestart restartVolume;
  Clock clock = ReadLocalClock;
  // Called from a job's worker as well.
  WritePreparation prepareForWriting = {};
  // Runs a worker's event on the page's thread (PageEvents::Post); empty: at once, where
  // the worker runs on that thread.
  std::function<void(std::function<void()> event)> post = {};
};

}  // namespace quorvex

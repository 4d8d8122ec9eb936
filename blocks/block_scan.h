// The block scan (judging each block from block 0 on and listing it) and the block
// selection (making the listed block the one the disk presents).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/block_layout.h"
#include "blocks/enhanced_page_view.h"
#include "disk/sector_device.h"
#include "filter/block_filter.h"

namespace quorvex {

enum class BlockState {
  Labelled,     // valid; the root directory begins with a volume label
  NoLabel,      // valid; the root directory begins with something else
  RootNotRead,  // valid; its root-directory sector could not be read
  Unformatted,  // the boot sector is not this type's floppy; the scan ends here
  NotAccessed,  // the boot sector could not be read; the scan ends here
};

struct BlockEntry {
  std::uint32_t block = 0;
  BlockState state = BlockState::Unformatted;
  std::string text;   // as the block list shows it: bytes from the disk escaped
  std::string label;  // Labelled only: the label's own bytes, as LabelEntryText reads them
};

struct BlockListing {
  bool opened = false;
  int openError = 0;  // why the disk did not open
  std::vector<BlockEntry> entries;  // entry i is block i
  std::uint32_t validBlocks = 0;
};

// A floppy boot sector of the type: 55 AA at its end, and the type's sector count at
// offset 19. No sector is valid for no known type.
bool IsValidBlockBootSector(std::span<const std::uint8_t> sector, FloppyType floppyType);
// The type whose floppy the boot sector heads, or kNoFloppyType.
FloppyType FloppyTypeOfBootSector(std::span<const std::uint8_t> sector);

// The root-directory sector of a block from its boot sector: start + reserved sectors +
// FATs x sectors per FAT. Nothing when that lies outside the block's floppy, so that a
// damaged boot sector never sends a read into another block or past the disk.
std::optional<std::uint32_t> RootSectorOfBlock(std::span<const std::uint8_t> bootSector, std::uint32_t blockStart,
                                               FloppyType floppyType);

// A label entry's name: its 11 name bytes, up to a zero byte (the program's own labels are
// padded with zeros), trailing blanks trimmed. The attribute byte and what follows it are
// never part of the name. The bytes are the disk's: escape them before showing them.
std::string LabelEntryText(std::span<const std::uint8_t> entry);

// The type a disk's blocks are laid out as: block 0's when it is a floppy; when it is not
// (damaged), the one type whose block 1 (one stride of that type on) is a floppy of that
// type; kNoFloppyType when neither tells. Blocks of different strides never share a disk.
FloppyType ReadLayoutType(SectorDevice& device, std::uint32_t baseSector);

enum class TypeCheck { Agrees, Disagrees, Unknown };
// Whether a job writing into a disk's existing blocks may go on: only on a known layout,
// and a requested type (kNoFloppyType when none was asked for) must be that layout's.
TypeCheck ConfirmLayoutType(FloppyType diskType, FloppyType requestedType);

// The layouts that fit a disk, read from block 0 and from where block 1 would start under
// each layout and type (the 100-floppy layout of each type, the 1000-floppy layout): the
// layouts whose block 0 is a floppy of their type, narrowed to those whose block 1 is one
// too when any is; when no block 0 is, those whose block 1 is. Empty when none fits.
// When several fit, each one's slots are judged too, every slot past faults as well, and
// validBlocks[i] is the number of valid floppies fits[i] holds; with one fit or none it is
// empty (a count that is missing counts as none).
struct LayoutDetection {
  std::vector<FloppyBlockLayout> fits;
  std::vector<std::uint32_t> validBlocks;
};
LayoutDetection DetectBlockLayouts(SectorDevice& device, const BlockDiskExtent& extent);
LayoutDetection DetectBlockLayouts(std::string_view deviceName, const BlockDiskExtent& extent);

// The detection narrowed to the fits of one kind (a --layout asked for), counts kept in step.
LayoutDetection FitsOfKind(const LayoutDetection& detection, LayoutKind kind);

// The layout a job on block `block` (none: on every block) may take: the one that fits, or
// when several do, the first when they all put that block at the same sector as the same
// type (block 0 of a one-block stick). Nothing when none fits or the fits disagree: no job
// runs on a guessed layout.
std::optional<FloppyBlockLayout> SettledLayout(const LayoutDetection& detection, const BlockDiskExtent& extent,
                                               std::optional<std::uint32_t> block);

// The one policy every job on a disk's existing blocks follows, readers and writers, the
// command line and the pages. Of several fits the layout with the most valid floppies is
// preferred (a stick of the drive's layout whose slot 1 is damaged still reads as that
// layout), the first of the detection's order on a tie. A writer takes only a settled
// layout (SettledLayout) and must refuse otherwise. A reader takes the preferred layout and
// says that the others also fit; it must refuse when its block lies at different sectors
// under the fits that tie for the most floppies, since it could read the wrong floppy.
struct LayoutChoice {
  std::optional<FloppyBlockLayout> layout;  // the layout taken; none when none fits or refused
  std::vector<FloppyBlockLayout> alsoFit;   // the other fits, most floppies first
  bool refused = false;                     // several fit and the job may not pick among them
};
LayoutChoice ChooseBlockLayout(const LayoutDetection& detection, const BlockDiskExtent& extent,
                               std::optional<std::uint32_t> block, bool writes);
// The reader's choice of the disk: detection and choice on every block.
LayoutChoice ReaderLayoutOfDisk(SectorDevice& device, const BlockDiskExtent& extent);

// What a make of `count` blocks of the layout `made` writes over: the valid floppies of the
// layout the disk's readers take (ReaderLayoutOfDisk) that a new floppy's sectors overlap.
struct MakeOverwrite {
  FloppyBlockLayout held;        // the layout the disk holds
  std::uint32_t validBlocks = 0;  // its valid floppies, every slot judged
  std::uint32_t overwritten = 0;  // of them, those a new floppy overlaps
  std::uint32_t first = 0;        // the first and the last of those
  std::uint32_t last = 0;
};
// From the held layout's listing (every slot judged, past faults): nothing when no valid
// floppy of it is overlapped.
std::optional<MakeOverwrite> OverwrittenFloppies(const FloppyBlockLayout& held, const BlockListing& listing,
                                                 const FloppyBlockLayout& made, const BlockDiskExtent& extent,
                                                 std::uint32_t count);
// The same read from the disk, which must show the whole disk.
std::optional<MakeOverwrite> MakeWouldOverwrite(SectorDevice& device, const BlockDiskExtent& extent,
                                                const FloppyBlockLayout& made, std::uint32_t count);
// "This disk holds the drive's own 1000-floppy layout, 1000 of its floppies valid; making
// 100 blocks of 1.44M overwrites floppies 0 to 95 (96 in all).": what a make's question
// says first, in the language the flag selects.
std::string MakeOverwriteText(const MakeOverwrite& overwrite, const FloppyBlockLayout& made, std::uint32_t count);

// "the 100-floppy layout of 1.44M blocks or the 1000-floppy layout": the fits, or all the
// candidates when none fits, as a refusal names them.
std::string CandidateLayoutsText(const LayoutDetection& detection);

// Judges blocks 0 to blockCount - 1 of `layout` from `baseSector`, as the overload below;
// a layout that scans past faults lists a damaged block and goes on, and its list ends
// with the first of the faulty blocks after the last valid one.
BlockListing JudgeLayoutBlocks(SectorDevice& device, const FloppyBlockLayout& layout, std::uint32_t baseSector,
                               std::uint32_t blockCount);
BlockListing JudgeLayoutBlocks(std::string_view deviceName, const FloppyBlockLayout& layout, std::uint32_t baseSector,
                               std::uint32_t blockCount);

// Judges blocks 0 to blockCount - 1 (two sector reads each) and stops after the first
// that is unformatted or cannot be read. Every block examined gets one entry, so that list
// positions stay block numbers. A sector past the capacity the device reports counts as
// unreadable without a read.
BlockListing JudgeFloppyBlocks(SectorDevice& device, std::uint32_t baseSector, std::uint32_t blockCount,
                               FloppyType floppyType);
// The same on the disk opened by name; `opened` is false when it could not be opened.
BlockListing JudgeFloppyBlocks(std::string_view deviceName, std::uint32_t baseSector, std::uint32_t blockCount,
                               FloppyType floppyType);

// Fills the page's block list for the selected disk, restores the block that was current
// (a filter that refuses it stays at block 0, the page showing block 0 and the refusal)
// and shows the outcome. With no disk selected, the page asks for one, the current-block
// field reads 0 and the service box is cleared.
void ScanFloppyBlocks(BlockContext& context, std::string_view deviceName, std::uint32_t baseSector,
                      std::uint32_t partitionLength, std::uint32_t& validBlocks);

// Makes the block selected in the block list current: filter, fields, layout, restart.
// False when there is nothing to select (no served disk, no entry chosen) or the filter
// refused the block or its layout; a refusal is said in the status line.
bool SelectFloppyBlock(BlockContext& context);

// What sending a disk's layout came to: the filter took it; there was nothing to send (no
// disk name, or a first partition of no sectors); or the filter refused it.
enum class [[nodiscard]] LayoutSent { Taken, NothingToSend, Refused };

// Sends the disk's layout for the type, unless there is nothing to send.
LayoutSent ConfigureBlocksForDisk(BlockFilter& filter, const BlockDisk& disk, std::uint32_t mode,
                                  FloppyType floppyType);

}  // namespace quorvex

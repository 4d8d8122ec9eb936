// The English texts the block operations show, with their printf arguments.
#pragma once

#include <string>

namespace quorvex::texts {

// Message-box titles.
inline constexpr const char* kVarnisHint = "Varnis hint";
inline constexpr const char* kVarnisHintCapital = "Varnis Hint";
inline constexpr const char* kFormatUsbDisk = "Format usb disk";

// Scan and selection.
inline constexpr const char* kGroupCaptionEmpty = "Floppy block operation(0 OF 0)";
inline constexpr const char* kStartBlockService = "Hint：Please first start Disk%d %s  block service.";  // disk number, summary
inline constexpr const char* kDiskInformationFailure = "Hint：Get disk.%d%s information failure(1).";
inline constexpr const char* kEntryNotAccessed = "No.%d:not accessed";
inline constexpr const char* kEntryUnformatted = "No.%d:Unformatted";
inline constexpr const char* kEntryNoLabel = "%d.????";
// A valid block whose root-directory sector could not be read.
inline constexpr const char* kEntryRootNotRead = "No.%d:root not read";
inline constexpr const char* kScanFinished =
    "there is %d floppy disk can be used after scanning.\r\n if you need to make floppy disk block again, please "
    "click <make flopp disk> button;\r\n if you need to formate the current floppy block, please select <formate "
    "current bolck> button";
inline constexpr const char* kCountCaption = "Floppy block count:(<%d)";
inline constexpr const char* kSelectUsbDisk = "Please select a usb disk.";

// Block making.
inline constexpr const char* kBeginBlock = "***Begin formatting floppy block %d,please wait...";
inline constexpr const char* kBlockCompleted = "Floppy%d format is completed.";

// Identifier change.
inline constexpr const char* kModifyDiskFailure = "Modify disk identifier faiure.";
inline constexpr const char* kDiskInUse = "The usb disk maybe used by another application.";
inline constexpr const char* kModifyFailure = "Modify floppy identifier failure.";
inline constexpr const char* kReadRootFailure = "Read root dir failure.";
inline constexpr const char* kNoIdentifier =
    "Modify floppy identifier failure.\r\nbecause the usb disk hasn't identifier,need to re-format";
inline constexpr const char* kModifyWriteFailure = "Modify floppy indentifier faiure.";
inline constexpr const char* kWriteLabelFailure = "Write Volume lable failure.";
// An empty name would begin the root directory with a zero byte and hide all of it.
inline constexpr const char* kEmptyIdentifier =
    "Modify floppy identifier failure.\r\nthe identifier is empty, please type a new identifier first";
inline constexpr const char* kTypeIdentifier = "Type the new identifier first.";
// Without a floppy type the root directory's place is unknown.
inline constexpr const char* kChooseFloppyType = "Choose the floppy type first.";

// Jobs.
inline constexpr const char* kSectorTooLarge =
    "The disk sector is greater than 512 bytes((%dB))\r\nthe soft is not support!";
inline constexpr const char* kThreadFailure = "Create formatting thread failure.";
inline constexpr const char* kSelectUsbDiskFirst = "Please first select a usb disk";
inline constexpr const char* kConfirmFormat = "The data in the disk will be losed \r\nafter format,continue";
inline constexpr const char* kFormatSuccess = "Format usb disk success";
inline constexpr const char* kFormatFailure = "Format usb disk failure";

// printf formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorvex::texts

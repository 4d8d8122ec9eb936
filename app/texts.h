// Every text the program shows, in English and Simplified Chinese, in one table.
// The language flag chooses: 0 English, anything else Chinese. This module depends on
// nothing, so every page may use it.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvex {

enum class TextId : int {
  SheetCaption,
  StandardPageTitle,
  EnhancedPageTitle,
  UsbFormatPageTitle,
  StandardHelpTitle,
  EnhancedHelpTitle,
  UsbFormatHelpTitle,
  StandardHelpText,
  EnhancedHelpText,
  UsbFormatHelpText,
  HelpLabelTemplate,
  // FAT16 format
  OverLimitNotice,     // status line when the clusters are too many for FAT16
  TooSmallNotice,      // the disk cannot hold the volume's fixed regions
  SuggestionSpaced,    // printf format, one %d: the size from an exact multiple of 65536
  SuggestionJoined,    // printf format, one %d, no space before it: the recommended size
  FormatUsbDiskTitle,  // message-box title, the same in both languages
  RootEntriesRefused,  // more than 512 root entries
  ClusterTooLarge,     // a cluster larger than the disk
  // Shared by the page views
  VarnisHintTitle,         // confirmation title, the same in both languages
  SelectUsbDisk,           // label above a page's drive list
  DosBootableDisk,         // check box caption
  BeginFormattingEllipsis, // Start button caption at start-up
  StatusHint,              // status line at start-up
  NowFormatting,           // printf format, one %s: the volume summary
  FormatFailure,           // printf format, one %s: the volume summary
  BeginFormatting,         // Start button once a format has finished
  PleaseFirstSelectAUsbDisk,
  // Standard-edition page
  SelectFloppyType,
  Floppy720K,
  Floppy1200K,
  Floppy1440K,
  Dos622Entry,
  Dos71Entry,
  SetAs720K,
  SetAs1200K,
  SetAs1440K,
  ReadyToFormat,          // printf format, one %s
  WillBeLost,             // printf format, one %s
  StandardConfirm,
  StandardInUse,          // open refused for sharing, or no capacity
  StandardInsertRetry,
  SectorTooLarge,         // printf format, one %d: the sector size
  CapacityRefused,        // a disk smaller than the chosen floppy
  StandardCompleted,      // printf format, one %s
  PleaseSelectAUsbDisk,
  BeginFormat,            // printf format, one %s
  // USB-disk-format page
  FormatOption,
  FatNumber,
  UnitSize,
  ClusterSizeEntry,       // printf format, one %d: bytes
  VolumeLable,
  StoredFileNumber,
  DataAreaSetAs,
  FatCountOne,
  FatCountTwo,
  DosVersion622,
  DosVersion71,
  BootModeFdd,
  BootModeHdd,
  BootModeZip,
  BootModeCaption,
  MbrSizeCaption,
  MbrSize32,
  MbrSize63,
  BeginFormattingDisk,    // printf format, one %s
  DataWillBeLost,         // printf format, one %s
  HintVolumeLabel,
  HintRootEntries,
  HintClusterSize,
  HintFatCount,
  HintFillByte,
  DataAreaWarning,
  PleaseFirstSelectUsbDisk,
  UsbConfirm,
  UsbInUse,
  UsbInsertRetry,
  UsbInUseCannotFormat,
  UsbCompleted,
  // Floppy blocks (the block list's entry texts are English in both forms)
  VarnisHintCapitalTitle,  // message-box title, the same in both languages
  BlockGroupCaptionEmpty,
  BlockStartServiceHint,        // printf format: %d disk number, %s volume summary
  BlockDiskInformationFailure,  // printf format: %d disk number, %s volume summary
  BlockEntryNotAccessed,        // printf format, one %d: the block
  BlockEntryUnformatted,        // printf format, one %d
  BlockEntryNoLabel,            // printf format, one %d
  BlockEntryRootNotRead,        // printf format, one %d
  BlockScanFinished,            // printf format, one %d: the valid blocks
  BlockCountCaption,            // printf format, one %d
  BlockSelectUsbDisk,
  BlockBegin,                   // printf format, one %d
  BlockCompleted,               // printf format, one %d
  BlockModifyDiskFailure,
  BlockDiskInUse,
  BlockModifyFailure,
  BlockReadRootFailure,
  BlockNoIdentifier,
  BlockModifyWriteFailure,
  BlockWriteLabelFailure,
  BlockEmptyIdentifier,
  BlockTypeIdentifier,
  BlockChooseFloppyType,
  BlockThreadFailure,
  BlockConfirmFormat,
  BlockFormatSuccess,
  BlockFormatFailure,
  BlockCountZero,  // the make's count field reads 0 (or nothing)
  BlockNoRoom,     // the first partition holds no block of the chosen type
  // Enhanced-edition page
  EnhancedServiceBox,
  EnhancedFloppyOperation,
  EnhancedSelectBlock,
  EnhancedPrevious,
  EnhancedNext,
  EnhancedIdentifier,
  EnhancedBlockOperation,
  EnhancedFloppyType,
  EnhancedBlockCount,
  EnhancedFormatBlock,
  EnhancedMakeBlocks,
  EnhancedInformation,
  EnhancedMakeTypeCaption,      // printf format, one %s: the floppy type
  EnhancedStartService,
  EnhancedFirstStartService,
  EnhancedBlockSloppedOver,     // printf format, one %d: the blocks that fit
  EnhancedFloppySloppedOver,
  EnhancedGotoFailure,          // printf format, one %d: the block
  EnhancedSelectDiskFirst,
  EnhancedDriverMissing,
  EnhancedServiceStarted,
  EnhancedStartFailure,
  EnhancedStartLater,
  EnhancedServiceClosed,
  EnhancedCloseFailure,
  EnhancedCloseLater,
  EnhancedExitQuestion,
  // System files of DOS-bootable media
  SystemFileNoDosVersion,
  SystemFileUnusableVolume,
  SystemFileMissing,            // printf format, one %s: the source path
  SystemFileNotRegular,         // printf format, one %s
  SystemFilePathTooLong,        // printf format: %s path, %d longest path
  SystemFileUnreadable,         // printf format: %s path, %s system error
  SystemFileBeyondFatWindow,    // printf format: %s path, %llu its bytes, %llu bytes of room
  SystemFileBeyondVolume,       // printf format: %s path, %llu its bytes, %llu bytes of room
  SystemFileVolumeReadFailed,
  SystemFileWriteFailed,        // printf format: %s path, %s system error
  // FAT16 format: fill, options and volume size
  FillStopped,                  // printf format: %u sector, %llu bytes filled, %s system error
  FillProgress,                 // printf format: %s volume summary, %d percent
  RootEntriesZero,
  FieldTooLarge,                // printf format, one %s: the field's text
  FillByteRefused,              // printf format, one %s: the field's text
  VolumeTooLargeQuestion,       // printf format: %s disk size, %d cluster bytes, %s volume size
  VolumeSizeRefused,            // printf format: %s largest volume, %d cluster bytes
  SystemFilesNotCopied,         // printf format, one %s: why
  // Floppy blocks: refusals and results of the block jobs
  BlockFailed,                     // printf format, one %d: the block
  BlockSomeFailed,                 // printf format, %d failed blocks, %d blocks of the job
  BlockLeadingBlankIdentifier,
  BlockLayoutDisagrees,
  BlockRenamed,                    // printf format, one %s: the label now stored (escaped)
  BlockBaseGuidPartitionTable,
  BlockBaseFirstPartitionOffDisk,
  BlockTypeDisagrees,              // printf format, one %s: the disk's floppy type
  BlockLayoutUnknown,
  BlockMakeOverThousandRefused,    // printf format: %d disk number, %s volume summary
  BlockMakeOverwritesBlocks,       // printf format: %s the blocks' type, %d valid ones, %s the make (below),
                                   // %d first and %d last block written over, %d how many
  BlockMakeOverwritesFloppies,     // printf format: %d valid floppies, %s the make, %d first, %d last, %d how many
  BlockMakeMadeBlocks,             // printf format: %d blocks made, %s their type
  BlockMakeMadeFloppies,           // printf format: %d floppies made in the drive's own layout
  // Files on a floppy block or a FAT volume
  FilesNotFatVolume,
  FilesBeyondWindow,
  FilesReadFailed,
  FilesWriteFailed,
  FilesPutBackFailed,
  FilesNotFound,
  FilesNotADirectory,
  FilesIsADirectory,
  FilesAlreadyExists,
  FilesInvalidName,
  FilesVolumeFull,
  FilesRootDirectoryFull,
  FilesDirectoryFull,
  FilesDirectoryNotEmpty,
  FilesProtected,
  FilesFileTooLarge,
  FilesDamagedChain,
  FilesNoShortName,
  FilesNothingWritten,             // printf format, one %s: why a change was refused
  FilesLeftAsTheyWere,             // printf format, one %s: why a change failed and was put back
  // A name from a volume refused as the name of a host file (files/host_names.h)
  HostNameEmpty,
  HostNameDots,
  HostNameDrivePrefix,
  HostNameSeparator,
  HostNameControlCharacter,
  HostNameStreamColon,
  HostNameReservedCharacter,
  HostNameDeviceName,
  HostNameTrailingDotOrBlank,
  HostNameNotUnicode,
  HostNameOutsideFolder,
  // Block-files page: the files of a floppy block or a whole FAT volume
  BlockFilesPageTitle,             // tab and message-box title
  BlockFilesHelpTitle,
  BlockFilesHelpText,
  BlockFilesVolumeLabel,           // label of the volume list
  BlockFilesWholeVolume,           // first entry of the volume list
  BlockFilesAdd,
  BlockFilesSave,
  BlockFilesDelete,
  BlockFilesMakeFolder,
  BlockFilesColumnName,
  BlockFilesColumnShortName,
  BlockFilesColumnSize,
  BlockFilesColumnDate,
  BlockFilesFolderPrompt,          // asks for a new folder's name
  BlockFilesFreeSpace,             // printf format: %s free bytes, %s total bytes
  BlockFilesListed,                // printf format, one %d: entries of the folder
  BlockFilesAdded,                 // printf format, one %d: files added
  BlockFilesSaved,                 // printf format, one %d: files saved
  BlockFilesDeleted,               // printf format, one %d: entries deleted
  BlockFilesFolderMade,            // printf format, one %d (always 1)
  BlockFilesShortNamesOnly,        // check box caption
  BlockFilesReplaceOne,            // printf format, one %s: a file of the same name on the volume
  BlockFilesSelectFiles,
  BlockFilesDeleteQuestion,        // printf format, one %d: entries selected
  BlockFilesReplaceQuestion,       // printf format, one %d: files of the same name in the folder
  BlockFilesHostReadFailed,        // printf format, one %s: the host path
  BlockFilesHostWriteFailed,       // printf format, one %s: the host path
  // A batch that stopped part-way: %d done, %d in the batch, %s the one that failed, %s why
  // (a files reason, or one of the two host reasons below)
  BlockFilesAddStopped,
  BlockFilesSaveStopped,
  BlockFilesDeleteStopped,
  BlockFilesHostReadReason,        // a host file that could not be read, after "failed: "
  BlockFilesHostWriteReason,       // a host file that could not be written, after "failed: "
  BlockFilesRefused,               // printf format: %s the file or folder, %s why
  BlockFilesNameRefused,           // printf format: %s the entry, %s why its name is refused
  BlockFilesJobNotStarted,
  BlockFilesNumberedBlock,         // printf format: %d the block number, %s its entry text
  BlockFilesFilterLabel,           // label of the filter box over the blocks of a large layout
  BlockThousandLayoutHint,         // printf format: %d disk number, %s volume summary
  BuiltInDataDamaged,              // printf format, one %s: what is damaged
  Count,  // keep last
};

struct LocalizedText {
  TextId id;
  std::string_view english;
  std::string_view chinese;  // UTF-8
};

inline constexpr int kEnglish = 0;
inline constexpr int kChinese = 1;

// 0 selects English; start-up sets it and nothing changes it afterwards.
int LanguageFlag();
void SetLanguageFlag(int flag);

// The text in the language the flag selects.
std::string_view Text(TextId id);
// The text in a given language (0 English, anything else Chinese).
std::string_view TextIn(TextId id, int language);
// Both forms, for tests and for front ends that convert encodings.
const LocalizedText& TextEntry(TextId id);

}  // namespace quorvex

#include "app/text_table.h"

namespace quorvex {

// The arguments a text's conversions read, checked while the program compiles.
namespace text_format {

// What one conversion reads: %d/%i/%c an int, %u/%x/%X an unsigned, with ll their 64-bit
// forms, %s a string.
enum class Kind { Int, Unsigned, LongLong, UnsignedLongLong, String, Invalid };

struct Conversions {
  Kind kinds[8]{};
  std::size_t count = 0;
  bool valid = true;
};

// The conversions of a printf format, in order; %% reads nothing.
constexpr Conversions Parse(std::string_view format) {
  Conversions found;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
    while (i < format.size() && ((format[i] >= '0' && format[i] <= '9') || format[i] == '.')) ++i;
    int longs = 0;
    while (i < format.size() && format[i] == 'l') ++longs, ++i;
    Kind kind = Kind::Invalid;
    if (i < format.size()) {
      const char conversion = format[i];
      if (conversion == 's' && longs == 0) {
        kind = Kind::String;
      } else if (conversion == 'd' || conversion == 'i' || (conversion == 'c' && longs == 0)) {
        kind = longs == 0 ? Kind::Int : longs == 2 ? Kind::LongLong : Kind::Invalid;
      } else if (conversion == 'u' || conversion == 'x' || conversion == 'X') {
        kind = longs == 0 ? Kind::Unsigned : longs == 2 ? Kind::UnsignedLongLong : Kind::Invalid;
      }
    }
    if (kind == Kind::Invalid || found.count == std::size(found.kinds)) {
      found.valid = false;
      return found;
    }
    found.kinds[found.count++] = kind;
  }
  return found;
}

// The kind an argument of type T passes as. Integers narrower than int promote; anything
// else (a bool, a float, a pointer other than a string) has no conversion here.
template <class T>
constexpr Kind KindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<std::decay_t<U>, const char*> || std::is_same_v<std::decay_t<U>, char*> ||
                std::is_same_v<U, std::string>) {
    return Kind::String;
  } else if constexpr (std::integral<U> && !std::is_same_v<U, bool>) {
    if constexpr (sizeof(U) < sizeof(int)) return Kind::Int;
    else if constexpr (sizeof(U) == sizeof(int)) return std::is_signed_v<U> ? Kind::Int : Kind::Unsigned;
    else if constexpr (sizeof(U) == sizeof(long long)) return std::is_signed_v<U> ? Kind::LongLong : Kind::UnsignedLongLong;
    else return Kind::Invalid;
  } else {
    return Kind::Invalid;
  }
}

template <class... Args>
constexpr bool Reads(std::string_view format) {
  const Conversions found = Parse(format);
  const Kind given[] = {KindOf<Args>()..., Kind::Invalid};
  if (!found.valid || found.count != sizeof...(Args)) return false;
  for (std::size_t i = 0; i < found.count; ++i) {
    if (found.kinds[i] != given[i]) return false;
  }
  return true;
}

// Not constexpr on purpose: a constant evaluation that reaches it fails, and the compiler
// names it in the error.
inline void ArgumentsDoNotMatchTheText() {}

// What an argument is handed on as, once checked: a C string, or the integer the
// conversion reads.
template <class T>
auto Passed(const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::string>) {
    return value.c_str();
  } else if constexpr (KindOf<T>() == Kind::Int) {
    return static_cast<int>(value);
  } else if constexpr (KindOf<T>() == Kind::Unsigned) {
    return static_cast<unsigned>(value);
  } else if constexpr (KindOf<T>() == Kind::LongLong) {
    return static_cast<long long>(value);
  } else if constexpr (KindOf<T>() == Kind::UnsignedLongLong) {
    return static_cast<unsigned long long>(value);
  } else {
    return static_cast<const char*>(value);
  }
}

std::string FormatChecked(TextId id, ...);
std::string FormatCheckedIn(int language, TextId id, ...);

}  // namespace text_format

// A text whose English and Chinese forms both read exactly Args, in count and kind; made
// only from a constant TextId, so a mismatch stops the build.
template <class... Args>
struct CheckedText {
  TextId id;
  consteval CheckedText(TextId text) : id(text) {  // NOLINT: converts implicitly by design
    const LocalizedText& entry = text_table::kTexts[static_cast<std::size_t>(text)];
    if (!text_format::Reads<Args...>(entry.english) || !text_format::Reads<Args...>(entry.chinese)) {
      text_format::ArgumentsDoNotMatchTheText();
    }
  }
};

// printf-style formatting of a text that holds %d, %s or similar, in the language the flag
// selects: FormatText(TextId::BlockBegin, block). Strings pass as C strings or std::string.
template <class... Args>
std::string FormatText(CheckedText<std::type_identity_t<Args>...> text, Args&&... args) {
  return text_format::FormatChecked(text.id, text_format::Passed(args)...);
}

// The same in a given language (0 English, anything else Chinese), checked alike:
// FormatTextIn(language, TextId::SystemFileMissing, path).
template <class... Args>
std::string FormatTextIn(int language, CheckedText<std::type_identity_t<Args>...> text, Args&&... args) {
  return text_format::FormatCheckedIn(language, text.id, text_format::Passed(args)...);
}

}  // namespace quorvex

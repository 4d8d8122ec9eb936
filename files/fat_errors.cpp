// The files layer's error texts.
#include <string>

#include "app/texts.h"
#include "files/fat_volume.h"

namespace quorvex {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out one that was added without a text.
TextId FilesErrorTextId(FilesError error) {
  switch (error) {
    case FilesError::NotFatVolume: return TextId::FilesNotFatVolume;
    case FilesError::BeyondWindow: return TextId::FilesBeyondWindow;
    case FilesError::ReadFailed: return TextId::FilesReadFailed;
    case FilesError::WriteFailed: return TextId::FilesWriteFailed;
    case FilesError::PutBackFailed: return TextId::FilesPutBackFailed;
    case FilesError::NotFound: return TextId::FilesNotFound;
    case FilesError::NotADirectory: return TextId::FilesNotADirectory;
    case FilesError::IsADirectory: return TextId::FilesIsADirectory;
    case FilesError::AlreadyExists: return TextId::FilesAlreadyExists;
    case FilesError::InvalidName: return TextId::FilesInvalidName;
    case FilesError::VolumeFull: return TextId::FilesVolumeFull;
    case FilesError::RootDirectoryFull: return TextId::FilesRootDirectoryFull;
    case FilesError::DirectoryFull: return TextId::FilesDirectoryFull;
    case FilesError::DirectoryNotEmpty: return TextId::FilesDirectoryNotEmpty;
    case FilesError::Protected: return TextId::FilesProtected;
    case FilesError::FileTooLarge: return TextId::FilesFileTooLarge;
    case FilesError::DamagedChain: return TextId::FilesDamagedChain;
    case FilesError::NoShortName: return TextId::FilesNoShortName;
  }
  // Reached only by a value that matches no case above; the read failure's text then stands in, so
  // callers still get a usable id.
  return TextId::FilesReadFailed;
}

std::string FilesErrorTextIn(FilesError error, int language) {
  const std::string text(TextIn(FilesErrorTextId(error), language));
  // What the change left, after why: the text holds one %s for the why.
  const auto followedBy = [&](TextId left) {
    std::string said(TextIn(left, language));
    // The search has to succeed: without a %s, find gives npos and replace throws
    // std::out_of_range, so both wrapping texts need the placeholder in every language.
    said.replace(said.find("%s"), 2, text);
    return said;
  };
  // The state of the volume is stated only where the error settles it. PutBackFailed must stay in
  // the default group, since after a failed restore neither "nothing written" nor "left as they
  // were" would hold.
  switch (error) {
    case FilesError::AlreadyExists:
    case FilesError::InvalidName:
    case FilesError::VolumeFull:
    case FilesError::RootDirectoryFull:
    case FilesError::DirectoryFull:
    case FilesError::DamagedChain:
    case FilesError::NoShortName:
      return followedBy(TextId::FilesNothingWritten);
    case FilesError::WriteFailed:
      return followedBy(TextId::FilesLeftAsTheyWere);
    default:
      return text;
  }
}

std::string FilesErrorText(FilesError error) { return FilesErrorTextIn(error, LanguageFlag()); }

// Unlike FilesErrorTextIn, this adds no sentence about what the change left, so the reason can be
// set inside another message.
std::string FilesFailureReason(FilesError error, int language) {
  std::string text(TextIn(FilesErrorTextId(error), language));
  // "The volume ..." -> "the volume ...", but "FAT ..." stays.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    // Only an ASCII capital gets here, so shifting one byte is enough; a text that starts with a
    // multibyte UTF-8 letter is left alone.
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace quorvex

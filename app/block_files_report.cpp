// The end of a block-files job: the page enabled again and the folder listed, then what was
// done, or how far a job came and why it stopped, said in a message and the status line.
#include "app/block_files_page.h"

#include <optional>
#include <string>
#include <utility>

#include "app/texts.h"
#include "disk/disk_text.h"
#include "files/host_names.h"

namespace quorvex {
namespace {

// A job's two closing texts, chosen by the job: each is checked against its arguments where
// it is named here.
std::string JobDoneText(TextId text, int done) {
  switch (text) {
    case TextId::BlockFilesAdded: return FormatText(TextId::BlockFilesAdded, done);
    case TextId::BlockFilesSaved: return FormatText(TextId::BlockFilesSaved, done);
    case TextId::BlockFilesDeleted: return FormatText(TextId::BlockFilesDeleted, done);
    default: return FormatText(TextId::BlockFilesFolderMade, done);
  }
}

std::string HostFailedText(TextId text, const std::string& path) {
  return text == TextId::BlockFilesHostReadFailed ? FormatText(TextId::BlockFilesHostReadFailed, path)
                                                  : FormatText(TextId::BlockFilesHostWriteFailed, path);
}

// A job that stopped after `done` of its `total`: how many, which failed and why. Nothing
// for a job that cannot stop part-way (a folder made is one).
std::optional<std::string> StoppedText(TextId doneText, int done, int total, const std::string& failed,
                                       const std::string& why) {
  switch (doneText) {
    case TextId::BlockFilesAdded: return FormatText(TextId::BlockFilesAddStopped, done, total, failed, why);
    case TextId::BlockFilesSaved: return FormatText(TextId::BlockFilesSaveStopped, done, total, failed, why);
    case TextId::BlockFilesDeleted: return FormatText(TextId::BlockFilesDeleteStopped, done, total, failed, why);
    default: return std::nullopt;
  }
}

}  // namespace

void BlockFilesPage::JobEnded(const JobOutcome& outcome, TextId doneText, TextId hostFailedText) {
  jobRunning_ = false;
  view_.HideProgress();
  SetControlsEnabled(true);
  // The report follows the listing, so that its box is shown over an enabled page and its
  // status line is the last one.
  auto report = [this, outcome, doneText, hostFailedText] { Report(outcome, doneText, hostFailedText); };
  if (std::exchange(deviceChangeWaiting_, false)) {
    RefreshDisks(std::move(report));
  } else {
    RefreshFiles(std::move(report));
  }
}

void BlockFilesPage::Report(const JobOutcome& outcome, TextId doneText, TextId hostFailedText) {
  const std::string_view title = Text(TextId::BlockFilesPageTitle);
  // Some were done before the failure: the message says so rather than the failed file's
  // own words alone (a refused file says nothing was written, which is true of it alone).
  if ((outcome.hostFailed || outcome.error) && outcome.done > 0) {
    const std::string why =
        outcome.hostFailed ? std::string(Text(hostFailedText == TextId::BlockFilesHostReadFailed
                                                  ? TextId::BlockFilesHostReadReason
                                                  : TextId::BlockFilesHostWriteReason))
                           : FilesFailureReason(*outcome.error, LanguageFlag());
    // A host path is the user's own; a name from the volume is data.
    const std::string failed = outcome.hostFailed ? outcome.name : EscapeDiskText(outcome.name);
    if (const std::optional<std::string> stopped = StoppedText(doneText, outcome.done, outcome.total, failed, why)) {
      view_.ShowMessage(*stopped, title, MessageIcon::Error);
      view_.SetStatus(*stopped);
      return;
    }
  }
  if (outcome.hostFailed) {
    view_.ShowMessage(HostFailedText(hostFailedText, outcome.name), title, MessageIcon::Error);
  } else if (outcome.nameRefused) {
    const std::string why(HostNameFaultText(*outcome.nameRefused));
    view_.ShowMessage(FormatText(TextId::BlockFilesRefused, EscapeDiskText(outcome.name).c_str(), why.c_str()), title,
                      MessageIcon::Error);
  } else if (outcome.error) {
    const std::string why(FilesErrorText(*outcome.error));
    view_.ShowMessage(FormatText(TextId::BlockFilesRefused, EscapeDiskText(outcome.name).c_str(), why.c_str()), title,
                      MessageIcon::Error);
    view_.SetStatus(why);
  } else {
    view_.SetStatus(JobDoneText(doneText, outcome.done));
  }
}

}  // namespace quorvex

// The POSIX host writer against a temporary folder: a file is one new leaf, made only where
// nothing (not even a dangling link) is; a link at the leaf is never followed, and a replace
// puts a new file over the link itself; the old file stays whole until the new one is, and
// a file not committed or whose write failed leaves nothing behind.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/host_writer.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::WriteWholeFile;

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HostWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_.Path() / "chosen";
    outside_ = scratch_.Path() / "outside.txt";
    fs::create_directory(folder_);
    WriteWholeFile(outside_, kOutside);
  }

  std::unique_ptr<HostFolder> Open() {
    HostResult<std::unique_ptr<HostFolder>> opened = SystemHostWriter().OpenFolder(folder_);
    EXPECT_TRUE(opened) << opened.Failure().systemError;
    return opened ? std::move(opened).Value() : nullptr;
  }

  const std::vector<std::uint8_t> kOutside{'k', 'e', 'e', 'p'};
  testing::ScratchDirectory scratch_;
  fs::path folder_;
  fs::path outside_;
};

TEST_F(HostWriterTest, AFileIsStreamedIntoOneNewLeafAndIsThereOnlyOnceCommitted) {
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  EXPECT_EQ(SystemHostWriter().Rules(), HostNameRules::Posix);
  HostResult<std::unique_ptr<HostFile>> made = folder->Create("Rose design.pes", HostCreate::New);
  ASSERT_TRUE(made);
  std::vector<std::uint8_t> expected;
  for (int chunk = 0; chunk < 5; ++chunk) {
    const std::vector<std::uint8_t> bytes(70000 + chunk, static_cast<std::uint8_t>(chunk + 1));
    ASSERT_TRUE(made.Value()->Append(bytes));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(made.Value()->Commit());
  made.Value().reset();
  EXPECT_EQ(ReadWholeFile(folder_ / "Rose design.pes"), expected);
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"Rose design.pes"});
  EXPECT_FALSE(WriteHostFile(*folder, "Rose design.pes", HostCreate::New, expected)) << "made once only";
}

// Whatever the leaf names already is refused by an exclusive create and left as it was:
// a file, a folder, a dangling link, a link to a file outside.
TEST_F(HostWriterTest, AnExclusiveCreateRefusesWhatIsThereAndFollowsNoLink) {
  WriteWholeFile(folder_ / "file", {1, 2});
  fs::create_directory(folder_ / "folder");
  fs::create_symlink(scratch_.Path() / "nowhere", folder_ / "dangling");
  fs::create_symlink(outside_, folder_ / "linked");
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  for (const char* leaf : {"file", "folder", "dangling", "linked"}) {
    SCOPED_TRACE(leaf);
    const HostStatus written = WriteHostFile(*folder, leaf, HostCreate::New, std::vector<std::uint8_t>{9, 9, 9});
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.Failure().NameRefused());
    EXPECT_EQ(written.Failure().systemError, EEXIST);
  }
  EXPECT_EQ(ReadWholeFile(folder_ / "file"), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(fs::exists(scratch_.Path() / "nowhere")) << "the dangling link's target was not made";
  EXPECT_EQ(ReadWholeFile(outside_), kOutside);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_ / "linked")));
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"dangling", "file", "folder", "linked"}));
}

// A replace makes the new file beside the leaf and renames it over the entry: a link there
// is replaced itself, its target untouched; a file there keeps its bytes until the commit.
TEST_F(HostWriterTest, AReplaceReplacesTheEntryItselfAndKeepsTheOldFileUntilTheNewOneIsWhole) {
  fs::create_symlink(outside_, folder_ / "linked");
  fs::create_symlink(scratch_.Path() / "nowhere", folder_ / "dangling");
  WriteWholeFile(folder_ / "old", {1, 2, 3});
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  const std::vector<std::uint8_t> fresh{7, 7, 7, 7, 7};
  for (const char* leaf : {"linked", "dangling", "new"}) {
    SCOPED_TRACE(leaf);
    ASSERT_TRUE(WriteHostFile(*folder, leaf, HostCreate::Replace, fresh));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / leaf)));
    EXPECT_EQ(ReadWholeFile(folder_ / leaf), fresh);
  }
  EXPECT_EQ(ReadWholeFile(outside_), kOutside) << "the link's target is untouched";
  EXPECT_FALSE(fs::exists(scratch_.Path() / "nowhere"));

  HostResult<std::unique_ptr<HostFile>> made = folder->Create("old", HostCreate::Replace);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made.Value()->Append(fresh));
  EXPECT_EQ(ReadWholeFile(folder_ / "old"), (std::vector<std::uint8_t>{1, 2, 3})) << "whole until the commit";
  ASSERT_TRUE(made.Value()->Commit());
  made.Value().reset();
  EXPECT_EQ(ReadWholeFile(folder_ / "old"), fresh);
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"dangling", "linked", "new", "old"})) << "no temporary left";
}

// A file dropped before its commit, or whose write failed (here past the file-size limit),
// is removed; a replace that never committed leaves the old file as it was.
TEST_F(HostWriterTest, AFileNotCommittedOrWhoseWriteFailedLeavesNothing) {
  WriteWholeFile(folder_ / "old", {1, 2, 3});
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  for (const HostCreate how : {HostCreate::New, HostCreate::Replace}) {
    HostResult<std::unique_ptr<HostFile>> made = folder->Create(how == HostCreate::New ? "dropped" : "old", how);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made.Value()->Append(std::vector<std::uint8_t>(1000, 5)));
  }
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"old"});
  EXPECT_EQ(ReadWholeFile(folder_ / "old"), (std::vector<std::uint8_t>{1, 2, 3}));

  // A write the system refuses: the limit on a file's size, with its signal ignored so the
  // write answers EFBIG.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const HostCreate how : {HostCreate::New, HostCreate::Replace}) {
    SCOPED_TRACE(how == HostCreate::New ? "new" : "replace");
    HostResult<std::unique_ptr<HostFile>> made = folder->Create(how == HostCreate::New ? "failed" : "old", how);
    ASSERT_TRUE(made);
    const HostStatus appended = made.Value()->Append(std::vector<std::uint8_t>(10000, 6));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.Failure().systemError, EFBIG);
    EXPECT_FALSE(made.Value()->Commit()) << "a failed file is never committed";
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"old"});
  EXPECT_EQ(ReadWholeFile(folder_ / "old"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A name that is not one leaf never reaches the system: nothing is made, here or outside.
TEST_F(HostWriterTest, ANameThatIsNotOneLeafIsRefusedBeforeAnythingIsMade) {
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  const std::string absolute = (scratch_.Path() / "absolute.txt").string();
  const std::pair<std::string, HostNameFault> names[] = {
      {absolute, HostNameFault::Separator},  {"../escaped.txt", HostNameFault::Separator},
      {"..", HostNameFault::DotName},        {"", HostNameFault::Empty},
      {"Z:\\x", HostNameFault::DrivePrefix}, {"a\nb", HostNameFault::ControlCharacter},
  };
  for (const auto& [name, fault] : names) {
    SCOPED_TRACE(name);
    for (const HostCreate how : {HostCreate::New, HostCreate::Replace}) {
      const HostStatus written = WriteHostFile(*folder, name, how, std::vector<std::uint8_t>{1});
      ASSERT_FALSE(written);
      EXPECT_EQ(written.Failure().name, fault);
    }
    HostResult<std::unique_ptr<HostFolder>> made = folder->MakeFolder(name, true);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.Failure().name, fault);
  }
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_EQ(Entries(scratch_.Path()), (std::vector<std::string>{"chosen", "outside.txt"}));
}

// A folder's copy makes each subfolder as one leaf and goes on inside it; a link there is
// never gone through, an existing folder is taken only when asked.
TEST_F(HostWriterTest, ASubfolderIsOneLeafAndNoLinkIsGoneThrough) {
  fs::create_directory(scratch_.Path() / "elsewhere");
  fs::create_symlink(scratch_.Path() / "elsewhere", folder_ / "linked");
  fs::create_directory(folder_ / "there");
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  HostResult<std::unique_ptr<HostFolder>> made = folder->MakeFolder("Designs");
  ASSERT_TRUE(made);
  ASSERT_TRUE(WriteHostFile(*made.Value(), "inside.pes", HostCreate::New, std::vector<std::uint8_t>{4}));
  EXPECT_EQ(ReadWholeFile(folder_ / "Designs" / "inside.pes"), std::vector<std::uint8_t>{4});
  EXPECT_EQ(folder->MakeFolder("Designs").Failure().systemError, EEXIST);
  EXPECT_EQ(folder->MakeFolder("there").Failure().systemError, EEXIST);
  HostResult<std::unique_ptr<HostFolder>> taken = folder->MakeFolder("there", true);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(WriteHostFile(*taken.Value(), "b", HostCreate::New, std::vector<std::uint8_t>{5}));
  EXPECT_TRUE(fs::exists(folder_ / "there" / "b"));
  for (const bool existingTaken : {false, true}) {
    const HostResult<std::unique_ptr<HostFolder>> linked = folder->MakeFolder("linked", existingTaken);
    ASSERT_FALSE(linked);
    const int code = linked.Failure().systemError;
    // O_NOFOLLOW with O_DIRECTORY: Linux answers ENOTDIR for a link, others ELOOP.
    if (existingTaken) {
      EXPECT_TRUE(code == ELOOP || code == ENOTDIR) << code;
    } else {
      EXPECT_EQ(code, EEXIST);
    }
  }
  EXPECT_TRUE(fs::is_empty(scratch_.Path() / "elsewhere"));

  EXPECT_EQ(SystemHostWriter().OpenFolder(scratch_.Path() / "missing").Failure().systemError, ENOENT);
  EXPECT_EQ(SystemHostWriter().OpenFolder(outside_).Failure().systemError, ENOTDIR);
}

}  // namespace
}  // namespace quorvex

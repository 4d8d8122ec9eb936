// The Windows host writer as Wine answers it: a file is made as one new leaf of the chosen
// folder through the wide calls, never over what is there; a replace goes through a
// temporary beside it; a name Windows would read as a path, a drive, a stream or a device
// is refused before anything is made.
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

// Goes through char8_t because a path built from a plain std::string on Windows is read in the
// ANSI code page, which would garble the UTF-8 bytes.
fs::path Utf8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Sorted because directory_iterator promises no order. Only the leaf names are kept, so tests can
// compare against plain names, and leftover temporaries show up as extra entries.
std::vector<fs::path> Entries(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Win32HostWriterTest : public ::testing::Test {
 protected:
  // The chosen folder sits one level inside the scratch directory, so a file that slipped out to
  // its parent can be seen there.
  void SetUp() override {
    folder_ = scratch_.Path() / "chosen";
    fs::create_directory(folder_);
  }
  // Uses EXPECT because ASSERT can only return from a void function. On failure it hands back
  // null, so each caller checks the pointer before using it.
  std::unique_ptr<HostFolder> Open() {
    HostResult<std::unique_ptr<HostFolder>> opened = SystemHostWriter().OpenFolder(folder_);
    EXPECT_TRUE(opened) << opened.Failure().systemError;
    return opened ? std::move(opened).Value() : nullptr;
  }

  testing::ScratchDirectory scratch_;
  fs::path folder_;
};

TEST_F(Win32HostWriterTest, AFileIsOneNewLeafAndAReplaceGoesThroughATemporary) {
  EXPECT_EQ(SystemHostWriter().Rules(), HostNameRules::Windows);
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  HostResult<std::unique_ptr<HostFile>> made = folder->Create("Rose design.pes", HostCreate::New);
  ASSERT_TRUE(made);
  std::vector<std::uint8_t> expected;
  // Three chunks of 50000, 50001 and 50002 bytes, 150003 in all, of newline, 0x1A and newline
  // again. Text mode would write each newline as two bytes and take 0x1A for the end of the file
  // when reading.
  for (int chunk = 0; chunk < 3; ++chunk) {
    // Bytes the C library's text mode would change.
    const std::vector<std::uint8_t> bytes(50000 + chunk, chunk == 1 ? 0x1A : '\n');
    ASSERT_TRUE(made.Value()->Append(bytes));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(made.Value()->Commit());
  // Drops the writer's handle before the file is read back. Commit alone leaves the object alive.
  made.Value().reset();
  EXPECT_EQ(testing::ReadWholeFile(folder_ / "Rose design.pes"), expected);

  const HostStatus again = WriteHostFile(*folder, "Rose design.pes", HostCreate::New, std::vector<std::uint8_t>{1});
  ASSERT_FALSE(again);
  // New must fail on an existing name with EEXIST, and the read below shows that the refusal did
  // not truncate or change the old content.
  EXPECT_EQ(again.Failure().systemError, EEXIST);
  EXPECT_EQ(testing::ReadWholeFile(folder_ / "Rose design.pes"), expected);

  HostResult<std::unique_ptr<HostFile>> replacing = folder->Create("Rose design.pes", HostCreate::Replace);
  ASSERT_TRUE(replacing);
  ASSERT_TRUE(replacing.Value()->Append(std::vector<std::uint8_t>{7, 7}));
  EXPECT_EQ(testing::ReadWholeFile(folder_ / "Rose design.pes"), expected) << "whole until the commit";
  ASSERT_TRUE(replacing.Value()->Commit());
  replacing.Value().reset();
  EXPECT_EQ(testing::ReadWholeFile(folder_ / "Rose design.pes"), (std::vector<std::uint8_t>{7, 7}));

  // A name outside the ANSI code page goes through UTF-16 whole.
  const std::string chinese = "\xE7\xBB\xA3\xE8\x8A\xB1.pes";
  ASSERT_TRUE(WriteHostFile(*folder, chinese, HostCreate::New, std::vector<std::uint8_t>{3}));
  EXPECT_EQ(testing::ReadWholeFile(folder_ / Utf8Path(chinese)), std::vector<std::uint8_t>{3});
  EXPECT_EQ(Entries(folder_), (std::vector<fs::path>{"Rose design.pes", Utf8Path(chinese)})) << "no temporary left";
}

TEST_F(Win32HostWriterTest, AFileNotCommittedIsRemovedAndTheOldOneKept) {
  testing::WriteWholeFile(folder_ / "old.bin", {1, 2, 3});
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  // made goes out of scope at the end of each pass without a Commit, and its destruction is what
  // discards the data. For New the fresh file disappears; for Replace the temporary goes and
  // old.bin keeps its three bytes.
  for (const HostCreate how : {HostCreate::New, HostCreate::Replace}) {
    HostResult<std::unique_ptr<HostFile>> made = folder->Create(how == HostCreate::New ? "dropped" : "old.bin", how);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made.Value()->Append(std::vector<std::uint8_t>(1000, 5)));
  }
  EXPECT_EQ(Entries(folder_), std::vector<fs::path>{"old.bin"});
  EXPECT_EQ(testing::ReadWholeFile(folder_ / "old.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// What Windows reads as another place or another thing: refused before anything is made,
// in the folder or beside it.
TEST_F(Win32HostWriterTest, ANameWindowsReadsAsAPathADriveAStreamOrADeviceIsRefused) {
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  // Where a name breaks several rules, the table fixes which fault is reported: a drive letter
  // wins over the backslashes around it, even behind \\?\. A device name counts with an extension
  // and with a blank before the dot. In the last name 0xE2 opens a three-byte UTF-8 sequence, but
  // "T" cannot continue it.
  const std::pair<const char*, HostNameFault> names[] = {
      {"..\\escaped.txt", HostNameFault::Separator},
      {"..\\..\\escaped.txt", HostNameFault::Separator},
      {"Z:\\tmp\\escaped.txt", HostNameFault::DrivePrefix},
      {"\\tmp\\escaped.txt", HostNameFault::Separator},
      {"../escaped.txt", HostNameFault::Separator},
      {"\\\\?\\C:\\escaped.txt", HostNameFault::DrivePrefix},
      {"escaped.txt:stream", HostNameFault::StreamColon},
      {"con.txt", HostNameFault::DeviceName},
      {"NUL .txt", HostNameFault::DeviceName},
      {"trailing.", HostNameFault::TrailingDotOrBlank},
      {"\xE2TE.TXT", HostNameFault::NotUnicode},
  };
  for (const auto& [name, fault] : names) {
    SCOPED_TRACE(name);
    // Both modes have to refuse, since a replace makes its temporary first and could leave that
    // behind if the name were checked too late.
    for (const HostCreate how : {HostCreate::New, HostCreate::Replace}) {
      const HostStatus written = WriteHostFile(*folder, name, how, std::vector<std::uint8_t>{1});
      ASSERT_FALSE(written);
      EXPECT_EQ(written.Failure().name, fault);
    }
    // Passing true accepts a folder that already exists, and even then the name check comes first.
    const HostResult<std::unique_ptr<HostFolder>> made = folder->MakeFolder(name, true);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.Failure().name, fault);
  }
  // Together the two checks cover both levels: nothing was made in the chosen folder, and nothing
  // appeared beside it.
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_EQ(Entries(scratch_.Path()), std::vector<fs::path>{"chosen"});
}

TEST_F(Win32HostWriterTest, ASubfolderIsOneLeafTheCopyGoesOnIn) {
  std::unique_ptr<HostFolder> folder = Open();
  ASSERT_TRUE(folder);
  // Without the second argument the folder must be new, so the repeated call below fails with
  // EEXIST. With true the existing folder is opened instead, which lets a copy go on into it.
  HostResult<std::unique_ptr<HostFolder>> made = folder->MakeFolder("Designs");
  ASSERT_TRUE(made);
  ASSERT_TRUE(WriteHostFile(*made.Value(), "inside.pes", HostCreate::New, std::vector<std::uint8_t>{4}));
  EXPECT_EQ(testing::ReadWholeFile(folder_ / "Designs" / "inside.pes"), std::vector<std::uint8_t>{4});
  const HostResult<std::unique_ptr<HostFolder>> twice = folder->MakeFolder("Designs");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.Failure().systemError, EEXIST);
  EXPECT_TRUE(folder->MakeFolder("Designs", true));
  testing::WriteWholeFile(folder_ / "plain", {1});
  EXPECT_FALSE(folder->MakeFolder("plain", true)) << "a file is not taken for a folder";
  // Opening needs an existing folder: a plain file and a missing path both fail, and the missing
  // one is not created.
  EXPECT_FALSE(SystemHostWriter().OpenFolder(folder_ / "plain"));
  EXPECT_FALSE(SystemHostWriter().OpenFolder(scratch_.Path() / "missing"));
}

}  // namespace
}  // namespace quorvex

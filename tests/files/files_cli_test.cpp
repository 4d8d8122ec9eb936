// quorvex-cli files as a script uses it: files into and out of one floppy block and whole
// FAT volumes, checked by mtools and fsck.fat; refusals that leave the disk as it was.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "disk/disk_text.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::CommandOutput;
using testing::ReadWholeFile;
using testing::RunCommand;
using testing::WriteWholeFile;

// Finds the program through the running test binary: its own path less two components, so
// /b/tests/x gives /b/quorvex-cli. If the link cannot be read the result is an empty path, which
// SetUp turns into a skip instead of a failure.
std::filesystem::path CliPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().parent_path() / "quorvex-cli";
}

// The C++ standard fixes mt19937's sequence, so the same size and seed give the same bytes on each
// call. Tests therefore recompute the expected contents from the pair instead of keeping a copy;
// different seeds tell two files of one size apart.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Nothing here checks the range: sector + count must not pass the end of the bytes. Sector 3072
// with count 2400 gives bytes 1572864 up to, not including, 2801664.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::uint64_t sector, std::uint64_t count) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512),
          bytes.begin() + static_cast<std::ptrdiff_t>((sector + count) * 512)};
}

// GoogleTest builds a new fixture for each test, so no image or source file carries over from one
// test to the next. Within a test the image is shared by every step, and the steps depend on what
// earlier ones left on it.
class FilesCliTest : public ::testing::Test {
 protected:
  // A skip here returns from SetUp and the test body does not run. The image is only named, not
  // created: each test makes the layout it needs before its first files command.
  void SetUp() override {
    cli_ = CliPath();
    if (cli_.empty() || ::access(cli_.c_str(), X_OK) != 0) GTEST_SKIP() << "quorvex-cli is not built at " << cli_;
    QUORVEX_REQUIRE_TOOL("mcopy");
    QUORVEX_REQUIRE_TOOL("fsck.fat");
    QUORVEX_REQUIRE_TOOL("mkfs.fat");
    image_ = scratch_.File("stick.img").string();
    // The sizes reach different edges: 70000 bytes fill 136 sectors and 368 bytes of another, 1025
    // is one byte over two sectors, and the empty file has no data to hold. The first name needs a
    // long-name entry, while PROG.CNC already fits the 8.3 form.
    WriteWholeFile(scratch_.File("Embroidery rose.pes"), Pattern(70000, 1));
    WriteWholeFile(scratch_.File("PROG.CNC"), Pattern(1025, 2));
    WriteWholeFile(scratch_.File("empty.txt"), {});
  }

  // Takes the list by value so that the program's path can be put in front without changing the
  // caller's. Each argument is an element of its own, so a file name with spaces needs no quoting.
  CommandOutput Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), cli_.string());
    return RunCommand(arguments);
  }
  std::string In(const std::string& name) const { return scratch_.File(name).string(); }

  // mcopy's copy of PATH on the volume at `sector` of the image.
  std::vector<std::uint8_t> MtoolsRead(std::uint64_t sector, const std::string& path) {
    const std::string out = In("mtools.out");
    // Removed first, so that a failed mcopy cannot leave an earlier call's file to be read as this
    // one's result.
    std::filesystem::remove(out);
    // mtools takes the volume's place after @@ in bytes, hence the multiplication: sector 63
    // becomes @@32256. MTOOLS_SKIP_CHECK relaxes its checks of the boot sector's geometry, and -n
    // keeps it from asking before an overwrite.
    const CommandOutput copied = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i",
                                             image_ + "@@" + std::to_string(sector * 512), "::" + path, out});
    EXPECT_EQ(copied.exitCode, 0) << path << ": " << copied.output;
    return ReadWholeFile(out);
  }

  // fsck.fat -n on the volume copied out; only the label note of our floppies is allowed.
  void ExpectClean(std::uint64_t sector, std::uint64_t sectors, const std::string& when) {
    // fsck.fat gets a file holding just the volume's sectors, as it has no option here for a start
    // inside the image. Both the copy and -n keep the check from altering the image under test.
    const std::string volume = In("volume.img");
    WriteWholeFile(volume, Slice(ReadWholeFile(image_), sector, sectors));
    const CommandOutput fsck = RunCommand({"fsck.fat", "-n", volume});
    // fsck.fat exits with 1 for findings it could repair, so 1 alone does not tell a harmless note
    // from damage. The search of the output below makes that distinction; higher codes fail here.
    EXPECT_LE(fsck.exitCode, 1) << when << ": " << fsck.output;
    for (const char* damage : {"Free cluster summary", "cluster chain", "Orphaned", "lost", "Bad", "FATs differ",
                               "starts with", "Deleting", "Truncating", "Duplicate"}) {
      EXPECT_EQ(fsck.output.find(damage), std::string::npos) << when << ": " << fsck.output;
    }
  }

  std::filesystem::path cli_;
  testing::ScratchDirectory scratch_;
  std::string image_;
};

TEST_F(FilesCliTest, BlockFilesInAndOutWithOtherBlocksUntouched) {
  ASSERT_EQ(Run({"blocks", "make", image_, "--type", "1.2M", "--count", "3", "--size", "16M", "--yes"}).exitCode, 0);
  // Block 1 covers sectors 3072 to 5471. The put, get and rm calls name the block by number, while
  // mtools, fsck.fat and the slices need its sectors, so these two values must agree with the
  // layout made above.
  constexpr std::uint64_t kBlock1 = 3072;
  constexpr std::uint64_t kSectors = 2400;
  const std::vector<std::uint8_t> before = ReadWholeFile(image_);

  // The parent comes first in the list because the folders are made in order: Designs/Spring needs
  // Designs to be there already.
  CommandOutput done = Run({"files", "mkdir", image_, "--block", "1", "Designs", "Designs/Spring"});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  done = Run({"files", "put", image_, "--block", "1", In("Embroidery rose.pes"), In("PROG.CNC"), In("empty.txt"),
              "Designs/Spring/"});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  EXPECT_NE(done.output.find("(EMBROI~1.PES)"), std::string::npos) << done.output;
  // The same source goes into the root as well. Its short name can repeat the one in
  // Designs/Spring because FAT short names need to be unique only within one folder.
  done = Run({"files", "put", image_, "--block", "1", "--short-names", In("Embroidery rose.pes"), "//"});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  ExpectClean(kBlock1, kSectors, "after put");

  EXPECT_EQ(MtoolsRead(kBlock1, "/Designs/Spring/Embroidery rose.pes"), Pattern(70000, 1));
  EXPECT_EQ(MtoolsRead(kBlock1, "/Designs/Spring/PROG.CNC"), Pattern(1025, 2));
  EXPECT_EQ(MtoolsRead(kBlock1, "/EMBROI~1.PES"), Pattern(70000, 1));
  // Blocks 0 and 2 and everything past the block as they were.
  const std::vector<std::uint8_t> after = ReadWholeFile(image_);
  // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes. The
  // two slices are sectors 0 to 3071 and 5472 to 32767, the last sector of a 16M image, so the
  // gaps between blocks are covered too.
  EXPECT_TRUE(Slice(after, 0, kBlock1) == Slice(before, 0, kBlock1));
  EXPECT_TRUE(Slice(after, kBlock1 + kSectors, 32768 - kBlock1 - kSectors) ==
              Slice(before, kBlock1 + kSectors, 32768 - kBlock1 - kSectors));

  const CommandOutput listed = Run({"files", "ls", image_, "--block", "1", "Designs/Spring"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  // The spaces are part of the check: the size is right-aligned in ten columns and the short name
  // padded to twelve, with two spaces between columns.
  EXPECT_NE(listed.output.find("     70000  EMBROI~1.PES  Embroidery rose.pes\n"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("      1025  PROG.CNC      PROG.CNC\n"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("bytes) free\n"), std::string::npos) << listed.output;

  std::filesystem::create_directory(In("out"));
  // The paths are typed in another case than the stored names. Lookup must ignore case, yet the
  // host file must get the name as stored, which the read of out/Embroidery rose.pes checks on a
  // case-sensitive host.
  done = Run({"files", "get", image_, "--block", "1", "designs/spring/embroidery ROSE.pes", "/Designs/Spring/PROG.CNC",
              In("out")});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  EXPECT_EQ(ReadWholeFile(In("out/Embroidery rose.pes")), Pattern(70000, 1));
  EXPECT_EQ(ReadWholeFile(In("out/PROG.CNC")), Pattern(1025, 2));
  // The previous get left PROG.CNC in the folder, so repeating it for that file alone meets a
  // taken name.
  EXPECT_EQ(Run({"files", "get", image_, "--block", "1", "/Designs/Spring/PROG.CNC", In("out")}).exitCode, 1)
      << "a file of the host is never replaced";

  // Leaves the long-named copy in Designs/Spring. Two refusals below need it: the put that finds
  // its name taken and the rm of a folder that is not empty.
  done = Run({"files", "rm", image_, "--block", "1", "Designs/Spring/PROG.CNC", "EMBROI~1.PES", "--yes"});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  ExpectClean(kBlock1, kSectors, "after rm");

  // Refusals: a message, exit 1, and the image as it was.
  const std::vector<std::uint8_t> kept = ReadWholeFile(image_);
  // The arguments start at the subcommand, as the loop adds "files" itself. The message is a
  // fragment to be found anywhere in the output.
  struct Refusal {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Two of the block numbers miss in different ways. With blocks 3072 sectors apart, block 9 would
  // start at 27648, inside the 32768-sector image but beyond the three blocks made, so no volume
  // is found there; block 12 would start at 36864, past the end.
  const std::vector<Refusal> refusals{
      {{"put", image_, "--block", "1", "--type", "1.44M", In("PROG.CNC"), "/"}, "laid out as 1.2M blocks"},
      {{"put", image_, "--block", "12", In("PROG.CNC"), "/"}, "past the end"},
      {{"ls", image_, "--block", "9"}, "not a FAT12 or FAT16 volume"},
      {{"put", image_, "--block", "1", In("Embroidery rose.pes"), "Designs/Spring"}, "already exists"},
      {{"put", image_, "--block", "1", In("PROG.CNC"), "Nowhere/x"}, "No such file or folder"},
      {{"put", image_, "--block", "1", In("missing"), "/"}, "cannot read"},
      {{"rm", image_, "--block", "1", "Designs", "--yes"}, "not empty"},
      {{"mkdir", image_, "--block", "1", "a?b"}, "cannot be stored"},
      {{"ls", image_, "--block", "0", "--volume"}, "either --block K or --volume"},
  };
  for (const Refusal& refusal : refusals) {
    std::vector<std::string> arguments{"files"};
    arguments.insert(arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
    const CommandOutput refused = Run(arguments);
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find(refusal.message), std::string::npos) << refused.output;
  }
  // One comparison after the loop covers all the refusals. A failure tells that some refusal wrote
  // to the image, not which one.
  EXPECT_TRUE(ReadWholeFile(image_) == kept);
}

// Whole volumes: FAT16 sticks of ours with one and two FATs, one behind a master boot
// record, one mkfs.fat made, and a plain floppy image.
TEST_F(FilesCliTest, WholeVolumesInAndOut) {
  // The folder handed to --sysfiles in the boot case. Pattern bytes will do for its files, since
  // the test reads and writes the volume but never boots it.
  const std::filesystem::path systemFiles = scratch_.File("SysFile");
  std::filesystem::create_directory(systemFiles);
  for (const char* name : {"OS6A", "OS6B", "OS6C"}) WriteWholeFile(systemFiles / name, Pattern(3000, 9));
  struct Case {
    std::string name;
    std::vector<std::string> make;  // the command that makes the image; IMAGE stands for it
    std::uint64_t start;            // the volume's first sector
  };
  // The start is what mtools and fsck.fat are told. Only the boot case has a volume that does not
  // begin at sector 0: its 63 must match the value given to --mbr. mkfs.fat counts in KiB, so its
  // 32768 is the same 32M as the others.
  const std::vector<Case> cases{
      {"ours, 1 FAT", {"quorvex-cli", "format", "IMAGE", "--size", "32M", "--fats", "1", "--yes"}, 0},
      {"ours, 2 FATs", {"quorvex-cli", "format", "IMAGE", "--size", "32M", "--fats", "2", "--yes"}, 0},
      {"ours, behind an MBR",
       {"quorvex-cli", "format", "IMAGE", "--size", "32M", "--dos", "6.22", "--boot", "hdd", "--mbr", "63",
        "--sysfiles", systemFiles.string(), "--yes"},
       63},
      {"mkfs.fat, 1 FAT", {"mkfs.fat", "-C", "-F", "16", "-f", "1", "IMAGE", "32768"}, 0},
      {"plain floppy", {"quorvex-cli", "floppy", "IMAGE", "--type", "720K", "--size", "720K", "--yes"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one image path, and mkfs.fat -C creates its file and fails if one is already
    // there.
    std::filesystem::remove(image_);
    // The table is const, so the words are replaced in a copy. "quorvex-cli" becomes the path of
    // the built program, while mkfs.fat stays a bare name to be found on the PATH.
    std::vector<std::string> make = c.make;
    for (std::string& word : make) {
      if (word == "IMAGE") word = image_;
      if (word == "quorvex-cli") word = cli_.string();
    }
    const CommandOutput made = RunCommand(make);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The volume runs from its start to the end of the image: 65536 sectors for a 32M image, 65473
    // behind the master boot record, 1440 for the 720K floppy.
    const std::uint64_t sectors = std::filesystem::file_size(image_) / 512 - c.start;
    // The start is not passed on here. In the boot case the program has to find the volume behind
    // the master boot record by itself, and mtools then confirms the place.
    CommandOutput done = Run({"files", "mkdir", image_, "--volume", "Programs"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    done = Run({"files", "put", image_, "--volume", In("Embroidery rose.pes"), In("PROG.CNC"), "/Programs"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    // No folder has this name, so the last part of the destination becomes the file's new name
    // instead of a folder to copy into.
    done = Run({"files", "put", image_, "--volume", In("PROG.CNC"), "/renamed on the way.cnc"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    EXPECT_EQ(MtoolsRead(c.start, "/Programs/Embroidery rose.pes"), Pattern(70000, 1));
    EXPECT_EQ(MtoolsRead(c.start, "/renamed on the way.cnc"), Pattern(1025, 2));
    ExpectClean(c.start, sectors, "after put");
    const CommandOutput listed = Run({"files", "ls", image_, "--volume"});
    EXPECT_NE(listed.output.find("RENAME~1.CNC  renamed on the way.cnc"), std::string::npos) << listed.output;
    // The folder is listed last because a folder that still holds files is refused; by then the
    // two removals before it have emptied it.
    done = Run({"files", "rm", image_, "--volume", "/Programs/PROG.CNC", "/Programs/Embroidery rose.pes", "Programs",
                "--yes"});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    ExpectClean(c.start, sectors, "after rm");
  }
}

// A batch that stops part-way says how many went before the one that failed, which that was
// and why; what went before is on the volume (or in the folder), and nothing after it. One
// whose first file fails says that file's refusal alone.
TEST_F(FilesCliTest, ABatchThatStopsPartWaySaysHowManyWereDone) {
  WriteWholeFile(In("a.txt"), Pattern(1000, 3));
  // 720K is 737280 bytes, so 800000 cannot fit even on an empty floppy, whichever place the file
  // has in the batch.
  WriteWholeFile(In("big.bin"), Pattern(800000, 4));  // more than a 720K floppy holds
  WriteWholeFile(In("c.txt"), Pattern(10, 5));
  std::filesystem::create_directory(In("out"));
  // Takes the name b.txt in the host folder, so the get job must stop at its second file. Its two
  // bytes differ from the volume's b.txt and would show a replacement.
  WriteWholeFile(In("out/b.txt"), {7, 7});
  // An empty first means the job starts on a blank floppy. The get case leaves its message empty
  // because the loop checks that text itself, with the host path in it.
  struct Case {
    const char* what;
    std::vector<std::string> first;  // a job that sets the volume up
    std::vector<std::string> job;
    std::string message;
    std::vector<std::string> onVolume, notOnVolume;
  };
  const std::vector<Case> cases{
      {"a put of three whose second does not fit", {},
       {"put", In("a.txt"), In("big.bin"), In("c.txt"), "/"},
       "1 of 3 files copied; /big.bin failed: the volume has no room for that.\n", {"/a.txt"}, {"/big.bin", "/c.txt"}},
      {"a put of three whose first does not fit", {},
       {"put", In("big.bin"), In("a.txt"), In("c.txt"), "/"},
       "/big.bin: The volume has no room for that. Nothing was written.\n", {}, {"/big.bin", "/a.txt", "/c.txt"}},
      {"a get of three whose second is in the folder already",
       {"put", In("a.txt"), In("c.txt"), "/"},
       {"get", "/a.txt", "/b.txt", "/c.txt", In("out")},
       "", {"/a.txt", "/c.txt"}, {}},
      {"an rm of three whose second does not exist", {"put", In("a.txt"), In("c.txt"), "/"},
       {"rm", "/a.txt", "/b.txt", "/c.txt", "--yes"},
       "1 of 3 removed (/a.txt); /b.txt failed: no such file or folder.\n", {"/c.txt"}, {"/a.txt"}},
      {"a mkdir of three whose second has no parent", {},
       {"mkdir", "One", "Nowhere/Two", "Three"},
       "1 of 3 folders made (One); Nowhere/Two failed: no such file or folder.\n", {}, {"/Three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(image_);
    ASSERT_EQ(Run({"floppy", image_, "--type", "720K", "--size", "720K", "--yes"}).exitCode, 0);
    // Turns a job that starts with its subcommand into a full command: {"put", X, "/"} becomes
    // files put IMAGE --volume X /. The image goes in first, while position 1 is still the place
    // right after the subcommand.
    const auto files = [this](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin() + 1, {image_, "--volume"});
      arguments.insert(arguments.begin(), "files");
      return Run(arguments);
    };
    if (!c.first.empty()) {
      ASSERT_EQ(files(c.first).exitCode, 0);
    }
    // The out folder is not cleared between cases. A second get case would find the a.txt this one
    // leaves there and stop at its first file.
    if (c.job.front() == "get") {
      // The second's name is taken on the host: the volume has its own b.txt too.
      WriteWholeFile(In("b.txt"), Pattern(20, 6));
      ASSERT_EQ(files({"put", In("b.txt"), "/"}).exitCode, 0);
    }
    const CommandOutput done = files(c.job);
    EXPECT_EQ(done.exitCode, 1) << done.output;
    if (c.job.front() == "get") {
      EXPECT_NE(done.output.find("quorvex-cli: 1 of 3 files copied; /b.txt failed: " + In("out") +
                                 "/b.txt exists and is not replaced\n"),
                std::string::npos)
          << done.output;
      EXPECT_EQ(ReadWholeFile(In("out/a.txt")), Pattern(1000, 3)) << "the first is in the folder";
      EXPECT_EQ(ReadWholeFile(In("out/b.txt")), (std::vector<std::uint8_t>{7, 7})) << "the host's file is kept";
      EXPECT_FALSE(std::filesystem::exists(In("out/c.txt"))) << "nothing after the failure";
    } else {
      EXPECT_NE(done.output.find("quorvex-cli: " + c.message), std::string::npos) << done.output;
    }
    // An empty onVolume marks the put whose first file fails: a count of files done would be wrong
    // there, as none were.
    if (c.job.front() == "put" && c.onVolume.empty()) {
      EXPECT_EQ(done.output.find(" of 3 "), std::string::npos) << "none went before it: " << done.output;
    }
    // The opposite case: a.txt is already on the volume, so the message must not claim that
    // nothing was written.
    if (c.job.front() == "put" && !c.onVolume.empty()) {
      EXPECT_EQ(done.output.find("Nothing was written"), std::string::npos) << done.output;
    }
    // Dropping the leading slash gives the host source of the same name, so these paths must be
    // files in the root that were copied from the scratch folder.
    for (const std::string& path : c.onVolume) {
      const std::string name = path.substr(1);
      EXPECT_EQ(MtoolsRead(0, path), ReadWholeFile(In(name))) << path << " is on the volume";
    }
    // mdir exits with an error when nothing matches, so success here means that the entry exists.
    for (const std::string& path : c.notOnVolume) {
      const CommandOutput listed =
          RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-b", "-i", image_, "::" + path});
      EXPECT_NE(listed.exitCode, 0) << path << " is not on the volume: " << listed.output;
    }
    // One is checked apart from onVolume because that list compares file contents with a host
    // file, and One is a folder.
    if (c.job.front() == "mkdir") {
      const CommandOutput listed = RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-b", "-i", image_, "::/One"});
      EXPECT_EQ(listed.exitCode, 0) << "the first folder is made: " << listed.output;
    }
    ExpectClean(0, 1440, c.what);
  }
}

// Removing or replacing files asks first; without a terminal it is refused (exit 2, the
// image byte for byte as it was) unless --yes is given. New files and folders go unasked.
TEST_F(FilesCliTest, RemovingOrReplacingAsksFirst) {
  ASSERT_EQ(Run({"floppy", image_, "--type", "1.44M", "--size", "1440K", "--yes"}).exitCode, 0);
  WriteWholeFile(In("a.txt"), Pattern(3000, 7));
  ASSERT_EQ(Run({"files", "put", image_, "--volume", In("a.txt"), In("PROG.CNC"), "/"}).exitCode, 0)
      << "new files go unasked";
  ASSERT_EQ(Run({"files", "mkdir", image_, "--volume", "Designs"}).exitCode, 0) << "so do new folders";
  const std::vector<std::uint8_t> before = ReadWholeFile(image_);
  // Same name and size but other bytes, so that only the contents tell whether the file on the
  // volume was replaced.
  WriteWholeFile(In("a.txt"), Pattern(3000, 8));
  // In the last job only a.txt is on the volume already and empty.txt is new: one replacement in a
  // batch is enough to need the question.
  const std::vector<std::vector<std::string>> refused{
      {"rm", "/a.txt"},
      {"rm", "/a.txt", "/PROG.CNC", "Designs"},
      {"put", "--replace", In("a.txt"), "/"},
      {"put", "--replace", In("a.txt"), In("empty.txt"), "/"},
  };
  for (std::vector<std::string> job : refused) {
    // As in the batch test, the image goes in behind the subcommand and "files" in front, which
    // leaves the subcommand at job[1] for the messages below.
    job.insert(job.begin() + 1, {image_, "--volume"});
    job.insert(job.begin(), "files");
    const CommandOutput done = Run(job);
    EXPECT_EQ(done.exitCode, 2) << job[1] << ": " << done.output;
    EXPECT_NE(done.output.find("refusing to write without --yes"), std::string::npos) << done.output;
    EXPECT_TRUE(ReadWholeFile(image_) == before) << job[1] << " changed the image";
  }
  // --replace with nothing of the name there only adds: no question.
  CommandOutput done = Run({"files", "put", image_, "--volume", "--replace", In("empty.txt"), "/Designs"});
  EXPECT_EQ(done.exitCode, 0) << done.output;

  done = Run({"files", "put", image_, "--volume", "--replace", "--yes", In("a.txt"), "/"});
  EXPECT_EQ(done.exitCode, 0) << done.output;
  EXPECT_EQ(MtoolsRead(0, "/a.txt"), Pattern(3000, 8)) << "replaced";
  done = Run({"files", "rm", image_, "--volume", "-y", "/a.txt", "/Designs/empty.txt", "Designs"});
  EXPECT_EQ(done.exitCode, 0) << done.output;
  const CommandOutput listed = Run({"files", "ls", image_, "--volume"});
  EXPECT_EQ(listed.output.find("a.txt"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("Designs"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("PROG.CNC"), std::string::npos) << listed.output;
  ExpectClean(0, 2880, "after rm");
}

// On a terminal the question names the disk and what goes; only "y" lets it go.
TEST_F(FilesCliTest, TheQuestionNamesTheDiskAndWhatGoes) {
#if defined(_WIN32)
  GTEST_SKIP() << "a Windows console cannot be given to the program from the Linux side";
#endif
  QUORVEX_REQUIRE_TOOL("script");
  ASSERT_EQ(Run({"blocks", "make", image_, "--type", "1.44M", "--count", "2", "--size", "4M", "--yes"}).exitCode, 0);
  ASSERT_EQ(Run({"files", "put", image_, "--block", "1", In("PROG.CNC"), In("empty.txt"), "/"}).exitCode, 0);
  const std::vector<std::uint8_t> before = ReadWholeFile(image_);
  // script gives the command a terminal; the answer comes from its standard input.
  const auto answered = [this](const std::string& answer, const std::string& command) {
    return RunCommand({"sh", "-c",
                       "printf '" + answer + "\\n' | script -qec '" + cli_.string() + " " + command + "' /dev/null"});
  };
  CommandOutput done = answered("n", "files rm " + image_ + " --block 1 /PROG.CNC empty.txt");
  // The paths appear as they were typed, one with its slash and one without, and the block number
  // is part of the disk's name.
  EXPECT_NE(done.output.find("Remove /PROG.CNC and empty.txt from block 1 of " + image_ + "? [y/N]"),
            std::string::npos)
      << done.output;
  // An answer of no ends with 1, unlike the 2 given when there is no terminal to ask on.
  EXPECT_EQ(done.exitCode, 1) << done.output;
  EXPECT_TRUE(ReadWholeFile(image_) == before) << "answered no";
  done = answered("n", "files put " + image_ + " --block 1 --replace " + In("PROG.CNC") + " /");
  EXPECT_NE(done.output.find("Replace /PROG.CNC on block 1 of " + image_ + "? [y/N]"), std::string::npos)
      << done.output;
  EXPECT_TRUE(ReadWholeFile(image_) == before) << "answered no";
  done = answered("y", "files rm " + image_ + " --block 1 /PROG.CNC");
  EXPECT_EQ(done.exitCode, 0) << done.output;
  // Only the named file may go: empty.txt, put beside it, must still be listed.
  EXPECT_NE(Run({"files", "ls", image_, "--block", "1"}).output.find("empty.txt"), std::string::npos);
  EXPECT_EQ(Run({"files", "ls", image_, "--block", "1"}).output.find("PROG.CNC"), std::string::npos);
}

// Names from the volume and paths of the host reach the terminal escaped: a long name
// holding an escape sequence is printed as \x1B by get, and a host file's by put.
TEST_F(FilesCliTest, NamesHoldingEscapeSequencesArePrintedEscaped) {
  ASSERT_EQ(Run({"floppy", image_, "--type", "1.44M", "--size", "1440K", "--yes"}).exitCode, 0);
  WriteWholeFile(In("esc_X[31mname.txt"), Pattern(100, 9));
  ASSERT_EQ(Run({"files", "put", image_, "--volume", In("esc_X[31mname.txt"), "/"}).exitCode, 0);
  // The long name's X becomes ESC in the image: no writer of ours would store it.
  std::vector<std::uint8_t> bytes = ReadWholeFile(image_);
  // A long-name entry keeps its first five characters together in bytes 1 to 10, so these five
  // form one unbroken run of ten bytes. A longer marker would be split by the entry's attribute
  // and checksum bytes and not be found.
  const std::u16string marker = u"esc_X";
  std::vector<std::uint8_t> utf16;
  for (const char16_t unit : marker) {
    utf16.push_back(static_cast<std::uint8_t>(unit));
    utf16.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  const auto found = std::search(bytes.begin(), bytes.end(), utf16.begin(), utf16.end());
  ASSERT_NE(found, bytes.end());
  // Offset 8 is the low byte of the fifth character, the X; its high byte is already 0. The
  // checksum in the entry covers the short name only, so it still matches.
  found[8] = 0x1B;
  WriteWholeFile(image_, bytes);
  // The hex escape ends at the bracket, which is not a hex digit. In the second string the doubled
  // backslash gives the four visible characters \x1B that the program should print.
  const std::string escName = "esc_\x1b[31mname.txt";
  const std::string shown = "esc_\\x1B[31mname.txt";

  // No host file takes a name holding a control character: get refuses it, named escaped;
  // given a name of its own, the file comes off, its source still named escaped.
  std::filesystem::create_directory(In("out"));
  CommandOutput done = Run({"files", "get", image_, "--volume", "/" + escName, In("out")});
  EXPECT_EQ(done.exitCode, 1);
  // rfind with position 0 can match only at the start, so this tests that the output begins with
  // the message.
  EXPECT_EQ(done.output.rfind("quorvex-cli: " + shown + ": The name holds a control character", 0), 0u) << done.output;
  EXPECT_TRUE(std::filesystem::is_empty(In("out")));
  done = Run({"files", "get", image_, "--volume", "/" + escName, In("out/plain.txt")});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  EXPECT_EQ(done.output, "/" + shown + " -> " + In("out") + "/plain.txt\n");
  EXPECT_EQ(ReadWholeFile(In("out/plain.txt")), Pattern(100, 9));
  done = Run({"files", "get", image_, "--volume", "/" + escName, In("out/plain.txt")});
  EXPECT_EQ(done.exitCode, 1);
  EXPECT_EQ(done.output, "quorvex-cli: " + In("out") + "/plain.txt exists; not replacing it\n");
  done = Run({"files", "ls", image_, "--volume"});
  EXPECT_NE(done.output.find(shown), std::string::npos) << done.output;
  EXPECT_EQ(done.output.find('\x1b'), std::string::npos) << done.output;

  // A host file whose name holds ESC: echoed escaped on the way in, refused escaped as a name.
  WriteWholeFile(In(escName), Pattern(50, 10));
  done = Run({"files", "put", image_, "--volume", In(escName), "/plain.txt"});
  ASSERT_EQ(done.exitCode, 0) << done.output;
  // The scratch path has nothing to escape, so joining it with the escaped name gives the whole
  // expected path. The destination supplies the stored name, which is why this put succeeds.
  EXPECT_EQ(done.output, In(shown) + " -> /plain.txt (PLAIN.TXT)\n");
  done = Run({"files", "rm", image_, "--volume", "/" + escName, "/plain.txt", "--yes"});
  EXPECT_EQ(done.exitCode, 0) << done.output;
  // The entry was removed just before, so this is the plain not-found message with the escaped
  // name in it.
  done = Run({"files", "rm", image_, "--volume", "/" + escName, "--yes"});
  EXPECT_EQ(done.output, "quorvex-cli: /" + shown + ": No such file or folder.\n");
  // With only a folder as destination the stored name comes from the host file, and its control
  // character makes FAT refuse it.
  done = Run({"files", "put", image_, "--volume", In(escName), "/"});
  EXPECT_EQ(done.exitCode, 1);
  EXPECT_EQ(done.output,
            "quorvex-cli: /" + shown + ": That name cannot be stored on a FAT volume. Nothing was written.\n");
}

// Directory entries whose long name (LFN units, 13 to an entry) is `from` made to read `to`,
// of the same length, as a damaged or hostile disk may hold them: the checksum covers the
// short name only, so the entry stays valid.
void RenameLongName(std::vector<std::uint8_t>& image, const std::u16string& from, const std::u16string& to) {
  // Byte positions of the 13 UTF-16 units in a 32-byte entry. They come in runs of five, six and
  // two, around the attribute, type and checksum at 11 to 13 and the cluster field at 26.
  constexpr std::size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // A failed ASSERT returns from this helper only, not from the test that called it. The lengths
  // must match because the units are overwritten in place, with no entry added or dropped.
  ASSERT_EQ(from.size(), to.size());
  // Directory entries lie on multiples of 32 bytes, so the whole image can be scanned at that step
  // without working out where the folders are.
  for (std::size_t at = 0; at + 32 <= image.size(); at += 32) {
    // Attribute 0x0F marks a long-name entry, and 0x40 in its first byte marks the last piece of
    // the name, which comes first on disk. The low five bits then count the pieces; one more
    // entry, the short one, must also fit in the image.
    if (image[at + 11] != 0x0F || (image[at] & 0x40) == 0) continue;
    const std::size_t count = image[at] & 0x1F;
    if (count == 0 || at + 32 * (count + 1) > image.size()) continue;
    std::u16string name;
    // The pieces are stored in reverse, so walking k from the highest down to 0 puts the
    // characters in reading order.
    for (std::size_t k = count; k-- > 0;) {
      for (const std::size_t offset : kOffsets) {
        const std::size_t byte = at + 32 * k + offset;
        name += static_cast<char16_t>(image[byte] | (image[byte + 1] << 8));
      }
    }
    // The match must be the whole name: after it comes a zero unit, or nothing when the name fills
    // its entries exactly, as 13 characters do. Without this a longer name with the same beginning
    // would be changed.
    if (name.substr(0, from.size()) != from || (name.size() > from.size() && name[from.size()] != u'\0')) continue;
    for (std::size_t unit = 0; unit < to.size(); ++unit) {
      // The reverse order again: in a name of two entries, unit 15 belongs to the second piece, so
      // k is 2 - 1 - 1 = 0, and its place there is kOffsets[2], byte 5.
      const std::size_t k = count - 1 - unit / 13;
      const std::size_t byte = at + 32 * k + kOffsets[unit % 13];
      image[byte] = static_cast<std::uint8_t>(to[unit] & 0xFF);
      image[byte + 1] = static_cast<std::uint8_t>(to[unit] >> 8);
    }
    return;
  }
  ADD_FAILURE() << "no long name of that length found";
}

// Long names no host file may take, reached by their short names: get refuses each,
// naming the entry escaped, and writes nothing into the folder or outside it; an entry a
// link already holds in the folder is not replaced through it.
TEST_F(FilesCliTest, GetRefusesANameThatIsNotOneLeafOfTheFolder) {
  ASSERT_EQ(Run({"floppy", image_, "--type", "1.44M", "--size", "1440K", "--yes"}).exitCode, 0);
  const std::filesystem::path out = scratch_.File("out");
  std::filesystem::create_directory(out);
  const std::string absolute = scratch_.File("escaped-absolute.txt").string();
  // Absolute paths, steps to a parent folder in both slash styles, a drive letter, an escape
  // sequence and a bare "..": each would reach beyond one plain name in the folder, or act on the
  // terminal.
  const std::vector<std::string> hostile{absolute, "../escaped.txt", "..\\..\\x.txt", "Z:\\tmp\\x.txt",
                                         "\\tmp\\x.txt", "esc\x1B[2J.txt", ".."};
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> shortNames;
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    // A stand-in of the same length that only a long name can hold.
    const std::string standIn = std::string(1, static_cast<char>('B' + i)) + std::string(hostile[i].size() - 1, '+');
    WriteWholeFile(In(standIn), Pattern(100, 7));
    ASSERT_EQ(Run({"files", "put", image_, "--volume", In(standIn), "/"}).exitCode, 0);
    const CommandOutput listed = Run({"files", "ls", image_, "--volume"});
    const std::size_t line = listed.output.find("  " + standIn + "\n");
    ASSERT_NE(line, std::string::npos) << listed.output;
    // "2024-03-09 13:45         100  BC____~1      B++...": the short name's column.
    const std::size_t start = listed.output.rfind('\n', line) + 1;
    std::string shortName = listed.output.substr(start + 30, 12);
    shortName.erase(shortName.find_last_not_of(' ') + 1);
    shortNames.push_back(shortName);
    std::filesystem::remove(In(standIn));
  }
  // Read only after the last put, because the program writes the image file itself and an earlier
  // copy would lose those entries when written back.
  bytes = ReadWholeFile(image_);
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const std::string standIn = std::string(1, static_cast<char>('B' + i)) + std::string(hostile[i].size() - 1, '+');
    // Widening char by char gives the right UTF-16 only for ASCII, so the scratch path inside the
    // absolute name has to be ASCII too.
    RenameLongName(bytes, std::u16string(standIn.begin(), standIn.end()),
                   std::u16string(hostile[i].begin(), hostile[i].end()));
  }
  WriteWholeFile(image_, bytes);
  // Listed once the image and the out folder exist, so that any path added later comes from a get.
  std::vector<std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path())) before.push_back(entry.path().string());

  for (std::size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(EscapeDiskText(hostile[i]));
    // The short name is used because the long one, with its slashes, would be read as a path on
    // the volume instead of as one entry.
    const CommandOutput refused = Run({"files", "get", image_, "--volume", "/" + shortNames[i], out.string()});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find(EscapeDiskText(hostile[i]) + ": The name "), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find('\x1B'), std::string::npos) << "never raw on the terminal";
  }
  EXPECT_TRUE(std::filesystem::is_empty(out));
  std::vector<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path())) after.push_back(entry.path().string());
  // A directory iterator gives no fixed order, so both lists are sorted before they are compared.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before) << "nothing written beside the folder";
  // From out, "../escaped.txt" lands in the scratch folder, which the lists cover; this looks one
  // level higher, where it would land if taken from the scratch folder itself.
  EXPECT_FALSE(std::filesystem::exists(scratch_.Path().parent_path() / "escaped.txt"));

  // A file of a good name whose leaf is a dangling link: refused, the link not followed.
  WriteWholeFile(In("GOOD.TXT"), Pattern(10, 3));
  ASSERT_EQ(Run({"files", "put", image_, "--volume", In("GOOD.TXT"), "/"}).exitCode, 0);
  // The link's target does not exist, so a test that follows links would call the name free, and
  // writing through it would create the target outside the folder.
  std::filesystem::create_symlink(scratch_.File("link-target.txt"), out / "GOOD.TXT");
  const CommandOutput linked = Run({"files", "get", image_, "--volume", "/GOOD.TXT", out.string()});
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_NE(linked.output.find("exists; not replacing it"), std::string::npos) << linked.output;
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("link-target.txt")));
  // Removes the link itself. The same get then succeeds, which shows that the link alone caused
  // the refusal.
  std::filesystem::remove(out / "GOOD.TXT");
  const CommandOutput copied = Run({"files", "get", image_, "--volume", "/GOOD.TXT", out.string()});
  ASSERT_EQ(copied.exitCode, 0) << copied.output;
  EXPECT_EQ(ReadWholeFile(out / "GOOD.TXT"), Pattern(10, 3));
}

}  // namespace
}  // namespace quorvex

// The Block files tab through its real widgets on a disk image of three 1.44M floppy
// blocks: a file added to block 1 with the button and one dropped on the list, read back by
// mtools in place; a file mtools put there saved to a host folder; a folder made; a file
// deleted; fsck.fat clean on the block after each change, and the blocks beside it untouched.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/block_files_page.h"
#include "blocks/block_layout.h"
#include "discovery/disk_numbers.h"
#include "fat12/floppy_writer.h"
#include "gui/qt/block_files_widget.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/sheet_dialog.h"
#include "platform/image/image_backend.h"
#include "tests/blocks/block_oracles.h"
#include "tests/gui/gui_support.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// Drives the tab by clicking, typing and sending events to its real controls, waits for it to go
// idle, then compares the raw image with what independent tools read from it. A fixture builds an
// image of formatted floppies, opens the sheet on it and holds the helpers that two tests share;
// the FAT16 and 40-slot tests build their own image and sheet. Dialogs are replaced by callbacks
// on the view and message boxes are met by an answerer, so both must be in place before the click
// that needs them. The image is only meaningful to read after the wait, because the tab does its
// work in jobs.
constexpr LocalTime kStamp{2024, 3, 9, 13, 45, 58};
constexpr std::uint32_t kBlocks = 3;
constexpr std::uint32_t kFloppySectors = 2880;
// One sector per cluster: 2880 sectors less 1 boot sector, two FATs of 9 and 14 sectors of root
// directory leave 2847.
constexpr std::uint32_t kClusters1440K = 2847;
// Position in the tab widget, counted from 0. It is not the page's object name, which is 132.
constexpr std::size_t kFilesTab = 3;

// Controls carry their number as decimal text for an object name, and the widget type must match
// too. A miss records a failure and returns null; gtest's ASSERT macros cannot be used in a
// function that returns a value.
template <typename Widget>
Widget* Find(const QWidget& root, int control) {
  auto* widget = root.findChild<Widget*>(QString::number(control));
  EXPECT_NE(widget, nullptr) << control;
  return widget;
}

// Until the tab's copy and its listing have ended: its buttons are enabled again.
bool WaitForFilesTab(gui::SheetDialog& sheet) {
  // Page, logic and button are looked up afresh at each poll, and one that is missing counts as
  // not ready yet. The job flag and the button are both tested, so a finished copy whose listing
  // still holds the button disabled does not end the wait.
  return testing::WaitUntil([&sheet] {
    const SheetPageLogic* logic = sheet.Presenter().Page(kFilesTab);
    QWidget* page = sheet.Tabs()->widget(static_cast<int>(kFilesTab));
    auto* add = page != nullptr ? page->findChild<QPushButton*>(QString::number(kBlockFilesAdd)) : nullptr;
    return logic != nullptr && !logic->JobRunning() && add != nullptr && add->isEnabled();
  });
}

// The step of 7 runs through all 256 byte values, and i / 512 shifts each sector by one from the
// last, so swapped or repeated neighbouring sectors show up. With seed 3, byte 0 is 3, byte 1 is
// 10 and byte 512 is 3 + 3584 + 1, which is 4 modulo 256.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 512);
  return bytes;
}

class BlockFilesGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLanguageFlag(kEnglish);
    image_ = scratch_.File("stick.img").string();
    // The 64-bit factor comes first so that the byte count is worked out in 64 bits.
    ASSERT_EQ(CreateSparseImage(image_, std::uint64_t{kBlocks} * kStrideLarge * 512), 0);
    {
      SectorDevice device(OpenImageBackend(image_), image_);
      ASSERT_TRUE(device);
      for (std::uint32_t block = 0; block < kBlocks; ++block) {
        // Block b begins at sector b * kStrideLarge; the stride, not the floppy's 2880 sectors,
        // separates the blocks. The call returns 1 when the floppy was written.
        ASSERT_EQ(WriteFloppy(device, block * kStrideLarge, FloppyType::Size1440K, DefaultBlockIdentifier(block),
                              FixedClock(kStamp)),
                  1);
      }
      // Closed, with the result checked, before the host opens the same image, so the sheet starts
      // from finished blocks.
      ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
    }
    host_ = std::make_unique<gui::GuiHost>(gui::GuiHostOptions{.images = {image_}});
    // Set before the sheet is built on this host, so the page works with the fixed time from the
    // start.
    host_->clock = FixedClock(kStamp);
    sheet_ = std::make_unique<gui::SheetDialog>(*host_);
    sheet_->show();
    sheet_->Tabs()->setCurrentIndex(static_cast<int>(kFilesTab));
    ASSERT_TRUE(WaitIdle()) << "the first folder listed";
    page_ = sheet_->Tabs()->widget(static_cast<int>(kFilesTab));
    ASSERT_EQ(page_->objectName(), "132");
    view_ = page_->findChild<gui::QtBlockFilesView*>("blockFilesView");
    ASSERT_NE(view_, nullptr);
  }

  void TearDown() override {
    // The sheet was built on a reference to the host, so it goes first. Both resets are harmless
    // when SetUp stopped early and left a pointer null.
    sheet_.reset();
    host_.reset();
  }

  bool WaitIdle() { return WaitForFilesTab(*sheet_); }

  // Reads column 0 in list order. Folders appear with a trailing slash, as in DESIGNS/.
  QStringList Names() {
    QStringList names;
    auto* files = Find<QTreeWidget>(*page_, kBlockFilesList);
    for (int i = 0; i < files->topLevelItemCount(); ++i) names << files->topLevelItem(i)->text(0);
    return names;
  }

  // Replaces the selection rather than adding to it. A name that is not listed leaves nothing
  // selected and records no failure, so callers check the listing first where that matters.
  void Select(const QString& name) {
    auto* files = Find<QTreeWidget>(*page_, kBlockFilesList);
    files->clearSelection();
    for (int i = 0; i < files->topLevelItemCount(); ++i) {
      if (files->topLevelItem(i)->text(0) == name) files->topLevelItem(i)->setSelected(true);
    }
  }

  // The block's own check, and the bytes of the other blocks as they were.
  void ExpectBlockClean(std::uint32_t block) {
    // fsck.fat expects a file system at the start of its file, so the block's 2880 sectors are
    // copied out to a file of their own. An empty findings text means nothing was reported.
    const std::string cut = scratch_.File("cut.img").string();
    testing::CutBlock(image_, std::uint64_t{block} * kStrideLarge, kFloppySectors, cut);
    EXPECT_EQ(testing::FsckFindings(cut, kClusters1440K), "");
    for (std::uint32_t other = 0; other < kBlocks; ++other) {
      if (other == block) continue;
      // Needs others_ to hold one entry for each block already; the test fills it before its first
      // change. The block under test is skipped, since its bytes are meant to differ.
      EXPECT_EQ(testing::ReadFileSectors(image_, std::uint64_t{other} * kStrideLarge, kFloppySectors),
                others_[other])
          << "block " << other;
    }
  }

  testing::CommandOutput Mtools(std::vector<std::string> argv) {
    // Makes mtools skip its sanity checks of the disk's parameters. The variable is set in this
    // process and the commands it starts inherit it.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    return testing::RunCommand(argv);
  }

  // The mtools form image@@offset opens a file system inside a larger file. The offset is in
  // bytes, hence the factor 512, and is worked out in 64 bits.
  std::string At(std::uint32_t block) {
    return image_ + "@@" + std::to_string(std::uint64_t{block} * kStrideLarge * 512);
  }

  // Declared first and so destroyed last: the folder with the image outlasts the host and the
  // sheet that use it.
  testing::ScratchDirectory scratch_;
  std::string image_;
  std::unique_ptr<gui::GuiHost> host_;
  std::unique_ptr<gui::SheetDialog> sheet_;
  // page_ and view_ belong to the sheet's widget tree, so they are valid only until sheet_ is
  // reset.
  QWidget* page_ = nullptr;
  gui::QtBlockFilesView* view_ = nullptr;
  // Bytes of each block's 2880 sectors, indexed by block number.
  std::vector<std::vector<std::uint8_t>> others_;
};

TEST_F(BlockFilesGuiTest, AddDropSaveMakeAFolderAndDeleteInBlock1) {
  QUORVEX_REQUIRE_TOOL("mcopy");
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  // Seen() keeps the boxes in the order they came up, so the indexes further down count from here
  // and also prove that the steps in between raised none.
  testing::BoxAnswerer answerer;
  auto* disks = Find<QComboBox>(*page_, kBlockFilesDiskList);
  auto* volumes = Find<QComboBox>(*page_, kBlockFilesVolumeList);
  ASSERT_EQ(disks->count(), 1);
  ASSERT_EQ(volumes->count(), 1 + static_cast<int>(kBlocks));
  EXPECT_EQ(volumes->itemText(0), "Whole volume");
  EXPECT_EQ(volumes->itemText(2), "FLPPY1") << "blocks listed by identifier";
  for (std::uint32_t block = 0; block < kBlocks; ++block) {
    others_.push_back(testing::ReadFileSectors(image_, std::uint64_t{block} * kStrideLarge, kFloppySectors));
  }

  // Entry 0 is the whole volume, so block b sits at entry b + 1 and entry 2 is block 1. Setting
  // the index from code does not emit activated, which Qt keeps for the user's choice, so the
  // signal is sent by hand.
  volumes->setCurrentIndex(2);
  emit volumes->activated(2);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Names().isEmpty());
  // 2847 free clusters of 512 bytes are 1,457,664 bytes, or 1.39 MB, shown as 1.4.
  EXPECT_EQ(Find<QLabel>(*page_, kBlockFilesFreeSpace)->text(), "1.4 MB free of 1.4 MB");

  // The button, with a long name and a file of many clusters.
  const auto design = scratch_.File("Rose design 1987.pes");
  // 300000 bytes need 586 clusters of 512 bytes, the last one partly filled.
  const std::vector<std::uint8_t> designBytes = Pattern(300000, 3);
  testing::WriteWholeFile(design, designBytes);
  // Stands in for the file dialog, which would otherwise wait for a user.
  view_->chooseFiles = [&] { return QStringList{QString::fromStdString(design.string())}; };
  Find<QPushButton>(*page_, kBlockFilesAdd)->click();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Names(), QStringList{"Rose design 1987.pes"});
  EXPECT_FALSE(Find<QPushButton>(*page_, kBlockFilesAdd)->isHidden());
  EXPECT_TRUE(Find<QWidget>(*page_, kBlockFilesProgress)->isHidden()) << "progress goes with the copy";
  const auto readBack = scratch_.File("read-back.pes");
  // The sheet is still open here, so this passes only if the copy has reached the image by the
  // time the tab is idle. The option -n lets mcopy overwrite a host file without asking.
  testing::CommandOutput copied =
      Mtools({"mcopy", "-n", "-i", At(1), "::Rose design 1987.pes", readBack.string()});
  ASSERT_EQ(copied.exitCode, 0) << copied.output;
  EXPECT_EQ(testing::ReadWholeFile(readBack), designBytes);
  ExpectBlockClean(1);

  // A drop from the file manager, with 8.3 names only asked for.
  Find<QCheckBox>(*page_, kBlockFilesShortNames)->setChecked(true);
  const auto program = scratch_.File("spindle program.nc");
  const std::vector<std::uint8_t> programBytes = Pattern(5000, 11);
  testing::WriteWholeFile(program, programBytes);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(program.string()))});
  auto* files = Find<QTreeWidget>(*page_, kBlockFilesList);
  const QPoint centre = files->viewport()->rect().center();
  QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // A scroll area takes its drag and drop events through the viewport, so they go there, enter
  // before drop as in a real drag.
  QApplication::sendEvent(files->viewport(), &enter);
  QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(files->viewport(), &drop);
  ASSERT_TRUE(WaitIdle());
  const testing::CommandOutput listed = Mtools({"mdir", "-i", At(1), "::"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  // The space is dropped, the first six letters are kept and ~1 is added. mdir prints the name
  // padded to eight and then the extension, without the dot.
  EXPECT_NE(listed.output.find("SPINDL~1 NC"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("spindle program.nc"), std::string::npos) << "no long name was stored";
  const auto programBack = scratch_.File("program-back.nc");
  ASSERT_EQ(Mtools({"mcopy", "-n", "-i", At(1), "::SPINDL~1.NC", programBack.string()}).exitCode, 0);
  EXPECT_EQ(testing::ReadWholeFile(programBack), programBytes);
  ExpectBlockClean(1);

  // A file mtools put into the block is seen and saved to a host folder.
  const auto patch = scratch_.File("PATCH.SYX");
  const std::vector<std::uint8_t> patchBytes = Pattern(1234, 40);
  testing::WriteWholeFile(patch, patchBytes);
  ASSERT_EQ(Mtools({"mcopy", "-i", At(1), patch.string(), "::PATCH.SYX"}).exitCode, 0);
  others_[1] = testing::ReadFileSectors(image_, std::uint64_t{1} * kStrideLarge, kFloppySectors);
  // mtools wrote without the tab knowing, so moving to the whole volume and back makes it list
  // block 1 again.
  emit volumes->activated(0);
  ASSERT_TRUE(WaitIdle());
  emit volumes->activated(2);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(Names().contains("PATCH.SYX")) << Names().join(",").toStdString();
  const auto out = scratch_.Path() / "saved";
  std::filesystem::create_directory(out);
  view_->chooseFolder = [&]() -> std::optional<QString> { return QString::fromStdString(out.string()); };
  Select("PATCH.SYX");
  Find<QPushButton>(*page_, kBlockFilesSave)->click();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(testing::ReadWholeFile(out / "PATCH.SYX"), patchBytes);

  // A folder made, seen by mtools.
  view_->askFolderName = [] { return std::optional<QString>("DESIGNS"); };
  Find<QPushButton>(*page_, kBlockFilesMakeFolder)->click();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Names().contains("DESIGNS/"));
  const testing::CommandOutput withFolder = Mtools({"mdir", "-i", At(1), "::"});
  EXPECT_NE(withFolder.output.find("DESIGNS      <DIR>"), std::string::npos) << withFolder.output;
  ExpectBlockClean(1);

  // Deleted after the question (answered with its default, Yes).
  Select("Rose design 1987.pes");
  Find<QPushButton>(*page_, kBlockFilesDelete)->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_EQ(answerer.Seen()[0].text, "Delete the 1 selected entries?");
  EXPECT_FALSE(Names().contains("Rose design 1987.pes"));
  const testing::CommandOutput afterDelete = Mtools({"mdir", "-i", At(1), "::"});
  EXPECT_EQ(afterDelete.output.find("Rose design"), std::string::npos) << afterDelete.output;
  EXPECT_NE(afterDelete.output.find("PATCH    SYX"), std::string::npos) << afterDelete.output;
  ExpectBlockClean(1);
  EXPECT_EQ(Find<QLabel>(*page_, kBlockFilesStatus)->text(), "1 entries deleted.");

  // A name already there: the copy's question is asked on the page's thread; Yes replaces.
  const std::string patchAgain = scratch_.File("again").string();
  std::filesystem::create_directory(patchAgain);
  const auto newer = std::filesystem::path(patchAgain) / "PATCH.SYX";
  // The new content needs 391 clusters where the old 1234 bytes took 3, so the replacement cannot
  // fit in the old file's chain.
  const std::vector<std::uint8_t> newerBytes = Pattern(200000, 4);
  testing::WriteWholeFile(newer, newerBytes);
  view_->chooseFiles = [&] { return QStringList{QString::fromStdString(newer.string())}; };
  // The answer has to be queued before the click, because the question comes up while the copy
  // runs.
  answerer.Script({QMessageBox::Yes});
  Find<QPushButton>(*page_, kBlockFilesAdd)->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(answerer.Seen().size(), 2u);
  EXPECT_EQ(answerer.Seen()[1].text, "PATCH.SYX is already on the volume. Replace it?");
  EXPECT_TRUE(answerer.Seen()[1].onGuiThread);
  const auto newerBack = scratch_.File("newer-back.syx");
  ASSERT_EQ(Mtools({"mcopy", "-n", "-i", At(1), "::PATCH.SYX", newerBack.string()}).exitCode, 0);
  EXPECT_EQ(testing::ReadWholeFile(newerBack), newerBytes);
  ExpectBlockClean(1);
}

// A file whose FAT chain loops: deleting it is refused with the reason, and not one byte of
// the disk changes.
TEST_F(BlockFilesGuiTest, ADamagedChainIsRefusedAndNothingIsWritten) {
  QUORVEX_REQUIRE_TOOL("mcopy");
  testing::BoxAnswerer answerer;
  const auto file = scratch_.File("LOOP.BIN");
  // 2000 bytes take four clusters, 2 to 5, so the chain has a link from cluster 2 to bend back.
  testing::WriteWholeFile(file, Pattern(2000, 1));
  ASSERT_EQ(Mtools({"mcopy", "-i", At(2), file.string(), "::LOOP.BIN"}).exitCode, 0);
  {
    // Its first cluster (2, mtools's first free one) made to point at itself in both FATs.
    SectorDevice device(OpenImageBackend(image_), image_);
    ASSERT_TRUE(device);
    // The first FAT follows the boot sector at sector 1 and the second starts 9 sectors later, at
    // 10. Changing both keeps them equal, so the loop is the only damage.
    for (const std::uint32_t fatStart : {1u, 10u}) {
      std::vector<std::uint8_t> sector(512);
      const std::uint32_t at = 2 * kStrideLarge + fatStart;
      ASSERT_EQ(ReadSectors(device, 1, at, sector), SectorResult::Ok);
      ASSERT_EQ(sector[3], 0x03) << "cluster 2 led to cluster 3";
      sector[3] = 0x02;
      // A FAT12 entry is 12 bits: entry 2 has its low eight in byte 3 and its high four in the low
      // half of byte 4. The other half belongs to entry 3 and must survive, so 0x003 becomes 0x002
      // and cluster 3's link stays as it was.
      sector[4] = static_cast<std::uint8_t>(sector[4] & 0xF0);
      ASSERT_EQ(WriteSectors(device, 1, at, sector), SectorResult::Ok);
    }
    ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  }
  // Taken after the FATs were edited and before the tab opens the block, so listing the folder
  // must leave the disk unchanged as well as the refused delete.
  const std::vector<std::uint8_t> before = testing::ReadWholeFile(image_);
  auto* volumes = Find<QComboBox>(*page_, kBlockFilesVolumeList);
  // Block 2 is entry 3. It is chosen only now, so the tab reads the FAT with the loop in it.
  emit volumes->activated(3);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Names(), QStringList{"LOOP.BIN"});
  Select("LOOP.BIN");
  Find<QPushButton>(*page_, kBlockFilesDelete)->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(answerer.Seen().size(), 2u) << "the question, then the refusal";
  EXPECT_EQ(answerer.Seen()[1].text,
            QString::fromUtf8("LOOP.BIN: " + std::string(FilesErrorText(FilesError::DamagedChain))));
  EXPECT_EQ(answerer.Seen()[1].icon, QMessageBox::Critical);
  EXPECT_TRUE(testing::ReadWholeFile(image_) == before) << "the disk is unchanged";
  EXPECT_EQ(Names(), QStringList{"LOOP.BIN"});
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

// A stick formatted as one FAT16 volume by mkfs.fat, with one FAT and with two: the tab's
// whole volume takes a file of many clusters, which mtools reads back whole, and lists what
// mtools put there with its long name.
TEST(BlockFilesWholeVolumeGuiTest, AFat16StickTakesAFileAndShowsLongNames) {
  QUORVEX_REQUIRE_TOOL("mkfs.fat");
  QUORVEX_REQUIRE_TOOL("mcopy");
  SetLanguageFlag(kEnglish);
  // With one FAT the root directory and the data start a whole FAT earlier, so a fixed assumption
  // of two would look in the wrong sectors.
  for (const char* fats : {"1", "2"}) {
    SCOPED_TRACE(fats);
    testing::ScratchDirectory scratch;
    const std::string image = scratch.File("stick.img").string();
    ASSERT_EQ(CreateSparseImage(image, std::uint64_t{64} * 1024 * 1024), 0);
    const testing::CommandOutput made =
        testing::RunCommand({"mkfs.fat", "-F", "16", "-f", fats, "-n", "STICK", image});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const auto theirs = scratch.File("Machine settings.cfg");
    testing::WriteWholeFile(theirs, Pattern(777, 5));
    ASSERT_EQ(testing::RunCommand({"mcopy", "-i", image, theirs.string(), "::Machine settings.cfg"}).exitCode, 0);

    // Locals go in reverse order, so each pass takes down the sheet, then the host, then the
    // scratch folder before the next image is made.
    gui::GuiHost host({.images = {image}});
    gui::SheetDialog sheet(host);
    sheet.show();
    sheet.Tabs()->setCurrentIndex(static_cast<int>(kFilesTab));
    ASSERT_TRUE(WaitForFilesTab(sheet));
    QWidget* page = sheet.Tabs()->widget(static_cast<int>(kFilesTab));
    auto* volumes = Find<QComboBox>(*page, kBlockFilesVolumeList);
    ASSERT_EQ(volumes->count(), 1) << "a FAT16 stick has no blocks";
    auto* files = Find<QTreeWidget>(*page, kBlockFilesList);
    // mkfs.fat also stored the label STICK as a root directory entry; a count of 1 shows that it
    // is not listed as a file.
    ASSERT_EQ(files->topLevelItemCount(), 1);
    EXPECT_EQ(files->topLevelItem(0)->text(0), "Machine settings.cfg");
    EXPECT_EQ(files->topLevelItem(0)->text(1), "MACHIN~1.CFG");
    EXPECT_EQ(files->topLevelItem(0)->text(2), "777 bytes");

    const auto ours = scratch.File("Large program file.bin");
    // The odd 17 bytes leave the last cluster partly filled, so a length rounded to whole clusters
    // would fail the comparison.
    const std::vector<std::uint8_t> bytes = Pattern(3 * 1024 * 1024 + 17, 9);
    testing::WriteWholeFile(ours, bytes);
    auto* view = page->findChild<gui::QtBlockFilesView*>("blockFilesView");
    ASSERT_NE(view, nullptr);
    view->chooseFiles = [&] { return QStringList{QString::fromStdString(ours.string())}; };
    Find<QPushButton>(*page, kBlockFilesAdd)->click();
    ASSERT_TRUE(WaitForFilesTab(sheet));
    const auto back = scratch.File("back.bin");
    const testing::CommandOutput copied =
        testing::RunCommand({"mcopy", "-n", "-i", image, "::Large program file.bin", back.string()});
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_EQ(testing::ReadWholeFile(back), bytes);
    // With -n fsck.fat only checks and writes nothing, and exit code 0 means it found no errors.
    const testing::CommandOutput checked = testing::RunCommand({"fsck.fat", "-n", image});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_EQ(Find<QLabel>(*page, kBlockFilesStatus)->text(), "1 files added.");
    EXPECT_TRUE(sheet.close());
  }
}

// A stick in the emulator drive's own 1000-floppy layout: the tab lists its floppies by
// number and identifier, a filter box finds one, and a file added to it lands in its slot
// at k x 3200 sectors, where mtools reads it, the other slots untouched.
TEST(BlockFilesThousandGuiTest, AFloppyFoundByTheFilterTakesAFileInItsSlot) {
  QUORVEX_REQUIRE_TOOL("mcopy");
  QUORVEX_REQUIRE_TOOL("fsck.fat");
  SetLanguageFlag(kEnglish);
  constexpr std::uint64_t kSlot = 3200;
  constexpr std::uint32_t kSlots = 40;
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("stick.img").string();
  // 40 slots of 3200 sectors make 65,536,000 bytes. A floppy fills 2880 sectors of its slot, which
  // leaves 320 unused.
  ASSERT_EQ(CreateSparseImage(image, kSlots * kSlot * 512), 0);
  {
    SectorDevice device(OpenImageBackend(image), image);
    ASSERT_TRUE(device);
    for (std::uint32_t k = 0; k < kSlots; ++k) {
      ASSERT_EQ(WriteFloppy(device, static_cast<std::uint32_t>(k * kSlot), FloppyType::Size1440K,
                            DefaultBlockIdentifier(k), FixedClock(kStamp)),
                1);
    }
    ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  }
  gui::GuiHost host({.images = {image}});
  gui::SheetDialog sheet(host);
  sheet.show();
  sheet.Tabs()->setCurrentIndex(static_cast<int>(kFilesTab));
  ASSERT_TRUE(WaitForFilesTab(sheet));
  QWidget* page = sheet.Tabs()->widget(static_cast<int>(kFilesTab));
  auto* volumes = Find<QComboBox>(*page, kBlockFilesVolumeList);
  auto* filter = Find<QLineEdit>(*page, kBlockFilesVolumeFilter);
  ASSERT_EQ(volumes->count(), 1 + static_cast<int>(kSlots));
  // Entry 0 is the whole volume, so slot k is entry k + 1 while no filter is set.
  EXPECT_EQ(volumes->itemText(18), "17  FLPPY17") << "floppies listed by number and identifier";
  EXPECT_TRUE(filter->isVisible());
  EXPECT_TRUE(Find<QLabel>(*page, kBlockFilesFilterLabel)->isVisible());
  // Showing the filter box must not push the page's minimum width past the width it really has,
  // and neither box may be squeezed below its own minimum.
  EXPECT_LE(page->minimumSizeHint().width(), page->width()) << "the sheet's fixed size holds the filter box too";
  EXPECT_GE(filter->width(), filter->minimumSizeHint().width());
  EXPECT_GE(volumes->width(), volumes->minimumSizeHint().width());

  // Small letters find the capital identifiers. FLPPY3 and FLPPY30 to FLPPY39 match and the whole
  // volume stays, 12 entries in all. The list is read straight after the typing, so the filter has
  // to act within the key events.
  QTest::keyClicks(filter, "flppy3");
  QStringList shown;
  for (int i = 0; i < volumes->count(); ++i) shown << volumes->itemText(i);
  QStringList expected{"Whole volume", "3  FLPPY3"};
  for (int k = 30; k < 40; ++k) expected << QString("%1  FLPPY%1").arg(k);
  EXPECT_EQ(shown, expected);
  // Filtering moves the entries: slot 35 is now entry 7 instead of 36, so it is found by its text.
  const int entry = static_cast<int>(expected.indexOf("35  FLPPY35"));
  volumes->setCurrentIndex(entry);
  emit volumes->activated(entry);
  ASSERT_TRUE(WaitForFilesTab(sheet));
  EXPECT_EQ(Find<QLabel>(*page, kBlockFilesFreeSpace)->text(), "1.4 MB free of 1.4 MB");

  std::vector<std::vector<std::uint8_t>> before;
  // Whole slots are kept, unused sectors included, after the floppy was opened and before the file
  // is added, so a difference later comes from the add.
  for (std::uint32_t k = 0; k < kSlots; ++k) before.push_back(testing::ReadFileSectors(image, k * kSlot, kSlot));
  const auto design = scratch.File("Rose design 1987.pes");
  const std::vector<std::uint8_t> bytes = Pattern(100000, 5);
  testing::WriteWholeFile(design, bytes);
  auto* view = page->findChild<gui::QtBlockFilesView*>("blockFilesView");
  ASSERT_NE(view, nullptr);
  view->chooseFiles = [&] { return QStringList{QString::fromStdString(design.string())}; };
  Find<QPushButton>(*page, kBlockFilesAdd)->click();
  ASSERT_TRUE(WaitForFilesTab(sheet));

  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const auto back = scratch.File("back.pes");
  // Slot 35 starts at byte 35 * 3200 * 512 = 57,344,000.
  const testing::CommandOutput copied = testing::RunCommand(
      {"mcopy", "-n", "-i", image + "@@" + std::to_string(35 * kSlot * 512), "::Rose design 1987.pes", back.string()});
  ASSERT_EQ(copied.exitCode, 0) << copied.output;
  EXPECT_EQ(testing::ReadWholeFile(back), bytes);
  const std::string cut = scratch.File("cut.img").string();
  testing::CutBlock(image, 35 * kSlot, kFloppySectors, cut);
  EXPECT_EQ(testing::FsckFindings(cut, kClusters1440K), "");
  for (std::uint32_t k = 0; k < kSlots; ++k) {
    const std::vector<std::uint8_t> after = testing::ReadFileSectors(image, k * kSlot, kSlot);
    if (k == 35) {
      // In the changed slot only the tail is compared, from byte 1,474,560 to the end at
      // 1,638,400: the 320 sectors behind the floppy.
      EXPECT_TRUE(
          std::equal(after.begin() + kFloppySectors * 512, after.end(), before[k].begin() + kFloppySectors * 512))
          << "the slot's unused sectors are left alone";
    } else {
      EXPECT_TRUE(after == before[k]) << "slot " << k;
    }
  }
}

}  // namespace
}  // namespace quorvex

// The enhanced page through its real widgets on a disk image: the block service switched
// on, ten blocks made, stepped to block 3, renamed and formatted, checked byte by byte in
// the image; the lamps while a job runs; and the question when the sheet closes.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/sheet.h"
#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "blocks/enhanced_page.h"
#include "discovery/disk_numbers.h"
#include "fat12/floppy_writer.h"
#include "filter/image_block_filter.h"
#include "gui/qt/enhanced_page_widget.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/sheet_dialog.h"
#include "platform/image/image_backend.h"
#include "platform/linux/host.h"
#include "tests/blocks/block_oracles.h"
#include "tests/gui/gui_support.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// Calls `shown` each time the widget it watches is shown, as it is shown.
class ShowWatch final : public QObject {
 public:
  explicit ShowWatch(std::function<void()> shown) : shown_(std::move(shown)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) shown_();
    return false;
  }

 private:
  std::function<void()> shown_;
};

constexpr LocalTime kStamp{2024, 3, 9, 13, 45, 59};
constexpr std::uint32_t kStride = kStrideLarge;
constexpr std::uint32_t kRootOffset = 19;  // 1.44M: boot sector and two FATs of 9

template <typename Widget>
Widget* Find(const QWidget& root, int control) {
  auto* widget = root.findChild<Widget*>(QString::number(control));
  EXPECT_NE(widget, nullptr) << control;
  return widget;
}

std::vector<std::uint8_t> NameBytes(const std::string& image, std::uint32_t block) {
  const std::vector<std::uint8_t> root = testing::ReadFileSectors(image, std::uint64_t{block} * kStride + kRootOffset);
  return {root.begin(), root.begin() + 11};
}

std::vector<std::uint8_t> Bytes(const char* text, std::size_t size = 11) {
  std::vector<std::uint8_t> bytes(size, 0);
  for (std::size_t i = 0; text[i] != '\0' && i < size; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return bytes;
}

using Answerer = testing::BoxAnswerer;

QStringList Entries(const QComboBox& list) {
  QStringList entries;
  for (int i = 0; i < list.count(); ++i) entries << list.itemText(i);
  return entries;
}

class EnhancedPageGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = scratch_.File("stick.img").string();
    ASSERT_EQ(CreateSparseImage(image_, std::uint64_t{42} * kStride * 512), 0);
    host_ = std::make_unique<gui::GuiHost>(gui::GuiHostOptions{.images = {image_}});
    host_->clock = FixedClock(kStamp);
    sheet_ = std::make_unique<gui::SheetDialog>(*host_);
    sheet_->show();
    sheet_->Tabs()->setCurrentIndex(1);
    page_ = sheet_->Tabs()->widget(1);
    ASSERT_EQ(page_->objectName(), "131");
    for (std::uint32_t n = 1; n < 32 && device_.empty(); ++n) {
      if (host_->Source().DevicePathOf(PhysicalDriveName(n)) == image_) device_ = PhysicalDriveName(n);
    }
    ASSERT_FALSE(device_.empty());
  }

  void TearDown() override {
    sheet_.reset();
    SharedImageBlockFilterOff();
    host_.reset();
  }

  void SharedImageBlockFilterOff() {
    if (!device_.empty()) host_->Platform().ImageBlocks().Detach(device_);
  }

  // No job or switch of the page runs (a click from here would get past the sheet's block).
  bool Idle() const {
    const SheetPageLogic* logic = sheet_->Presenter().Page(1);
    return logic != nullptr && !logic->JobRunning();
  }

  // Lets the page handle what its last step posted (the notification a restart brings).
  static void Settle() {
    testing::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
  }

  testing::ScratchDirectory scratch_;
  std::string image_;
  std::string device_;
  std::unique_ptr<gui::GuiHost> host_;
  std::unique_ptr<gui::SheetDialog> sheet_;
  QWidget* page_ = nullptr;
};

TEST_F(EnhancedPageGuiTest, ServiceOnMakeTenStepToBlock3RenameAndFormatIt) {
  const QWidget& page = *page_;
  auto* disks = Find<QListWidget>(page, kEnhancedDiskList);
  auto* service = Find<QCheckBox>(page, kEnhancedServiceBox);
  auto* blocks = Find<QComboBox>(page, kEnhancedBlockList);
  auto* status = Find<QLabel>(page, kEnhancedStatus);
  auto* identifier = Find<QLineEdit>(page, kEnhancedIdentifierField);
  auto* count = Find<QLineEdit>(page, kEnhancedCountField);
  auto* current = Find<QLineEdit>(page, kEnhancedCurrentBlock);
  ASSERT_TRUE(disks && service && blocks && status && identifier && count && current);
  EXPECT_EQ(Find<QPushButton>(page, kEnhancedMake)->text(), "Make floppy block");
  EXPECT_FALSE(current->isVisible());
  EXPECT_FALSE(Find<QPushButton>(page, kEnhancedGoTo)->isVisible());
  EXPECT_FALSE(Find<QWidget>(page, kFirstLampControl)->isVisible());

  ASSERT_EQ(disks->count(), 1);
  EXPECT_TRUE(disks->item(0)->text().startsWith("! ")) << disks->item(0)->text().toStdString();
  EXPECT_EQ(disks->currentRow(), 0);
  EXPECT_TRUE(status->text().startsWith("Hint：Please first start Disk")) << status->text().toStdString();

  Answerer answerer;
  service->click();
  ASSERT_TRUE(testing::WaitUntil([&] { return answerer.Seen().size() == 1 && Idle(); }));
  EXPECT_EQ(answerer.Seen()[0].text, "**the function of USB disk multiply floppy block is started.\n");
  EXPECT_TRUE(service->isChecked());
  // Switching on brings the disk back as a restart would: listed as served, and scanned.
  ASSERT_TRUE(testing::WaitUntil([&] { return disks->count() == 1 && disks->item(0)->text().startsWith("+ "); }));
  ASSERT_TRUE(testing::WaitUntil([&] { return blocks->count() == 1; }));
  EXPECT_EQ(blocks->itemText(0), "NO.0:UNFORMATTED");
  EXPECT_EQ(identifier->text(), "NO.0:UNFORMATTED") << "the page's own text is not cut to the typing limit";
  EXPECT_EQ(count->text(), "42");

  // Ten blocks; the lamps are lit while the job runs.
  bool lampSeen = false;
  bool inputWhileLit = false;  // the sheet takes no input while the job writes
  bool lookChanged = false;    // but looks as it did
  const auto lookAtTheLitSheet = [&] {
    if (!Find<QWidget>(page, kFirstLampControl)->isVisible()) return;
    lampSeen = true;
    inputWhileLit = inputWhileLit || page.window()->isEnabled();
    const QPalette& shown = page.window()->palette();
    lookChanged = lookChanged || shown.color(QPalette::Disabled, QPalette::ButtonText) !=
                                     shown.color(QPalette::Active, QPalette::ButtonText);
  };
  // A job may end before any timer fires: the lamp's showing is looked at as it happens,
  // and now and then while it stays lit.
  ShowWatch lampShown(lookAtTheLitSheet);
  Find<QWidget>(page, kFirstLampControl)->installEventFilter(&lampShown);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, lookAtTheLitSheet);
  watch.start(1);
  count->setText("10");
  const QPalette paletteBefore = page.window()->palette();
  const bool ownPaletteBefore = page.window()->testAttribute(Qt::WA_SetPalette);
  Find<QPushButton>(page, kEnhancedMake)->click();
  ASSERT_TRUE(testing::WaitUntil([&] { return answerer.Seen().size() == 3 && Idle(); }));
  Settle();
  watch.stop();
  EXPECT_EQ(answerer.Seen()[1].text, "The data in the disk will be losed \nafter format,continue");
  EXPECT_EQ(answerer.Seen()[2].text, "Format usb disk success");
  EXPECT_TRUE(lampSeen);
  EXPECT_FALSE(inputWhileLit);
  EXPECT_FALSE(lookChanged);
  EXPECT_TRUE(page.window()->isEnabled());
  // It kept its look meanwhile, and has its own palette back after.
  EXPECT_EQ(page.window()->palette(), paletteBefore);
  EXPECT_EQ(page.window()->testAttribute(Qt::WA_SetPalette), ownPaletteBefore);
  EXPECT_FALSE(Find<QWidget>(page, kFirstLampControl)->isVisible());
  QStringList made;
  for (int i = 0; i < 10; ++i) made << QString("FLPPY%1").arg(i);
  made << "NO.10:UNFORMATTED";
  EXPECT_EQ(Entries(*blocks), made);
  for (std::uint32_t block : {0u, 9u}) EXPECT_EQ(NameBytes(image_, block), Bytes(("FLPPY" + std::to_string(block)).c_str()));
  EXPECT_FALSE(IsValidBlockBootSector(testing::ReadFileSectors(image_, 10ull * kStride), FloppyType::Size1440K));

  // Three steps on.
  for (int step = 1; step <= 3; ++step) {
    Find<QPushButton>(page, kEnhancedNext)->click();
    Settle();
    EXPECT_EQ(current->text(), QString::number(step));
  }
  EXPECT_EQ(blocks->currentIndex(), 3);
  EXPECT_EQ(identifier->text(), "FLPPY3");
  EXPECT_EQ(host_->Platform().ImageBlocks().QueryCurrentBlock(device_), 3u);

  // Typed in small letters, stored in capitals, at most eight.
  identifier->clear();
  QTest::keyClicks(identifier, "data");
  EXPECT_EQ(identifier->text(), "DATA");
  Find<QPushButton>(page, kEnhancedIdentifierButton)->click();
  Settle();
  EXPECT_EQ(answerer.Seen().size(), 3u) << answerer.Seen().back().text.toStdString();
  EXPECT_EQ(NameBytes(image_, 3), (std::vector<std::uint8_t>{0x44, 0x41, 0x54, 0x41, 0x00, 0x20, 0x20, 0x20, 0, 0, 0}));
  EXPECT_EQ(blocks->itemText(3), "DATA");

  identifier->clear();
  QTest::keyClicks(identifier, "fresh-block");
  EXPECT_EQ(identifier->text(), "FRESH-BL");
  Find<QPushButton>(page, kEnhancedFormat)->click();
  ASSERT_TRUE(testing::WaitUntil([&] { return answerer.Seen().size() == 5 && Idle(); }));
  Settle();
  EXPECT_EQ(answerer.Seen()[4].text, "Format usb disk success");
  EXPECT_EQ(NameBytes(image_, 3), Bytes("FRESH-BL"));
  EXPECT_TRUE(IsValidBlockBootSector(testing::ReadFileSectors(image_, 3ull * kStride), FloppyType::Size1440K));
  for (std::uint32_t block : {2u, 4u}) EXPECT_EQ(NameBytes(image_, block), Bytes(("FLPPY" + std::to_string(block)).c_str()));
  // After the job the disk shows block 0 again.
  EXPECT_EQ(blocks->currentIndex(), 0);
  EXPECT_EQ(identifier->text(), "FLPPY0");
  EXPECT_EQ(blocks->itemText(3), "FRESH-BL");
  EXPECT_EQ(host_->Platform().ImageBlocks().QueryCurrentBlock(device_), 0u);

  // Closing with the service on asks; Yes asks for the sheet again.
  answerer.Script({QMessageBox::Yes});
  sheet_->reject();
  ASSERT_TRUE(testing::WaitUntil([&] { return answerer.Seen().size() == 6; }));
  EXPECT_EQ(answerer.Seen()[5].text, "Please closed multi-floppy service before exiting application,\nis closed now ?");
  EXPECT_EQ(answerer.Seen()[5].title, "Varnis hint");
  EXPECT_EQ(ExitFlag(), 0);
}

TEST_F(EnhancedPageGuiTest, StepsAndLimitsOnTheWidgets) {
  const QWidget& page = *page_;
  Answerer answerer;
  // Without the service the block buttons refuse.
  Find<QPushButton>(page, kEnhancedNext)->click();
  ASSERT_TRUE(testing::WaitUntil([&] { return answerer.Seen().size() == 1; }));
  EXPECT_EQ(answerer.Seen()[0].text, "Please start multi-floppy service.");
  EXPECT_EQ(answerer.Seen()[0].icon, QMessageBox::Critical);

  auto* count = Find<QLineEdit>(page, kEnhancedCountField);
  count->clear();
  QTest::keyClicks(count, "1a2");
  EXPECT_EQ(count->text(), "12");

  auto* type = Find<QComboBox>(page, kEnhancedTypeList);
  type->setCurrentIndex(0);
  emit type->activated(0);
  EXPECT_EQ(Find<QPushButton>(page, kEnhancedMake)->text(), "Make 720K floppy");

  auto* bootable = Find<QCheckBox>(page, kEnhancedBootable);
  auto* dos = Find<QComboBox>(page, kEnhancedDosList);
  EXPECT_FALSE(dos->isEnabled());
  EXPECT_EQ(dos->currentText(), "DOS 7.1");
  bootable->click();
  EXPECT_TRUE(dos->isEnabled());

  // Closing with no disk served asks nothing and ends the program.
  sheet_->reject();
  Settle();
  EXPECT_EQ(answerer.Seen().size(), 1u);
  EXPECT_EQ(ExitFlag(), 1);
}

// A stick the emulator drive laid out itself (1.44M floppies every 3200 sectors from sector
// 0): once the service is on, the page names the layout and points to the Block files tab
// instead of listing its floppies as 100-floppy blocks.
TEST_F(EnhancedPageGuiTest, AThousandFloppyStickIsNamedAndSentToTheBlockFilesTab) {
  {
    SectorDevice device(OpenImageBackend(image_), image_);
    ASSERT_TRUE(device);
    for (std::uint32_t k = 0; k < 40; ++k) {
      ASSERT_EQ(WriteFloppy(device, k * kThousandSlotSectors, FloppyType::Size1440K, DefaultBlockIdentifier(k),
                            FixedClock(kStamp)),
                1);
    }
    ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  }
  const QWidget& page = *page_;
  auto* service = Find<QCheckBox>(page, kEnhancedServiceBox);
  auto* blocks = Find<QComboBox>(page, kEnhancedBlockList);
  auto* status = Find<QLabel>(page, kEnhancedStatus);
  ASSERT_TRUE(service && blocks && status);
  Answerer answerer;
  service->click();
  ASSERT_TRUE(testing::WaitUntil([&] { return Idle() && status->text().contains("1000-floppy layout"); }))
      << status->text().toStdString();
  EXPECT_TRUE(status->text().contains("Block files tab")) << status->text().toStdString();
  EXPECT_EQ(blocks->count(), 0) << "no 100-floppy blocks listed";
}

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  quorvex::SetLanguageFlag(quorvex::kEnglish);
  quorvex::InitialiseLinuxHost({.traceToStandardError = false});
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// quorvex-screenshots DIRECTORY: renders the two working pages and the help dialog
// offscreen into PNG files, over a scratch disk image posing as a USB disk.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>

#include "app/sheet.h"
#include "app/texts.h"
#include "disk/sector_device.h"
#include "fat16/fat16_formatter.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/help_dialog.h"
#include "gui/qt/sheet_dialog.h"
#include "platform/image/image_backend.h"
#include "platform/linux/host.h"

namespace {

class Silent : public quorvex::UsbFormatPageView {
 public:
  void SetStatusLine(std::string_view) override {}
  void ShowMessageBox(std::string_view, std::string_view, quorvex::MessageIcon, quorvex::MessageButtons) override {}
  void RefreshDriveList() override {}
  void FormatFinished() override {}
};

// A 64 MiB image with a FAT16 volume, so the lists show a disk as a stick would.
bool MakeImage(const std::string& path) {
  if (quorvex::CreateSparseImage(path, 64u << 20) != 0) return false;
  quorvex::SectorDevice device = quorvex::OpenSectorDevice(path);
  if (!device) return false;
  quorvex::FormatDiskRecord disk;
  disk.sectorCount = (64u << 20) / 512;
  quorvex::UsbFormatOptions options;
  options.clusterSizeIndex = 2;
  Silent page;
  bool succeeded = false;
  quorvex::FormatUsbDisk(disk, options, std::move(device), page, succeeded);
  return succeeded;
}

bool Save(QWidget& widget, const QString& file) {
  widget.show();
  QApplication::processEvents();
  const bool saved = widget.grab().save(file, "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "could not write", file.toUtf8().constData());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvex-screenshots DIRECTORY\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  quorvex::SetLanguageFlag(quorvex::kEnglish);
  quorvex::InitialiseLinuxHost({.traceToStandardError = true});
  QTemporaryDir scratch;
  const std::string image = QDir(scratch.path()).filePath("stick.img").toStdString();
  if (!scratch.isValid() || !MakeImage(image)) {
    std::fprintf(stderr, "quorvex-screenshots: could not make the scratch image\n");
    return 1;
  }

  quorvex::gui::GuiHost host({.images = {image}});
  quorvex::gui::SheetDialog sheet(host);
  sheet.show();
  // Both pages made first, so that both pictures show the sheet at its settled size.
  sheet.Tabs()->setCurrentIndex(2);
  QApplication::processEvents();
  sheet.Tabs()->setCurrentIndex(0);
  QApplication::processEvents();
  bool saved = Save(sheet, out.filePath("standard-page.png"));
  sheet.Tabs()->setCurrentIndex(2);
  saved = Save(sheet, out.filePath("usb-format-page.png")) && saved;
  quorvex::gui::HelpDialog help(quorvex::kSheetPages[0], nullptr);
  saved = Save(help, out.filePath("help-dialog.png")) && saved;
  return saved ? 0 : 1;
}

// quorvex: the property sheet on a Linux desktop.
//
// One command-line option, --image FILE (repeatable): the file is listed as a USB disk, so
// that an image can be prepared like a stick and tests can drive the real program. Nothing
// else is configured from outside.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>

#include "app/integrity.h"
#include "app/sheet.h"
#include "app/texts.h"
#include "disk/volume_probe.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/privilege.h"
#include "gui/qt/sheet_dialog.h"
#include "gui/qt/sheet_host.h"
#include "platform/image/image_backend.h"
#include "platform/linux/linux_host.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const quorvex::gui::ElevationFacts facts = quorvex::gui::ReadElevationFacts();
  if (const auto command = quorvex::gui::ElevationCommand(facts, arguments)) {
    if (const auto status = quorvex::gui::RunElevated(*command)) return *status;
    std::fprintf(stderr, "quorvex: running without root; USB disks cannot be written\n");
  }
  quorvex::gui::FollowCallersDirectory();

  QApplication application(argc, argv);
  QApplication::setApplicationName("quorvex");
  QApplication::setApplicationVersion(QUORVEX_VERSION);
  QApplication::setWindowIcon(quorvex::gui::ProgramIcon());

  QCommandLineParser parser;
  parser.setApplicationDescription("Prepares USB disks for floppy-drive emulators.");
  const QCommandLineOption image("image", "List disk image FILE as a USB disk (repeatable).", "FILE");
  parser.addOption(image);
  if (!parser.parse(QApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
    const QString error = parser.errorText().isEmpty() ? "unexpected argument" : parser.errorText();
    std::fprintf(stderr, "quorvex: %s\nusage: quorvex [--image FILE]...\n", error.toUtf8().constData());
    return 2;
  }

  quorvex::SetLanguageFlag(quorvex::kEnglish);
  // Built-in code and texts that are not what the build made stop the program here.
  if (const auto damaged = quorvex::DamagedBuiltInData()) {
    const std::string text = quorvex::BuiltInDataDamagedText(*damaged);
    std::fprintf(stderr, "quorvex: %s\n", text.c_str());
    QMessageBox::critical(nullptr, "quorvex", QString::fromStdString(text));
    return 1;
  }
  quorvex::PlatformHostOptions options;
  for (const QString& path : parser.values(image)) options.images.push_back(path.toStdString());
  // An image that is no file (a pipe, a device, a folder) is refused here, never waited on.
  for (const std::string& path : options.images) {
    if (const int refused = quorvex::RefusalOfImageFile(path); refused != 0) {
      std::fprintf(stderr, "quorvex: cannot open %s: %s\n", path.c_str(), quorvex::DescribeCommonOpenFailure(refused));
      return 1;
    }
  }
  quorvex::gui::GuiHost host([&options](quorvex::DeviceNotificationSink& events) {
    return std::make_unique<quorvex::LinuxHost>(options, &events);
  });
  quorvex::gui::QtSheetHost sheets(host);
  return quorvex::RunSheet(sheets);
}

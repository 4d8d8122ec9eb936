// quorvex: the property sheet on a Linux desktop.
#include <QApplication>

#include "app/sheet.h"
#include "app/texts.h"
#include "gui/qt/sheet_dialog.h"
#include "platform/linux/host.h"

namespace {

class QtSheetHost : public quorvex::SheetHost {
 public:
  bool ShowSheet() override {
    quorvex::gui::SheetDialog sheet;
    sheet.exec();
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(quorvex::gui::ProgramIcon());
  quorvex::SetLanguageFlag(0);
  quorvex::InitialiseLinuxHost();
  QtSheetHost host;
  return quorvex::RunSheet(host);
}

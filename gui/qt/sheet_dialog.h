// The property sheet: three pages as tabs, with OK, Cancel and Help.
#pragma once

#include <QDialog>
#include <vector>

class QTabWidget;
class QDialogButtonBox;

namespace quorvex::gui {

class SheetDialog : public QDialog {
 public:
  explicit SheetDialog(QWidget* parent = nullptr);

  QTabWidget* Tabs() const { return tabs_; }
  // Opens the help dialog of the current page modally.
  void ShowHelp();

 private:
  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
};

// The sheet's icon in 16, 32 and 64 pixels.
QIcon ProgramIcon();

}  // namespace quorvex::gui

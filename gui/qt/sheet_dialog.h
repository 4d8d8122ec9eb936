// The property sheet: four pages as tabs, with OK, Cancel and Help. Its logic is the
// core's SheetPresenter; each page is made the first time it is shown.
#pragma once

#include <QDialog>
#include <memory>

#include "app/sheet_presenter.h"
#include "gui/qt/gui_host.h"

class QTabWidget;
class QDialogButtonBox;
class QIcon;

namespace quorvex::gui {

class SheetDialog : public QDialog, private SheetView {
 public:
  // A sheet whose pages list no disks.
  explicit SheetDialog(QWidget* parent = nullptr);
  // A sheet whose pages work on `host`'s disks; `host` outlives the sheet.
  explicit SheetDialog(GuiHost& host, QWidget* parent = nullptr);
  ~SheetDialog() override;

  QTabWidget* Tabs() const { return tabs_; }
  SheetPresenter& Presenter() { return *presenter_; }
  // Opens the help dialog of the current page modally.
  void ShowHelp();

  // OK, Cancel, Escape and the close box all come here: refused while a page's job runs.
  void done(int result) override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  SheetDialog(std::unique_ptr<GuiHost> ownHost, GuiHost* host, QWidget* parent);
  // The size the largest of the pages asks for in its tab.
  QSize LargestPage();
  void SetCaption(std::string_view caption) override;
  void AddPage(const SheetPage& page, std::string_view title) override;
  void ShowHelp(const SheetPage& page) override;

  std::unique_ptr<GuiHost> ownHost_;  // a sheet without disks
  GuiHost& host_;
  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
  std::unique_ptr<SheetPresenter> presenter_;
};

// The sheet's icon in 16, 32 and 64 pixels.
QIcon ProgramIcon();

}  // namespace quorvex::gui

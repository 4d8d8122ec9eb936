// The start-up loop's side of the Qt sheet: each showing is a fresh sheet, shown modally.
#pragma once

#include <functional>

#include "app/sheet.h"
#include "gui/qt/gui_host.h"

namespace quorvex::gui {

class SheetDialog;

class QtSheetHost : public SheetHost {
 public:
  explicit QtSheetHost(GuiHost& host) : host_(host) {}
  bool ShowSheet() override;

  // Called with each new sheet before it is shown (tests drive the sheet from here).
  std::function<void(SheetDialog&)> onSheet;

 private:
  GuiHost& host_;
};

}  // namespace quorvex::gui

/*
 * Runs one sheet until it closes and reports true whatever its result.
 */
#include "gui/qt/sheet_host.h"

#include "gui/qt/sheet_dialog.h"

namespace quorvex::gui {

bool QtSheetHost::ShowSheet() {
  SheetDialog sheet(host_);
  if (onSheet) onSheet(sheet);
  sheet.exec();
  return true;
}

}  // namespace quorvex::gui

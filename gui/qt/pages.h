// The three pages' widgets, built into their tabs, each with its logic.
#pragma once

#include <QWidget>
#include <memory>

#include "app/sheet.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/hosted_page.h"

namespace quorvex::gui {

// Builds the page's controls inside `tab` (named by the page's identifier) and its logic.
std::unique_ptr<HostedPage> MakeStandardPage(QWidget* tab, GuiHost& host);
std::unique_ptr<HostedPage> MakeUsbFormatPage(QWidget* tab, GuiHost& host);
// The enhanced page: gui/qt/enhanced_page_widget.h.
std::unique_ptr<HostedPage> MakeEnhancedPage(QWidget* tab, GuiHost& host);

std::unique_ptr<HostedPage> MakePage(const SheetPage& page, QWidget* tab, GuiHost& host);

}  // namespace quorvex::gui

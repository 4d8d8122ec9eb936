// The core's message boxes as Qt shows them: owned by the page, modal, the first button
// the default one.
#pragma once

#include <string_view>

#include "app/message_box.h"

class QWidget;

namespace quorvex::gui {

// On the GUI thread only.
MessageAnswer ShowMessageBox(QWidget* owner, std::string_view text, std::string_view title, MessageIcon icon,
                             MessageButtons buttons);

}  // namespace quorvex::gui

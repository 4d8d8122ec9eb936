/*
 * Translates the core's icon, button set and answer into Qt's values and back around one modal
 * QMessageBox. ShowMessageBox builds the box through IconOf and ButtonsOf, makes FirstOf the
 * default button and passes the result of exec to AnswerOf. The button set goes along with it,
 * because a result that matches no known button is settled by what the box offered.
 */
#include "gui/qt/message_box.h"

#include <QMessageBox>

#include "gui/qt/qt_text.h"

namespace quorvex::gui {
namespace {

// Error shares the return after the switch, so a value outside the enum also shows as critical.
QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      break;
  }
  return QMessageBox::Critical;
}

QMessageBox::StandardButtons ButtonsOf(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok:
      return QMessageBox::Ok;
    case MessageButtons::OkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::RetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
    case MessageButtons::YesNo:
      break;
  }
  return QMessageBox::Yes | QMessageBox::No;
}

// Has to name a button that ButtonsOf puts in the same box, so the two switches change together.
QMessageBox::StandardButton FirstOf(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok:
    case MessageButtons::OkCancel:
      return QMessageBox::Ok;
    case MessageButtons::RetryCancel:
      return QMessageBox::Retry;
    case MessageButtons::YesNo:
      break;
  }
  return QMessageBox::Yes;
}

MessageAnswer AnswerOf(int button, MessageButtons buttons) {
  switch (button) {
    case QMessageBox::Ok:
      return MessageAnswer::Ok;
    case QMessageBox::Cancel:
      return MessageAnswer::Cancel;
    case QMessageBox::Retry:
      return MessageAnswer::Retry;
    case QMessageBox::Yes:
      return MessageAnswer::Yes;
    case QMessageBox::No:
      return MessageAnswer::No;
    default:
      break;
  }
  // Closed some other way: the box's way out.
  return buttons == MessageButtons::Ok ? MessageAnswer::Ok
         : buttons == MessageButtons::YesNo ? MessageAnswer::No
                                            : MessageAnswer::Cancel;
}

}  // namespace

MessageAnswer ShowMessageBox(QWidget* owner, std::string_view text, std::string_view title, MessageIcon icon,
                             MessageButtons buttons) {
  QMessageBox box(IconOf(icon), FromText(title), FromText(text), ButtonsOf(buttons), owner);
  box.setDefaultButton(FirstOf(buttons));
  // exec runs its own event loop, so timers, device events and posted calls can still run before
  // this returns.
  return AnswerOf(box.exec(), buttons);
}

}  // namespace quorvex::gui

// The help dialog shared by the pages: a read-only text and a small label.
#pragma once

#include <QDialog>

#include "app/sheet.h"

class QLabel;
class QPlainTextEdit;

namespace quorvex::gui {

class HelpDialog : public QDialog {
 public:
  HelpDialog(const SheetPage& page, QWidget* parent);

 private:
  QPlainTextEdit* text_;
  QLabel* label_;
};

}  // namespace quorvex::gui

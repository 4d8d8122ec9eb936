#include "gui/qt/help_dialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quorvex::gui {
namespace {

QString FromText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).replace("\r\n", "\n");
}

}  // namespace

HelpDialog::HelpDialog(const SheetPage& page, QWidget* parent) : QDialog(parent) {
  setObjectName(QString::number(kHelpDialogTemplate));
  setWindowTitle(FromText(Text(page.helpTitle)));
  setModal(true);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QString::number(kHelpTextControl));
  text_->setReadOnly(true);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setPlainText(FromText(Text(page.helpText)));
  label_ = new QLabel(FromText(Text(TextId::HelpLabelTemplate)), this);
  label_->setObjectName(QString::number(kHelpLabelControl));
  if (page.clearsHelpLabel) label_->clear();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(label_);
  // 234 x 254 dialog units at Arial 10 is about 440 x 480 pixels.
  resize(440, 480);
}

}  // namespace quorvex::gui

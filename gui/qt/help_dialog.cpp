#include "gui/qt/help_dialog.h"

#include <QFontMetrics>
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
  // 234 x 254 dialog units in the desktop's font: a unit is a quarter of the average
  // character's width across and an eighth of a line's height down.
  const QFontMetrics metrics(font());
  resize(234 * metrics.averageCharWidth() / 4, 254 * metrics.height() / 8);
}

}  // namespace quorvex::gui

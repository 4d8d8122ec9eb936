// Texts between the core (UTF-8, "\r\n" line breaks as message boxes had them) and Qt.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace quorvex::gui {

inline QString FromText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).replace("\r\n", "\n");
}

inline std::string ToText(const QString& text) { return text.toUtf8().toStdString(); }

// A widget named by its control identifier ("130", "1058", ...), as tests and the pages'
// views find it.
template <typename Widget>
Widget* Named(Widget* widget, int control) {
  widget->setObjectName(QString::number(control));
  return widget;
}

}  // namespace quorvex::gui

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

}  // namespace quorvex::gui

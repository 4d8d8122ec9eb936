// Texts between the core and the wide Win32 API. The core's texts (app/text_table.h, the
// drive lists, names read from disks once escaped) are UTF-8; every window text goes
// through MultiByteToWideChar(CP_UTF8) to the W calls and comes back through
// WideCharToMultiByte(CP_UTF8), so the Chinese table shows whatever the system's ANSI code
// page is.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// As Widen, every line break as "\r\n": a multi-line edit control shows a lone "\n" as
// nothing.
std::wstring WidenLines(std::string_view utf8);

}  // namespace quorvex::win32

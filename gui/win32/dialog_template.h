// Dialog templates in memory (DLGTEMPLATE and DLGTEMPLATEEX, with their items): read, and
// given another font in place. The property sheet's own template gets the pages' font this
// way before the sheet is made; the tests read the program's templates with the same code.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::win32 {

struct DialogItem {
  DWORD style = 0;
  short x = 0;
  short y = 0;
  short cx = 0;
  short cy = 0;
  DWORD id = 0;
  // A name, or "#" and the number of a predefined class or resource.
  std::wstring windowClass;
  std::wstring title;
};

struct DialogTemplate {
  bool extended = false;
  DWORD style = 0;
  short cx = 0;
  short cy = 0;
  std::wstring caption;
  WORD points = 0;  // with DS_SETFONT only
  std::wstring face;
  std::vector<DialogItem> items;
  std::size_t bytes = 0;  // the whole template, items included
};

// Nothing when `size` bytes do not hold a whole template.
std::optional<DialogTemplate> ReadDialogTemplate(const void* bytes, std::size_t size);

// Writes `points` and `face` over the template's font and moves its items up to follow it.
// False, and nothing changed, when the template names no font or `face` is longer than its
// own (the template cannot grow in place).
bool SetDialogFont(void* bytes, std::size_t size, WORD points, std::wstring_view face);

}  // namespace quorvex::win32

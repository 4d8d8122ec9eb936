/*
 * Walks a dialog template's bytes in order, in either of its two forms, and can swap its font in
 * place. A bounds-checked cursor feeds one parsing routine, which both entry points share; it also
 * notes the offsets where the font and items lie. The font change parses the whole template first,
 * so a malformed one is refused before a byte is written.
 */
#include "gui/win32/dialog_template.h"

#include <cstring>

namespace quorvex::win32 {
namespace {

// The fixed heads of the two forms, as the system lays them out (no header declares the
// extended ones).
constexpr std::size_t kPlainHead = 18;     // style, extended style, count, x, y, cx, cy
constexpr std::size_t kExtendedHead = 26;  // version, signature, help, extended style, style, ...
constexpr std::size_t kPlainItemHead = 18;
constexpr std::size_t kExtendedItemHead = 24;

class Reader {
 public:
  Reader(const BYTE* base, std::size_t size) : base_(base), size_(size) {}

  bool Fits(std::size_t bytes) const { return at_ + bytes <= size_; }
  std::size_t At() const { return at_; }
  template <typename Value>
  Value Take() {
    Value value{};
    // Past the end this yields zero yet still advances, so the overrun stays visible to Ok() and
    // callers needn't check each read.
    if (Fits(sizeof(Value))) std::memcpy(&value, base_ + at_, sizeof(Value));
    at_ += sizeof(Value);
    return value;
  }
  std::wstring String() {
    std::wstring text;
    while (Fits(2)) {
      const auto c = Take<wchar_t>();
      if (c == L'\0') return text;
      text.push_back(c);
    }
    // The bytes ran out before a terminator, which at_ alone might not show.
    ok_ = false;
    return text;
  }
  // A name, or 0xFFFF and a number.
  std::wstring NameOrNumber() {
    if (!Fits(2)) {
      ok_ = false;
      return {};
    }
    WORD first = 0;
    std::memcpy(&first, base_ + at_, 2);
    // The first word is only peeked at, since for a name it is already text. An empty name is a
    // lone zero word, which String() consumes.
    if (first != 0xFFFF) return String();
    at_ += 2;
    return L"#" + std::to_wstring(Take<WORD>());
  }
  void Skip(std::size_t bytes) { at_ += bytes; }
  void AlignToDword() { at_ = (at_ + 3) & ~std::size_t{3}; }
  bool Ok() const { return ok_ && at_ <= size_; }

 private:
  const BYTE* base_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Byte offsets from the template's start; points and face stay 0 when it names no font.
struct FontPlace {
  std::size_t points = 0;
  std::size_t face = 0;
  std::size_t items = 0;
};

std::optional<DialogTemplate> Read(const BYTE* base, std::size_t size, FontPlace* place) {
  Reader read(base, size);
  DialogTemplate dialog;
  WORD count = 0;
  // The second word tells the forms apart: 0xFFFF is the extended signature, while in a plain
  // template it is the upper half of the style.
  if (size >= 4 && reinterpret_cast<const WORD*>(base)[1] == 0xFFFF) {
    if (!read.Fits(kExtendedHead)) return std::nullopt;
    dialog.extended = true;
    read.Skip(12);  // version, signature, help, extended style
    dialog.style = read.Take<DWORD>();
    count = read.Take<WORD>();
    read.Skip(4);  // x, y
    dialog.cx = read.Take<short>();
    dialog.cy = read.Take<short>();
  } else {
    if (!read.Fits(kPlainHead)) return std::nullopt;
    dialog.style = read.Take<DWORD>();
    read.Skip(4);  // extended style
    count = read.Take<WORD>();
    read.Skip(4);
    dialog.cx = read.Take<short>();
    dialog.cy = read.Take<short>();
  }
  read.NameOrNumber();  // menu
  read.NameOrNumber();  // window class
  dialog.caption = read.String();
  if ((dialog.style & DS_SETFONT) != 0) {
    if (place != nullptr) place->points = read.At();
    dialog.points = read.Take<WORD>();
    if (dialog.extended) read.Skip(4);  // weight, italic, character set
    if (place != nullptr) place->face = read.At();
    dialog.face = read.String();
  }
  read.AlignToDword();
  if (place != nullptr) place->items = read.At();
  for (WORD i = 0; i < count && read.Ok(); ++i) {
    // Creation data can end off a DWORD boundary, so each item realigns.
    read.AlignToDword();
    DialogItem item;
    if (!read.Fits(dialog.extended ? kExtendedItemHead : kPlainItemHead)) return std::nullopt;
    if (dialog.extended) {
      read.Skip(8);  // help, extended style
      item.style = read.Take<DWORD>();
    } else {
      item.style = read.Take<DWORD>();
      read.Skip(4);
    }
    item.x = read.Take<short>();
    item.y = read.Take<short>();
    item.cx = read.Take<short>();
    item.cy = read.Take<short>();
    item.id = dialog.extended ? read.Take<DWORD>() : read.Take<WORD>();
    item.windowClass = read.NameOrNumber();
    item.title = read.NameOrNumber();
    read.Skip(read.Take<WORD>());  // creation data
    dialog.items.push_back(std::move(item));
  }
  if (!read.Ok()) return std::nullopt;
  dialog.bytes = read.At();
  return dialog;
}

}  // namespace

std::optional<DialogTemplate> ReadDialogTemplate(const void* bytes, std::size_t size) {
  return Read(static_cast<const BYTE*>(bytes), size, nullptr);
}

bool SetDialogFont(void* bytes, std::size_t size, WORD points, std::wstring_view face) {
  auto* base = static_cast<BYTE*>(bytes);
  FontPlace place;
  const std::optional<DialogTemplate> dialog = Read(base, size, &place);
  // With a face no longer than the old one, the items never move up in memory, so the template
  // stays within its buffer.
  if (!dialog || (dialog->style & DS_SETFONT) == 0 || face.size() > dialog->face.size()) return false;
  const std::size_t faceBytes = (face.size() + 1) * sizeof(wchar_t);
  // With the face at 38, "Arial" takes 12 bytes and ends at 50, so items start at 52; a 12-letter
  // face had put them at 64.
  const std::size_t items = (place.face + faceBytes + 3) & ~std::size_t{3};
  // Both item starts are on a DWORD boundary, so every item keeps its alignment.
  std::memmove(base + items, base + place.items, dialog->bytes - place.items);
  std::memcpy(base + place.points, &points, sizeof(points));
  std::memcpy(base + place.face, face.data(), face.size() * sizeof(wchar_t));
  // Clears the terminator and any padding up to the items: in that example, bytes 48 to 51.
  std::memset(base + place.face + face.size() * sizeof(wchar_t), 0, items - place.face - face.size() * sizeof(wchar_t));
  return true;
}

}  // namespace quorvex::win32

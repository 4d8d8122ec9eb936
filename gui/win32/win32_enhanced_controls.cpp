/*
 * Extends the common page view with what the enhanced page needs: reading combo entries back,
 * showing and painting the lamps, running their timer and disabling the enclosing sheet. Lamp
 * painting goes through a stored frame: PaintLamps saves it and forces a repaint, and DrawLamp
 * reads it whenever Windows asks for a lamp to be drawn. The lamps have consecutive control
 * identifiers, so a lamp's index is its identifier minus the first one.
 */
#include "gui/win32/win32_enhanced_controls.h"

#include <memory>
#include <type_traits>

#include "gui/win32/win32_text.h"

namespace quorvex::win32 {
namespace {

// A GDI object of our own, deleted when it goes.
struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using GdiObject = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, GdiObjectDeleter>;

COLORREF ColourOf(Rgb rgb) { return RGB(rgb.red, rgb.green, rgb.blue); }

}  // namespace

void Win32EnhancedControls::ClearChoices(int control) { ::SendMessageW(view_.Control(control), CB_RESETCONTENT, 0, 0); }

// CB_ERR becomes 0, so ChoiceText can use the count as its upper bound without a separate error
// case.
int Win32EnhancedControls::ChoiceCount(int control) {
  const LRESULT count = ::SendMessageW(view_.Control(control), CB_GETCOUNT, 0, 0);
  return count == CB_ERR ? 0 : static_cast<int>(count);
}

std::string Win32EnhancedControls::ChoiceText(int control, int index) {
  HWND combo = view_.Control(control);
  if (combo == nullptr || index < 0 || index >= ChoiceCount(control)) return {};
  const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return {};
  // CB_GETLBTEXT writes a terminator that the reported length leaves out; the extra character
  // holds it and the resize drops it.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

void Win32EnhancedControls::ShowLamps(bool shown) {
  for (int i = 0; i < kLampCount; ++i) {
    if (HWND lamp = view_.Control(kFirstLampControl + i)) ::ShowWindow(lamp, shown ? SW_SHOWNA : SW_HIDE);
  }
}

// The frame is stored before any repaint because UpdateWindow paints at once, and drawing must
// find the new colours. No background erase is asked for, as DrawLamp fills the whole lamp itself.
void Win32EnhancedControls::PaintLamps(const LampFrame& frame) {
  frame_ = frame;
  for (int i = 0; i < kLampCount; ++i) {
    if (HWND lamp = view_.Control(kFirstLampControl + i)) {
      ::InvalidateRect(lamp, nullptr, FALSE);
      ::UpdateWindow(lamp);
    }
  }
}

// Without a callback the ticks reach the page window as WM_TIMER. Starting again with the same
// identifier replaces the running timer and its period.
void Win32EnhancedControls::StartLampTimer(std::chrono::milliseconds period) {
  timing_ = ::SetTimer(view_.Page(), kLampTimer, static_cast<UINT>(period.count()), nullptr) != 0;
}

// Does nothing when no timer is running, so a repeated stop is harmless. The destructor also comes
// through here and asks the view for its window, so the view must outlive this object.
void Win32EnhancedControls::StopLampTimer() {
  if (timing_) ::KillTimer(view_.Page(), kLampTimer);
  timing_ = false;
}

void Win32EnhancedControls::SetSheetEnabled(bool enabled) {
  if (HWND sheet = ::GetParent(view_.Page())) ::EnableWindow(sheet, enabled ? TRUE : FALSE);
}

bool Win32EnhancedControls::DrawLamp(const DRAWITEMSTRUCT& item) const {
  const int lamp = static_cast<int>(item.CtlID) - kFirstLampControl;
  // False tells the caller that the item is some other control's to draw.
  if (lamp < 0 || lamp >= kLampCount) return false;
  if (!frame_) {
    ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(COLOR_BTNFACE));
    return true;
  }
  // The fill, then for the outlined lamp a solid border of the outline's width inside the
  // client area, top-left corner down, across, up and back.
  const GdiObject fill(::CreateSolidBrush(ColourOf(frame_->fill[static_cast<std::size_t>(lamp)])));
  ::FillRect(item.hDC, &item.rcItem, static_cast<HBRUSH>(fill.get()));
  if (lamp != frame_->outlined) return true;
  const GdiObject pen(::CreatePen(PS_SOLID, 1, ColourOf(kLampOutline)));
  // The old pen is kept so that it can go back before `pen` is destroyed; GDI does not delete a
  // pen that is still selected.
  const HGDIOBJ oldPen = ::SelectObject(item.hDC, pen.get());
  const RECT& area = item.rcItem;
  for (int inset = 0; inset < kLampOutlineWidth; ++inset) {
    const int left = area.left + inset;
    const int top = area.top + inset;
    // A RECT's right and bottom edges lie outside the area. In one that is 20 pixels wide from 0,
    // the first ring ends at 19 - 0 = 19 and the second runs from 1 to 18.
    const int right = area.right - 1 - inset;
    const int bottom = area.bottom - 1 - inset;
    // Stops once the rings have met in a small lamp. In a 3 by 3 area, inset 1 is the single pixel
    // (1, 1), which LineTo leaves blank because it omits its end point, so SetPixel draws it;
    // inset 2 would give left 2 and right 0.
    if (left > right || top > bottom) break;
    ::MoveToEx(item.hDC, left, top, nullptr);
    ::LineTo(item.hDC, left, bottom);
    ::LineTo(item.hDC, right, bottom);
    ::LineTo(item.hDC, right, top);
    ::LineTo(item.hDC, left, top);
    ::SetPixel(item.hDC, left, top, ColourOf(kLampOutline));
  }
  ::SelectObject(item.hDC, oldPen);
  return true;
}

}  // namespace quorvex::win32

/*
 * Shows one modal property sheet and ties the Win32 callbacks to a SheetPresenter. Run lets the
 * presenter supply the caption and pages, then blocks in PropertySheetW while free procedures find
 * their way back to the Sheet: SheetCallback through `showing`, PageProc through the PageSlot in
 * the window's user data, and SheetSubclassProc through its reference data. A page's dialog window
 * exists before its PageWindow, which is made only when the presenter asks MakePage for it, so
 * PageProc must cope with a null page. Attempts to close pass through MayClose, where the
 * presenter can refuse them.
 */
#include "gui/win32/win32_sheet.h"

#include <commctrl.h>
#include <dbt.h>
#include <shellapi.h>

#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "app/sheet_presenter.h"
#include "app/texts.h"
#include "gui/win32/dialog_template.h"
#include "gui/win32/win32_block_files_view.h"
#include "gui/win32/win32_pages.h"
#include "gui/win32/win32_text.h"

namespace quorvex::win32 {
namespace {

class Sheet;

// The sheet callback stores the window it is given; the sheet whose callback and pages run
// now. One sheet is shown at a time, on the main thread.
HWND sheetWindow = nullptr;
Sheet* showing = nullptr;

// Together with the procedure's address this identifies the subclass, so installing and removing
// it must use the same value.
constexpr UINT_PTR kSheetSubclass = 1;

// Links a page's dialog window to its sheet and logic. Its address is stored in the page's lParam
// and in the window's user data, so a slot must not move while the sheet is up.
struct PageSlot {
  Sheet* sheet = nullptr;
  std::size_t index = 0;
  HWND window = nullptr;       // from WM_INITDIALOG on
  // Not owned: MakePage hands ownership to the presenter and keeps only this pointer for the
  // dialog procedure.
  PageWindow* page = nullptr;  // from the page's first showing on
};

// For icons loaded without LR_SHARED, which the program must destroy itself.
struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK HelpProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int CALLBACK SheetCallback(HWND window, UINT message, LPARAM lParam);
LRESULT CALLBACK SheetSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                   DWORD_PTR data);

class Sheet final : private SheetView {
 public:
  Sheet(HINSTANCE instance, PlatformHost& host, DeviceRelay& relay, Clock clock)
      : services_{host, relay, instance, std::move(clock)},
        presenter_(*this, [this](const SheetPage& page) { return MakePage(page); }) {}
  ~Sheet() override {
    // The windows are gone by now; the pages' logic goes first, while the slots stand.
    for (PageSlot& slot : slots_) {
      // Clears the back pointer of a window that still exists, so that a late message finds a null
      // slot in PageProc instead of a destroyed Sheet.
      if (slot.window != nullptr && ::IsWindow(slot.window)) ::SetWindowLongPtrW(slot.window, GWLP_USERDATA, 0);
    }
  }
  // The slots point back to this object and the presenter holds a reference to it, so a copy would
  // refer to the wrong sheet.
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  bool Run() {
    // Must come before the header is filled in: the caption and the page array read below are set
    // through SetCaption and AddPage.
    presenter_.Initialise();
    icon_.reset(static_cast<HICON>(
        ::LoadImageW(services_.instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, 64, 64, LR_DEFAULTCOLOR)));
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof(header);
    header.dwFlags = kSheetFlags;
    header.hwndParent = nullptr;
    header.hInstance = services_.instance;
    header.hIcon = icon_.get();
    header.pszCaption = caption_.c_str();
    header.nPages = static_cast<UINT>(pages_.size());
    header.nStartPage = 0;
    header.ppsp = pages_.data();
    header.pfnCallback = SheetCallback;
    // The sheet callback has no parameter for user data, so the object has to be reachable here
    // before PropertySheetW starts calling back.
    showing = this;
    const INT_PTR result = ::PropertySheetW(&header);
    showing = nullptr;
    sheetWindow = nullptr;
    // Only a negative result (-1) is a failure. Zero is an ordinary ending, such as Cancel, and
    // counts as shown.
    return result >= 0;
  }

  // PSCB_INITIALIZED: the icons, the minimize box, and the closing rule.
  void Initialised(HWND window) {
    // LoadIconW returns a shared icon that must not be destroyed, so it stays a plain handle,
    // unlike the small one. It also stands in for the small icon if that fails to load.
    const HICON big = ::LoadIconW(services_.instance, MAKEINTRESOURCEW(kProgramIcon));
    smallIcon_.reset(static_cast<HICON>(::LoadImageW(services_.instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                                     LR_DEFAULTCOLOR)));
    ::PostMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    ::PostMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_ ? smallIcon_.get() : big));
    ::SetWindowLongPtrW(window, GWL_STYLE, ::GetWindowLongPtrW(window, GWL_STYLE) | WS_MINIMIZEBOX);
    ::SetWindowSubclass(window, SheetSubclassProc, kSheetSubclass, reinterpret_cast<DWORD_PTR>(this));
    MarkSheetCreated();
  }

  void PageActivated(std::size_t index) { presenter_.PageShown(index); }
  void HelpRequested() { presenter_.HelpRequested(); }
  void ActivationChanged(bool active) { presenter_.ActivationChanged(active); }
  // OK, Cancel, Esc and the close box: refused while a page's job runs. Once allowed, the
  // pages have let go, and the other ways the same close arrives are let through.
  bool MayClose() {
    // A yes is remembered, a refusal is not. The close box, for instance, can arrive as
    // WM_SYSCOMMAND and then as WM_CLOSE: the first asks the presenter and the second passes on
    // `closing_`, while after a refusal the next attempt asks again.
    if (!closing_) closing_ = presenter_.CloseRequested();
    return closing_;
  }

 private:
  std::unique_ptr<SheetPageLogic> MakePage(const SheetPage& page) {
    for (PageSlot& slot : slots_) {
      // The window test also rules out slots that were never filled: their index is 0, so by
      // template alone they would match the first page.
      if (kSheetPages[slot.index].dialogTemplate != page.dialogTemplate || slot.window == nullptr) continue;
      std::unique_ptr<PageWindow> made = MakePageWindow(page, slot.window, services_);
      slot.page = made.get();
      return made;
    }
    // Reached when no slot has this template or its dialog has not yet had WM_INITDIALOG.
    return nullptr;
  }

  void SetCaption(std::string_view caption) override { caption_ = Widen(caption); }

  void AddPage(const SheetPage& page, std::string_view title) override {
    // The page's position in the sheet is also its index in `kSheetPages`, where MakePage looks up
    // the template, so pages must be added in that table's order and no more than it holds.
    const std::size_t index = pages_.size();
    slots_[index] = PageSlot{this, index, nullptr, nullptr};
    titles_[index] = Widen(title);
    PROPSHEETPAGEW sheetPage{};
    sheetPage.dwSize = sizeof(sheetPage);
    sheetPage.dwFlags = PSP_USETITLE | PSP_HASHELP;
    sheetPage.hInstance = services_.instance;
    sheetPage.pszTemplate = MAKEINTRESOURCEW(page.dialogTemplate);
    sheetPage.pfnDlgProc = PageProc;
    // Points into `titles_`, whose fixed array keeps the string in place; `pages_` may reallocate
    // as it grows without upsetting this pointer or the slot address below.
    sheetPage.pszTitle = titles_[index].c_str();
    sheetPage.lParam = reinterpret_cast<LPARAM>(&slots_[index]);
    pages_.push_back(sheetPage);
  }

  void ShowHelp(const SheetPage& page) override {
    // The help box is modal, so `page` can be passed by address: it is needed only until the call
    // returns.
    HWND owner = sheetWindow != nullptr ? PropSheet_GetCurrentPageHwnd(sheetWindow) : nullptr;
    ::DialogBoxParamW(services_.instance, MAKEINTRESOURCEW(kHelpDialogTemplate), owner != nullptr ? owner : sheetWindow,
                      HelpProc, reinterpret_cast<LPARAM>(&page));
  }

  PageServices services_;
  std::wstring caption_;
  std::array<PageSlot, kSheetPages.size()> slots_{};
  std::array<std::wstring, kSheetPages.size()> titles_{};
  std::vector<PROPSHEETPAGEW> pages_;
  OwnedIcon icon_;
  OwnedIcon smallIcon_;
  bool closing_ = false;
  // Last: the pages go before the slots and the services they use.
  SheetPresenter presenter_;
};

DeviceChange ChangeOf(WPARAM event, LPARAM data) {
  // Some events, such as DBT_DEVNODES_CHANGED, carry no data, so the pointer is tested before the
  // device type is read. Anything but an interface's arrival or completed removal becomes Other.
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return DeviceChange::Other;
  if (event == DBT_DEVICEARRIVAL) return DeviceChange::Arrival;
  if (event == DBT_DEVICEREMOVECOMPLETE) return DeviceChange::RemovalComplete;
  return DeviceChange::Other;
}

// A dialog procedure's own return value only says that the message was handled; the result meant
// for the sender goes into DWLP_MSGRESULT. Both are needed where the sheet reads an answer.
INT_PTR Answer(HWND window, LONG_PTR result) {
  ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // For a property page, WM_INITDIALOG brings the PROPSHEETPAGEW, and the slot is in that
    // structure's own lParam.
    auto* slot = reinterpret_cast<PageSlot*>(reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(slot));
    slot->window = window;
    return TRUE;
  }
  auto* slot = reinterpret_cast<PageSlot*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG has stored the slot, and the Sheet's
  // destructor clears it again. A drop at such a time must still have its handle released.
  if (slot == nullptr) {
    if (message == WM_DROPFILES) ::DragFinish(reinterpret_cast<HDROP>(wParam));
    return FALSE;
  }
  PageWindow* page = slot->page;
  switch (message) {
    case WM_NOTIFY: {
      const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
      // The sheet is the page's parent, so any other sender is a control on the page and its
      // notification goes to the page's logic.
      if (header.hwndFrom != ::GetParent(window)) {
        if (page != nullptr) page->Notify(header);
        return FALSE;
      }
      switch (header.code) {
        case PSN_SETACTIVE:
          // Leads through the presenter, which may call back into MakePage, so `slot->page` can
          // change during this call while the local `page` keeps the earlier value.
          slot->sheet->PageActivated(slot->index);
          return Answer(window, 0);
        case PSN_HELP:
          slot->sheet->HelpRequested();
          return TRUE;
        case PSN_KILLACTIVE:
          // FALSE lets the page lose activation; TRUE would hold the user on it.
          return Answer(window, FALSE);
        case PSN_APPLY:
          return Answer(window, PSNRET_NOERROR);
        default:
          return FALSE;
      }
    }
    case WM_COMMAND:
      if (page != nullptr) page->Command(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_DEVICECHANGE:
      if (page != nullptr) page->DeviceChanged(ChangeOf(wParam, lParam));
      return Answer(window, TRUE);
    // The relay's message already carries a DeviceChange in wParam, so it skips ChangeOf, which
    // WM_DEVICECHANGE needs for its raw event and header.
    case kRelayedDeviceChange:
      if (page != nullptr) page->DeviceChanged(static_cast<DeviceChange>(wParam));
      return TRUE;
    // The receiving end of calls posted through the view, such as the selection changes
    // EnhancedWindow puts off.
    case kRunPostedCall:
      if (page != nullptr) page->View().RunPostedCall();
      return TRUE;
    case WM_TIMER:
      if (page != nullptr) page->Timer(wParam);
      return TRUE;
    case WM_DRAWITEM:
      if (page != nullptr && page->DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)))
        return Answer(window, TRUE);
      return FALSE;
    case WM_DROPFILES: {
      const std::vector<std::string> paths = Win32BlockFilesView::DroppedFiles(reinterpret_cast<HDROP>(wParam));
      if (page != nullptr) page->FilesDropped(paths);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK HelpProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto& page = *reinterpret_cast<const SheetPage*>(lParam);
      ::SetWindowTextW(dialog, Widen(Text(page.helpTitle)).c_str());
      HWND text = ::GetDlgItem(dialog, kHelpTextControl);
      ::SetWindowTextW(text, WidenLines(Text(page.helpText)).c_str());
      if (page.clearsHelpLabel) ::SetDlgItemTextW(dialog, kHelpLabelControl, L"");
      // The text is read from its start, not shown selected.
      ::SetFocus(text);
      ::SendMessageW(text, EM_SETSEL, 0, 0);
      // FALSE keeps the focus set just above; TRUE would let the dialog manager move it to its
      // default control.
      return FALSE;
    }
    case WM_COMMAND:
      // Esc and the close box also arrive as IDCANCEL, so this one test covers them without a
      // button.
      if (LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// The sheet measures its pages in the dialog units of its own font, so pages in another
// font would be cut off at its edges: the sheet's template (PSCB_PRECREATE, a copy the
// sheet owns, whose size it does not say) takes the pages' font, Arial at 10 points.
constexpr std::size_t kSheetTemplateBound = 1 << 16;

int CALLBACK SheetCallback(HWND window, UINT message, LPARAM lParam) {
  // At PSCB_PRECREATE there is no window yet and this stores null; the later PSCB_INITIALIZED call
  // brings the real handle.
  sheetWindow = window;
  if (message == PSCB_PRECREATE) SetDialogFont(reinterpret_cast<void*>(lParam), kSheetTemplateBound, 10, L"Arial");
  if (message == PSCB_INITIALIZED && showing != nullptr) showing->Initialised(window);
  return 1;
}

// Sees the sheet's messages before its own procedure does. Returning 0 without DefSubclassProc is
// what stops a refused close, since the sheet then never learns of it.
LRESULT CALLBACK SheetSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                   DWORD_PTR data) {
  auto* sheet = reinterpret_cast<Sheet*>(data);
  switch (message) {
    case WM_COMMAND:
      if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && !sheet->MayClose()) return 0;
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of wParam internally, so they are masked off: 0xF063
      // becomes 0xF060, which is SC_CLOSE.
      if ((wParam & 0xFFF0) == SC_CLOSE && !sheet->MayClose()) return 0;
      break;
    case WM_CLOSE:
      if (!sheet->MayClose()) return 0;
      break;
    case WM_ACTIVATE:
      // Activation by click (WA_CLICKACTIVE) and by other means (WA_ACTIVE) both count as active.
      sheet->ActivationChanged(LOWORD(wParam) != WA_INACTIVE);
      break;
    // A subclass has to be removed before its window is gone; the message still goes on to the
    // rest of the chain below.
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(window, SheetSubclassProc, kSheetSubclass);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

HWND SheetWindow() { return sheetWindow; }

bool Win32SheetHost::ShowSheet() {
  // A new object for every showing, so `closing_` starts false and no slot keeps a window from an
  // earlier sheet.
  Sheet sheet(instance_, host_, relay_, clock_);
  return sheet.Run();
}

}  // namespace quorvex::win32

// Drives Quorvex.exe from outside, as a user would, through its real windows: the sheet's
// caption and tabs, every tab's controls with their English captions, the help dialog of
// every tab, a whole 1.44M format of a disk image through the standard page's controls
// (the bytes compared with the floppy writer's), and OK ending the program with 0. With a
// folder for screenshots, each tab and a help dialog are saved there as BMP files.
//
//   quorvex-sheet-smoke-test.exe QUORVEX_EXE WORK_FOLDER [SCREENSHOT_FOLDER]
//
// With --resources QUORVEX_EXE it reads the program's resources as the system does
// instead: the page and help templates' sizes and font, the icon group's sizes, the
// manifest's requests and the version.
//
// Messages cross the process boundary: those that carry pointers (a tab's title) go
// through memory taken in the program's process; clicks that open a modal loop are posted.
#include <windows.h>

#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/block_files_page.h"
#include "app/sheet.h"
#include "app/texts.h"
#include "blocks/enhanced_page.h"
#include "disk/clock.h"
#include "disk/sector_device.h"
#include "fat12/floppy_writer.h"
#include "fat16/usb_format_page.h"
#include "gui/win32/dialog_template.h"
#include "gui/win32/win32_text.h"
#include "platform/image/image_backend.h"
#include "standard/standard_page.h"

namespace {

using quorvex::Text;
using quorvex::TextId;
using quorvex::win32::Narrow;
using quorvex::win32::Widen;
using quorvex::win32::WidenLines;

// Four MiB are 4,194,304 bytes or 8192 sectors of 512. That holds a 1.44M floppy (1,474,560 bytes)
// with 2,719,744 bytes left behind it, so a format that writes too far changes bytes the
// comparison covers. The FAT16 check and the place of block 1 further down also count on this
// size.
constexpr std::uint64_t kImageBytes = 4u << 20;
// 2880 sectors of 512 bytes. It serves only the wording of a failure, where the last floppy sector
// is told as 2879; the comparison itself takes the whole file.
constexpr std::uint32_t kFloppySectors = 2880;

// Shared by both modes of the program. Checks only count and go on, so one run can report several
// failures; the exit code is made from this number at the end.
int failures = 0;

void Fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  ++failures;
}

// Does not stop the caller. Code that goes on to use a handle or a pointer needs its own test for
// null as well.
void Expect(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

void ExpectText(const std::wstring& shown, std::string_view wanted, const std::string& what) {
  if (shown != WidenLines(wanted)) Fail(what + ": \"" + Narrow(shown) + "\", not \"" + std::string(wanted) + "\"");
}

// A window's text through WM_GETTEXT, which the system carries across processes.
std::wstring TextOf(HWND window) {
  // The length comes without the terminator, while WM_GETTEXT counts it in the buffer size: a text
  // of 5 characters needs room for 6, hence the + 1 here and in the message.
  const auto length = static_cast<int>(::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto got = static_cast<int>(
      ::SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(length + 1), reinterpret_cast<LPARAM>(text.data())));
  // The window may change its text between the two messages, so the string is cut to the count
  // really copied. This also drops the terminator, which would otherwise make every comparison
  // fail.
  text.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
  return text;
}

std::wstring ClassOf(HWND window) {
  // GetClassNameW cuts a name that does not fit in the 64 characters. The names compared in this
  // test, "#32770" and "Static", are far shorter.
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// Waits up to `seconds` for `found` to answer a window.
HWND WaitFor(const std::function<HWND()>& found, double seconds = 30) {
  // The steady clock keeps the limit right when the machine's time is set. The loop asks at least
  // once, even for 0 seconds, and looks at the clock only between two questions, so a `found` that
  // blocks can outlast the limit.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    if (HWND window = found()) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return nullptr;
}

// The same polling as WaitFor for a plain condition: true as soon as `done` holds, false once the
// time has run out. The caller has to turn false into a failure.
bool WaitUntil(const std::function<bool()>& done, double seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// A visible dialog of the program's thread with `title`.
HWND DialogTitled(DWORD thread, const std::wstring& title) {
  // The callback is a plain function pointer and its lambda can capture nothing, so the title goes
  // in and the window comes out through this struct, whose address travels as the LPARAM.
  // EnumThreadWindows returns only after the last callback, so a local is enough.
  struct Search {
    const std::wstring* title;
    HWND found = nullptr;
  } search{&title};
  ::EnumThreadWindows(
      thread,
      [](HWND window, LPARAM data) -> BOOL {
        auto& look = *reinterpret_cast<Search*>(data);
        // "#32770" is the system's dialog class, shared by the sheet, the help dialogs and the
        // message boxes, so the title alone tells them apart. The text is asked for last, which
        // spares other windows of the thread a message.
        if (::IsWindowVisible(window) && ClassOf(window) == L"#32770" && TextOf(window) == *look.title) {
          look.found = window;
          // FALSE ends the enumeration at the first match. When two dialogs bear the same title,
          // only one of them is found, so callers see to it that the earlier one is gone or
          // compare the handle.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A message box's words: its static texts, the icon's (empty) left out.
std::wstring MessageOf(HWND box) {
  std::wstring words;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        // The button captions belong to another window class and stay out. Several static texts
        // are joined in enumeration order with nothing between them.
        if (ClassOf(child) == L"Static") *reinterpret_cast<std::wstring*>(data) += TextOf(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&words));
  return words;
}

// Memory in the program's process for a message that carries a pointer.
class RemoteMemory {
 public:
  // VirtualAllocEx answers null on failure and the constructor does not report it, so At() has to
  // be tested before the first Write or Read. The process handle is only borrowed and must stay
  // open until the destructor has run.
  RemoteMemory(HANDLE process, std::size_t bytes)
      : process_(process), at_(::VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE)) {}
  ~RemoteMemory() {
    // MEM_RELEASE gives back the whole reservation and demands a size of 0; passing the real size
    // makes the call fail.
    if (at_ != nullptr) ::VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
  }
  // A copy would hold the same address, and the second destructor would free it again.
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;
  // The address has meaning only in the other process. Here it may be calculated with and passed
  // in messages, but reading through it would touch unrelated memory of the test.
  BYTE* At() const { return static_cast<BYTE*>(at_); }
  bool Write(std::size_t offset, const void* bytes, std::size_t size) {
    return ::WriteProcessMemory(process_, At() + offset, bytes, size, nullptr) != FALSE;
  }
  bool Read(std::size_t offset, void* bytes, std::size_t size) {
    return ::ReadProcessMemory(process_, At() + offset, bytes, size, nullptr) != FALSE;
  }

 private:
  HANDLE process_;
  void* at_;
};

std::wstring TabTitle(HANDLE process, HWND tabs, int index) {
  // One remote block holds both parts: the TCITEMW at offset 0 and, right behind it, room for 128
  // characters. The structure contains a pointer, so its layout agrees only when the test and the
  // program are built for the same pointer size.
  constexpr std::size_t kChars = 128;
  RemoteMemory memory(process, sizeof(TCITEMW) + kChars * sizeof(wchar_t));
  if (memory.At() == nullptr) return L"(no memory in the program)";
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  // The tab control follows this pointer inside the program, so it must be the remote address of
  // the text area and not the address of a local buffer.
  item.pszText = reinterpret_cast<wchar_t*>(memory.At() + sizeof(TCITEMW));
  item.cchTextMax = kChars;
  const wchar_t none = L'\0';
  memory.Write(0, &item, sizeof(item));
  // The text starts out empty. If the tab control does not answer, an empty title is read back and
  // the comparison in the caller reports it.
  memory.Write(sizeof(TCITEMW), &none, sizeof(none));
  ::SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(memory.At()));
  std::wstring title(kChars, L'\0');
  memory.Read(sizeof(TCITEMW), title.data(), kChars * sizeof(wchar_t));
  // All 128 characters were read, so the title is cut at its first null. Without this the string
  // would keep length 128 and equal no expected title.
  title.resize(std::wcslen(title.c_str()));
  return title;
}

// The sheet's window as the screen shows it, as a 24-bit BMP file.
void SaveScreenshot(HWND window, const std::string& path) {
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // The picture is taken from the screen and not from the window itself, so the redrawn content
  // needs time to get there. For the same reason, anything lying over the window appears in the
  // file.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  RECT area{};
  ::GetWindowRect(window, &area);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom row first, as a BMP file has it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  ::GdiFlush();
  // BMP rows are padded to a multiple of 4 bytes. A width of 501 pixels gives 1503 bytes, and
  // (1503 + 3) & ~3 makes 1504. The rows of the DIB section are laid out the same way, which lets
  // the pixels be written in one piece.
  const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) & ~3u);
  const DWORD pixels = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  // Stored low byte first, this gives the letters "BM" that open a BMP file.
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + pixels;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(BITMAPINFOHEADER));
  // The GdiFlush above matters here: GDI may batch the BitBlt, and the bits may be read directly
  // only once the batch has been carried out.
  out.write(static_cast<const char*>(bits), pixels);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  // A stream that could not be opened, or that failed in one of the writes, stays in its failed
  // state, so a single test covers all three.
  if (!out) Fail("screenshot " + path + " not written");
}

// Every sector its own bytes, so that a sector written in the wrong place shows.
std::vector<char> Pattern() {
  std::vector<char> bytes(kImageBytes);
  // The first byte of sector n is 7n modulo 256, as the term i adds a multiple of 512 there:
  // sector 0 starts with 0, sector 1 with 7, sector 2 with 14. Within a sector the bytes count
  // upwards. The sequence comes round again after 256 sectors.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i / 512 * 7 + i) & 0xFF);
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which the size and content checks then
  // report. Stream-buffer iterators take the raw bytes, whitespace included.
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the standard page must leave: the pattern with a 1.44M floppy written over its
// start by the core's own writer.
bool MakeExpected(const std::string& path) {
  // The start must be the very pattern the program's disk image gets. After the format, the two
  // files can then be compared as a whole, including the part behind the floppy.
  if (!WriteFile(path, Pattern())) return false;
  const quorvex::SectorDeviceRegistration name = quorvex::RegisterImageDevice("expected", path);
  quorvex::SectorDevice device = quorvex::OpenSectorDevice("expected");
  if (!device) return false;
  const int written = quorvex::WriteFloppy(device, 0, quorvex::FloppyType::Size1440K, "", quorvex::ReadLocalClock);
  // The device is closed before `written` is looked at, so it is closed also when the writer
  // failed. Only a clean close together with the answer 1 makes the expected image usable.
  return quorvex::CloseSectorDevice(device) == quorvex::SectorResult::Ok && written == 1;
}

// Pairs a control's dialog id with the text it must bear. The id is looked up with GetDlgItem on
// the page's window, so it has to be unique within its own page only.
struct Caption {
  int control;
  TextId text;
};

// What each tab shows in English once it has started, by its dialog template.
std::vector<Caption> CaptionsOf(int dialogTemplate) {
  switch (dialogTemplate) {
    case quorvex::kStandardPageTemplate:
      return {{quorvex::kStandardDiskLabel, TextId::SelectUsbDisk},
              {quorvex::kStandardTypeGroup, TextId::SelectFloppyType},
              {quorvex::kStandard720K, TextId::Floppy720K},
              {quorvex::kStandard1200K, TextId::Floppy1200K},
              {quorvex::kStandard1440K, TextId::Floppy1440K},
              {quorvex::kStandardBootable, TextId::DosBootableDisk},
              {quorvex::kStandardStart, TextId::BeginFormattingEllipsis},
              {quorvex::kStandardStatus, TextId::StatusHint}};
    case quorvex::kEnhancedPageTemplate: {
      std::vector<Caption> captions;
      // The page's own caption table is walked here, so a caption added to it is checked without a
      // change to this test. Only the controls whose text depends on the listed disk are left out.
      for (const auto& [control, text] : quorvex::kEnhancedCaptions) {
        // The scan of the listed disk retitles these two, and the status line tells.
        if (control == quorvex::kEnhancedFloppyGroup || control == quorvex::kEnhancedCountLabel ||
            control == quorvex::kEnhancedStatus) {
          continue;
        }
        captions.push_back({control, text});
      }
      return captions;
    }
    case quorvex::kUsbFormatPageTemplate:
      return {{quorvex::kUsbDiskLabel, TextId::SelectUsbDisk},
              {quorvex::kUsbOptionGroup, TextId::FormatOption},
              {quorvex::kUsbFatCountLabel, TextId::FatNumber},
              {quorvex::kUsbClusterLabel, TextId::UnitSize},
              {quorvex::kUsbVolumeLabelLabel, TextId::VolumeLable},
              {quorvex::kUsbRootLabel, TextId::StoredFileNumber},
              {quorvex::kUsbFillBox, TextId::DataAreaSetAs},
              {quorvex::kUsbStart, TextId::BeginFormattingEllipsis},
              {quorvex::kUsbStatus, TextId::StatusHint},
              {quorvex::kUsbBootable, TextId::DosBootableDisk}};
    case quorvex::kBlockFilesPageTemplate:
      return {{quorvex::kBlockFilesDiskLabel, TextId::SelectUsbDisk},
              {quorvex::kBlockFilesVolumeLabel, TextId::BlockFilesVolumeLabel},
              {quorvex::kBlockFilesShortNames, TextId::BlockFilesShortNamesOnly},
              {quorvex::kBlockFilesAdd, TextId::BlockFilesAdd},
              {quorvex::kBlockFilesSave, TextId::BlockFilesSave},
              {quorvex::kBlockFilesDelete, TextId::BlockFilesDelete},
              {quorvex::kBlockFilesMakeFolder, TextId::BlockFilesMakeFolder}};
    default:
      // A template without a case gets no caption checks and no failure. A new page in the sheet
      // therefore needs a case here before its texts are tested.
      return {};
  }
}

// Every visible control of `page` lies inside it: a sheet that measured the page in the
// wrong dialog units cuts its right and bottom edges off.
bool ControlsInside(HWND page) {
  struct Look {
    RECT area{};
    bool inside = true;
  } look;
  ::GetWindowRect(page, &look.area);
  ::EnumChildWindows(
      page,
      [](HWND child, LPARAM data) -> BOOL {
        auto& seen = *reinterpret_cast<Look*>(data);
        RECT control{};
        if (!::IsWindowVisible(child) || !::GetWindowRect(child, &control)) return TRUE;
        // Both rectangles are in screen coordinates, so they compare directly. The right and
        // bottom of a RECT lie just outside it, which is why a control ending exactly at the
        // page's edge still counts as inside. The left and top edges are not compared.
        if (control.right > seen.area.right || control.bottom > seen.area.bottom) seen.inside = false;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&look));
  return look.inside;
}

// Presses a message box's button once it is there; false when no such box came.
bool Answer(DWORD thread, TextId title, int button, std::wstring* words = nullptr) {
  HWND box = WaitFor([&] { return DialogTitled(thread, Widen(Text(title))); });
  if (box == nullptr) return false;
  // The words have to be read before the button is pressed, because the box and its static texts
  // are gone afterwards.
  if (words != nullptr) *words = MessageOf(box);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  // Waiting for the box to go away matters when the next one has the same title, as when blocks
  // are made: a following Answer could otherwise find the old box and press it again. False here
  // means the box stayed after its button.
  return WaitUntil([&] { return !::IsWindow(box) || !::IsWindowVisible(box); });
}

HWND ShowTab(HWND sheet, int index) {
  ::SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
  // `index` counts from 0 in the sheet's order. The property sheet creates a page's window when
  // the page is first shown, so the handle is asked for until it exists and is visible. Null after
  // the wait means the tab did not come up.
  return WaitFor([&]() -> HWND {
    HWND page = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    return page != nullptr && ::IsWindowVisible(page) ? page : nullptr;
  });
}

// Points into the loaded module and owns nothing, so it is valid only until FreeLibrary. A null
// `data` with size 0 stands for a resource that was not found.
struct ResourceBytes {
  const BYTE* data = nullptr;
  DWORD size = 0;
};

ResourceBytes FindBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
  HRSRC found = ::FindResourceW(module, name, type);
  if (found == nullptr) return {};
  return {static_cast<const BYTE*>(::LockResource(::LoadResource(module, found))), ::SizeofResource(module, found)};
}

// A template's size in dialog units, its caption, and its font.
void CheckTemplate(HMODULE module, int id, short cx, short cy, std::string_view caption) {
  const std::string name = "template " + std::to_string(id);
  const ResourceBytes bytes = FindBytes(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
  // A resource that is not there and one that cannot be parsed both end up as nullopt, so the one
  // test below handles the two cases and the fields are read only from a parsed template.
  const std::optional<quorvex::win32::DialogTemplate> dialog =
      bytes.data != nullptr ? quorvex::win32::ReadDialogTemplate(bytes.data, bytes.size) : std::nullopt;
  if (!dialog) {
    Fail(name + " is missing or cannot be read");
    return;
  }
  Expect(dialog->extended, name + " is a DIALOGEX");
  Expect(dialog->cx == cx && dialog->cy == cy, name + " measures " + std::to_string(dialog->cx) + " x " +
                                                   std::to_string(dialog->cy) + ", not " + std::to_string(cx) + " x " +
                                                   std::to_string(cy));
  // An empty expected caption means "do not check"; the help dialog's template is called that way.
  if (!caption.empty()) ExpectText(dialog->caption, caption, name + "'s caption");
  // A dialog template has font fields only when DS_SETFONT is set in its style, so the flag is
  // tested before the size and the face are given any weight.
  Expect((dialog->style & DS_SETFONT) != 0 && dialog->points == 10 && dialog->face == L"Arial",
         name + " uses " + Narrow(dialog->face) + " at " + std::to_string(dialog->points) + ", not Arial at 10");
}

// The font written over a template's own leaves every control as it was: the way the
// sheet's template gets the pages' font.
void CheckFontRewrite(HMODULE module, int id) {
  const ResourceBytes bytes = FindBytes(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
  if (bytes.data == nullptr) return;
  // The resource belongs to a module mapped for reading, so the font is changed in a copy.
  // `before` must be taken from it ahead of the first SetDialogFont.
  std::vector<BYTE> copy(bytes.data, bytes.data + bytes.size);
  const auto before = quorvex::win32::ReadDialogTemplate(copy.data(), copy.size());
  // The refusal comes first on purpose in the order of checks: "Arial Black" has 11 characters
  // against the 5 of "Arial" and would need more room. The shorter "MS" then fits, and the values
  // read back belong to that second call.
  Expect(!quorvex::win32::SetDialogFont(copy.data(), copy.size(), 9, L"Arial Black"),
         "a longer face is refused, the template cannot grow");
  Expect(quorvex::win32::SetDialogFont(copy.data(), copy.size(), 8, L"MS"),
         "template " + std::to_string(id) + " takes a font");
  const auto after = quorvex::win32::ReadDialogTemplate(copy.data(), copy.size());
  if (!before || !after) {
    Fail("template " + std::to_string(id) + " reads before and after its font changes");
    return;
  }
  Expect(after->points == 8 && after->face == L"MS", "the new font is read back");
  Expect(after->caption == before->caption && after->cx == before->cx && after->cy == before->cy,
         "the template's head is kept");
  // An empty list counts as a difference; otherwise a template whose controls were not read at all
  // would pass. The equal sizes tested here also keep the loop from indexing past the end of
  // `after->items`.
  bool same = after->items.size() == before->items.size() && !before->items.empty();
  for (std::size_t i = 0; same && i < before->items.size(); ++i) {
    const quorvex::win32::DialogItem& a = before->items[i];
    const quorvex::win32::DialogItem& b = after->items[i];
    same = a.id == b.id && a.style == b.style && a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy &&
           a.windowClass == b.windowClass && a.title == b.title;
  }
  Expect(same, "every control of template " + std::to_string(id) + " is kept when its font changes");
}

int CheckResources(const std::wstring& program) {
  // These flags map the file for its resources only. None of its code runs, so this mode works
  // without the elevated start that the program's manifest asks for.
  HMODULE module =
      ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    std::fprintf(stderr, "FAILED: %s cannot be read (error %lu)\n", Narrow(program).c_str(), ::GetLastError());
    return 1;
  }
  // The pages' templates carry the Chinese captions; the running pages set the English ones.
  CheckTemplate(module, quorvex::kHelpDialogTemplate, 234, 254, {});
  CheckTemplate(module, quorvex::kStandardPageTemplate, 227, 185,
                quorvex::TextIn(TextId::StandardPageTitle, quorvex::kChinese));
  CheckTemplate(module, quorvex::kEnhancedPageTemplate, 263, 302,
                quorvex::TextIn(TextId::EnhancedPageTitle, quorvex::kChinese));
  CheckTemplate(module, quorvex::kUsbFormatPageTemplate, 227, 243,
                quorvex::TextIn(TextId::UsbFormatPageTitle, quorvex::kChinese));
  CheckTemplate(module, quorvex::kBlockFilesPageTemplate, 263, 302,
                quorvex::TextIn(TextId::BlockFilesPageTitle, quorvex::kChinese));
  CheckFontRewrite(module, quorvex::kEnhancedPageTemplate);

  // Icon group 101: 16 and 32 pixels and the larger sizes current systems show (0 is 256).
  const ResourceBytes group = FindBytes(module, MAKEINTRESOURCEW(quorvex::kProgramIcon), MAKEINTRESOURCEW(14));
  std::vector<int> sizes;
  if (group.data != nullptr && group.size >= 6) {
    const WORD count = *reinterpret_cast<const WORD*>(group.data + 4);
    // The group starts with a 6-byte header whose count lies at offset 4, and each entry takes 14
    // bytes. An entry is read only if it ends inside the resource: the fourth needs 6 + 14 * 4 =
    // 62 bytes. A count larger than the data is thus cut short.
    for (WORD i = 0; i < count && 6u + 14u * (i + 1u) <= group.size; ++i) {
      const int width = group.data[6 + 14 * i];
      sizes.push_back(width == 0 ? 256 : width);
    }
  }
  for (int size : {16, 32, 48, 256}) {
    Expect(std::find(sizes.begin(), sizes.end(), size) != sizes.end(),
           "icon group 101 holds " + std::to_string(size) + " pixels");
  }

  const ResourceBytes manifest = FindBytes(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  // A manifest that is not found becomes an empty text, so each of the searches below reports its
  // own failure. They compare bytes, so the order of attributes and the spacing in the manifest
  // matter too.
  const std::string text(reinterpret_cast<const char*>(manifest.data), manifest.data != nullptr ? manifest.size : 0);
  for (const char* wanted :
       {"level=\"requireAdministrator\"", "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "PerMonitorV2", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    Expect(text.find(wanted) != std::string::npos, std::string("the manifest asks ") + wanted);
  }
  ::FreeLibrary(module);

  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  std::vector<BYTE> version(size);
  // The size is 0 when there is no version resource, and it is tested first so that nothing is
  // read into an empty buffer.
  if (size == 0 || !::GetFileVersionInfoW(program.c_str(), 0, size, version.data())) {
    Fail("the program has no version resource");
  } else {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (::VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
      // Each half packs two 16-bit numbers, the higher one first: 0x00010002 is 1 and 2,
      // 0x00030000 is 3 and 0, together 1.2.3.0.
      Expect(fixed->dwFileVersionMS == 0x00010002 && fixed->dwFileVersionLS == 0x00030000, "file version 1.2.3.0");
      Expect(fixed->dwProductVersionMS == 0x00010002 && fixed->dwProductVersionLS == 0x00030000,
             "product version 1.2.3.0");
    } else {
      Fail("the version resource has no fixed part");
    }
    for (const auto& [key, wanted] :
         {std::pair{L"FileDescription", L"1.23"}, std::pair{L"InternalName", L"Quorvex.exe"},
          std::pair{L"OriginalFilename", L"Quorvex.exe"}, std::pair{L"ProductName", L"Quorvex.exe"}}) {
      wchar_t* value = nullptr;
      UINT chars = 0;
      // The strings are looked up in the table for US English (0409) and the Unicode code page
      // (04B0). A resource built with another language or code page would fail here even with the
      // right strings.
      const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
      const bool found =
          ::VerQueryValueW(version.data(), path.c_str(), reinterpret_cast<void**>(&value), &chars) && value != nullptr;
      Expect(found && std::wstring(value) == wanted, "the version's " + Narrow(key) + " is " + Narrow(wanted));
    }
  }
  std::printf("%s: %d failure(s)\n", failures == 0 ? "passed" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--resources") return CheckResources(argv[2]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorvex-sheet-smoke-test QUORVEX_EXE WORK_FOLDER [SCREENSHOT_FOLDER]\n");
    // 2 tells a wrong call apart from failed checks, which end with 1.
    return 2;
  }
  // Sets the language of this process only. The expected captions come from Text(), so the flag
  // must be set before the first of them is asked for. The resource mode has returned by then and
  // names its language in each call.
  quorvex::SetLanguageFlag(quorvex::kEnglish);
  const std::wstring program = argv[1];
  const std::wstring work = argv[2];
  const std::string shots = argc > 3 ? Narrow(argv[3]) + "\\" : std::string();
  ::CreateDirectoryW(work.c_str(), nullptr);
  const std::string disk = Narrow(work) + "\\disk.img";
  const std::string expected = Narrow(work) + "\\expected.img";
  // Both files have to be complete before the program starts, since it opens the disk image named
  // on its command line.
  if (!WriteFile(disk, Pattern()) || !MakeExpected(expected)) {
    std::fprintf(stderr, "FAILED: the images could not be made in %s\n", Narrow(work).c_str());
    return 1;
  }

  // CreateProcessW may write into its command line, so it needs this modifiable string rather than
  // a literal. The quotation marks keep paths with spaces together as one argument.
  std::wstring command = L"\"" + program + L"\" --image \"" + Widen(disk) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // The program's manifest requires an administrator, so this call fails with error 740 when the
  // test itself does not run elevated.
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    std::fprintf(stderr, "FAILED: %s does not start (error %lu)\n", Narrow(program).c_str(), ::GetLastError());
    return 1;
  }
  // Every later search for a dialog goes through this thread, so the test relies on the program
  // showing its windows from its main thread.
  const DWORD thread = started.dwThreadId;
  ::WaitForInputIdle(started.hProcess, 30000);

  // The sheet, its caption and its tabs in their order.
  HWND sheet = WaitFor([&] { return DialogTitled(thread, Widen(Text(TextId::SheetCaption))); });
  Expect(sheet != nullptr, "the sheet appears with its caption");
  // Without a sheet, all the steps with the windows are left out. The wait at the end then runs
  // into its limit and terminates the program, so no process is left behind.
  if (sheet != nullptr) {
    HWND tabs = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    const auto count = static_cast<std::size_t>(::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    Expect(count == quorvex::kSheetPages.size(),
           "the sheet has " + std::to_string(quorvex::kSheetPages.size()) + " tabs, not " + std::to_string(count));
    // The loop stops at the smaller of the two counts: a missing tab is reported once above and is
    // not asked for its title.
    for (std::size_t i = 0; i < quorvex::kSheetPages.size() && i < count; ++i) {
      const quorvex::SheetPage& page = quorvex::kSheetPages[i];
      ExpectText(TabTitle(started.hProcess, tabs, static_cast<int>(i)), Text(page.title),
                 "tab " + std::to_string(i + 1) + "'s title");
      HWND shown = ShowTab(sheet, static_cast<int>(i));
      if (shown == nullptr) {
        Fail("tab " + std::to_string(i + 1) + " shows no page");
        continue;
      }
      for (const Caption& caption : CaptionsOf(page.dialogTemplate)) {
        HWND control = ::GetDlgItem(shown, caption.control);
        if (control == nullptr) {
          Fail("page " + std::to_string(page.dialogTemplate) + " has no control " + std::to_string(caption.control));
          continue;
        }
        ExpectText(TextOf(control), Text(caption.text),
                   "page " + std::to_string(page.dialogTemplate) + ", control " + std::to_string(caption.control));
      }
      if (page.dialogTemplate == quorvex::kEnhancedPageTemplate) {
        // A text beyond ASCII (a full-width colon) reaches the window as UTF-16 from the
        // table's UTF-8.
        const std::wstring status = TextOf(::GetDlgItem(shown, quorvex::kEnhancedStatus));
        // The host numbers images from 100, clear of the machine's own disks.
        Expect(status.rfind(L"Hint\uFF1APlease first start Disk100 ", 0) == 0,
               "the enhanced page asks for the block service: \"" + Narrow(status) + "\"");
      }
      Expect(ControlsInside(shown), "the sheet shows the whole of page " + std::to_string(page.dialogTemplate));
      if (!shots.empty()) SaveScreenshot(sheet, shots + "win32-page-" + std::to_string(page.dialogTemplate) + ".bmp");

      // Help opens this page's help dialog; Esc's command closes it.
      ::PostMessageW(::GetDlgItem(sheet, IDHELP), BM_CLICK, 0, 0);
      HWND help = WaitFor([&] { return DialogTitled(thread, Widen(Text(page.helpTitle))); });
      if (help == nullptr) {
        Fail("Help on tab " + std::to_string(i + 1) + " opens no help dialog");
        continue;
      }
      ExpectText(TextOf(::GetDlgItem(help, quorvex::kHelpTextControl)), Text(page.helpText),
                 "the help text of tab " + std::to_string(i + 1));
      if (!shots.empty() && i == 0) SaveScreenshot(help, shots + "win32-help.bmp");
      ::PostMessageW(help, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      // The help dialog is modal to the sheet, so it must be gone before the next tab is shown and
      // its own Help button clicked.
      Expect(WaitUntil([&] { return !::IsWindow(help); }),
             "the help dialog of tab " + std::to_string(i + 1) + " closes");
    }

    // A volume interface arriving refreshes the standard page's list and selects its saved
    // entry again; a notification of another kind changes nothing.
    if (HWND page = ShowTab(sheet, 0)) {
      HWND list = ::GetDlgItem(page, quorvex::kStandardDiskList);
      // The same message is sent twice and differs only in the device type. The selection is
      // cleared each time beforehand, so index 0 afterwards can only come from the page's refresh,
      // and LB_ERR means that nothing was selected.
      for (const DWORD kind : {DWORD{DBT_DEVTYP_VOLUME}, DWORD{DBT_DEVTYP_DEVICEINTERFACE}}) {
        DEV_BROADCAST_DEVICEINTERFACE_W broadcast{};
        broadcast.dbcc_size = sizeof(broadcast);
        broadcast.dbcc_devicetype = kind;
        ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        // The system carries the broadcast it points at into the program's process.
        ::SendMessageW(page, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&broadcast));
        const LRESULT selected = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (kind == DBT_DEVTYP_DEVICEINTERFACE) {
          Expect(selected == 0, "a volume's arrival selects the saved disk again");
        } else {
          Expect(selected == LB_ERR, "a notification that names no device interface is let be");
        }
      }
    }

    // A whole format through the standard page's controls: the disk chosen in its list,
    // 1.44M, Start, the question answered, the report read.
    HWND standard = ShowTab(sheet, 0);
    if (standard != nullptr) {
      // LB_SETCURSEL changes the selection without telling the parent. The test therefore sends
      // LBN_SELCHANGE itself; without it the page would not learn that a disk was chosen and Start
      // would keep its first caption.
      HWND list = ::GetDlgItem(standard, quorvex::kStandardDiskList);
      Expect(::SendMessageW(list, LB_GETCOUNT, 0, 0) == 1, "the standard page lists the image");
      ::SendMessageW(list, LB_SETCURSEL, 0, 0);
      ::SendMessageW(standard, WM_COMMAND, MAKEWPARAM(quorvex::kStandardDiskList, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
      HWND start = ::GetDlgItem(standard, quorvex::kStandardStart);
      Expect(Narrow(TextOf(start)).rfind("Ready to format ", 0) == 0, "choosing the disk names it on Start");
      ::SendMessageW(::GetDlgItem(standard, quorvex::kStandard1440K), BM_CLICK, 0, 0);
      ExpectText(TextOf(::GetDlgItem(standard, quorvex::kStandardStatus)), Text(TextId::SetAs1440K),
                 "the 1.44M button's status line");
      ::PostMessageW(start, BM_CLICK, 0, 0);
      std::wstring question;
      Expect(Answer(thread, TextId::VarnisHintTitle, IDOK, &question), "Start asks before it formats");
      ExpectText(question, Text(TextId::StandardConfirm), "the question before the format");
      std::wstring report;
      Expect(Answer(thread, TextId::FormatUsbDiskTitle, IDOK, &report), "the format reports its end");
      Expect(Narrow(report).find("disk is completed.") != std::string::npos,
             "the format reports success, not \"" + Narrow(report) + "\"");
      // The image is read only after the report has been answered, when the format has ended.
      // Reading it earlier could catch it half written.
      const std::vector<char> formatted = ReadFile(disk);
      const std::vector<char> wanted = ReadFile(expected);
      Expect(formatted.size() == kImageBytes, "the image keeps its size");
      Expect(formatted == wanted, "the image holds the 1.44M floppy the writer makes, and after sector " +
                                      std::to_string(kFloppySectors - 1) + " its old bytes");
    }

    // A whole format on the USB-disk-format page: the disk chosen, a label typed, Start, the
    // question answered, the report read; the boot sector holds what was asked.
    HWND usb = ShowTab(sheet, 2);
    if (usb != nullptr) {
      HWND list = ::GetDlgItem(usb, quorvex::kUsbDiskList);
      ::SendMessageW(list, LB_SETCURSEL, 0, 0);
      ::SendMessageW(usb, WM_COMMAND, MAKEWPARAM(quorvex::kUsbDiskList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
      HWND start = ::GetDlgItem(usb, quorvex::kUsbStart);
      Expect(Narrow(TextOf(start)).rfind("Begin formatting ", 0) == 0, "choosing the disk names it on Start");
      const std::wstring label = L"QUORVEX";
      ::SendMessageW(::GetDlgItem(usb, quorvex::kUsbVolumeLabelField), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(label.c_str()));
      ::PostMessageW(start, BM_CLICK, 0, 0);
      std::wstring question;
      Expect(Answer(thread, TextId::VarnisHintTitle, IDOK, &question), "Start on the USB-disk-format page asks first");
      ExpectText(question, Text(TextId::UsbConfirm), "the USB-disk-format page's question");
      std::wstring report;
      Expect(Answer(thread, TextId::FormatUsbDiskTitle, IDOK, &report), "the USB-disk format reports its end");
      ExpectText(report, Text(TextId::UsbCompleted), "the USB-disk format's report");
      const std::vector<char> volume = ReadFile(disk);
      // An offset past the end reads as 0, so a file that came out too short leads to failed
      // checks instead of an access outside the vector.
      const auto byte = [&](std::size_t at) {
        return at < volume.size() ? static_cast<unsigned char>(volume[at]) : 0u;
      };
      Expect(byte(510) == 0x55 && byte(511) == 0xAA, "the volume's boot sector is signed");
      // The number of root entries is a 16-bit value at offset 17, low byte first: 0x00 and 0x01
      // make 0x0100, which is 256.
      Expect(byte(17) == 0x00 && byte(18) == 0x01, "the volume has the 256 root entries the page proposes");
      Expect(byte(39) == 0x68 && byte(40) == 0x06 && byte(41) == 0x73 && byte(42) == 0x84,
             "the volume's serial number");
      Expect(volume.size() > 62 && std::string(volume.data() + 54, 8) == "FAT16   ", "a 4 MiB disk is formatted FAT16");
      // The label is the root directory's first entry, after the reserved sector and the FATs.
      const std::size_t root = (byte(14) + 256u * byte(15) + byte(16) * (byte(22) + 256u * byte(23))) * 512u;
      // Byte 11 of a directory entry holds its attributes, and 0x08 marks a volume label. The name
      // field is 11 bytes long, but only the 7 typed characters are compared.
      Expect(volume.size() > root + 12 && std::string(volume.data() + root, 7) == "QUORVEX" && byte(root + 11) == 0x08,
             "the volume carries the typed label");
    }

    // The block-files tab lists the new volume: its free space is told.
    if (HWND files = ShowTab(sheet, 3)) {
      // This needs the volume that the USB-disk format has just made, so the step belongs after
      // that one and before the blocks overwrite the disk. The text is polled because it need not
      // be there when the tab first shows.
      Expect(WaitUntil([&] {
               return Narrow(TextOf(::GetDlgItem(files, quorvex::kBlockFilesFreeSpace))).find(" free of ") !=
                      std::string::npos;
             }),
             "the block-files tab tells the formatted volume's free space");
    }

    // The enhanced page: the block service switched on for the image, two 1.44M blocks
    // made, each with its default identifier.
    HWND enhanced = ShowTab(sheet, 1);
    if (enhanced != nullptr) {
      HWND service = ::GetDlgItem(enhanced, quorvex::kEnhancedServiceBox);
      ::PostMessageW(service, BM_CLICK, 0, 0);
      // Hides the outer `started` with the process handles until this block ends, so those handles
      // cannot be reached by that name in here.
      std::wstring started;
      Expect(Answer(thread, TextId::VarnisHintTitle, IDOK, &started), "switching the block service on reports");
      Expect(Narrow(started).find("is started") != std::string::npos,
             "the block service starts: \"" + Narrow(started) + "\"");
      Expect(WaitUntil([&] { return ::SendMessageW(service, BM_GETCHECK, 0, 0) == BST_CHECKED; }),
             "the service box is checked");
      const std::wstring two = L"2";
      ::SendMessageW(::GetDlgItem(enhanced, quorvex::kEnhancedCountField), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(two.c_str()));
      ::PostMessageW(::GetDlgItem(enhanced, quorvex::kEnhancedMake), BM_CLICK, 0, 0);
      // The question and the later report bear the same title. They are told apart only by their
      // order, so both calls have to be made, and the first must have seen its box go.
      Expect(Answer(thread, TextId::VarnisHintCapitalTitle, IDOK), "making blocks asks first");
      std::wstring made;
      Expect(Answer(thread, TextId::VarnisHintCapitalTitle, IDOK, &made), "making blocks reports its end");
      ExpectText(made, Text(TextId::BlockFormatSuccess), "the make job's report");
      if (!shots.empty()) SaveScreenshot(sheet, shots + "win32-page-131-blocks.bmp");
      HWND blockList = ::GetDlgItem(enhanced, quorvex::kEnhancedBlockList);
      Expect(::SendMessageW(blockList, CB_GETCOUNT, 0, 0) == 2, "the block list holds the two blocks");
      const std::vector<char> blocks = ReadFile(disk);
      // Block 1 begins 3072 sectors in; its root directory after the boot sector and two
      // 9-sector FATs opens with the label entry.
      const std::size_t root = (3072 + 19) * 512;
      Expect(blocks.size() > root + 12 && std::string(blocks.data() + root, 6) == "FLPPY1" && blocks[root + 11] == 0x08,
             "block 1 is labelled FLPPY1");
    }

    // OK: the enhanced page asks to switch the service off first; Yes shows a fresh sheet,
    // whose OK (the enhanced page never shown in it) ends the program.
    ::PostMessageW(::GetDlgItem(sheet, IDOK), BM_CLICK, 0, 0);
    std::wstring question;
    Expect(Answer(thread, TextId::VarnisHintTitle, IDYES, &question), "closing with the service on asks");
    ExpectText(question, Text(TextId::EnhancedExitQuestion), "the question at closing");
    HWND again = WaitFor([&]() -> HWND {
      HWND found = DialogTitled(thread, Widen(Text(TextId::SheetCaption)));
      // While the old sheet is still closing, the search can find it under the same caption. Its
      // handle is then turned into null, which keeps WaitFor asking until a different window
      // appears.
      return found != sheet ? found : nullptr;
    });
    Expect(again != nullptr, "Yes shows the sheet again");
    if (again != nullptr) {
      Expect(::SendMessageW(again, PSM_GETCURRENTPAGEHWND, 0, 0) != 0, "the fresh sheet shows its first tab");
      ::PostMessageW(::GetDlgItem(again, IDOK), BM_CLICK, 0, 0);
    }
  }
  DWORD status = STILL_ACTIVE;
  // The exit code is judged only if the program ended by itself. After the time limit it is
  // terminated with 3, and that code is not compared, so a hanging program counts as one failure
  // here and not two.
  if (::WaitForSingleObject(started.hProcess, 30000) != WAIT_OBJECT_0) {
    Fail("the program did not end after OK");
    ::TerminateProcess(started.hProcess, 3);
  } else {
    ::GetExitCodeProcess(started.hProcess, &status);
    Expect(status == 0, "the program ends with 0, not " + std::to_string(status));
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  std::printf("%s: %d failure(s)\n", failures == 0 ? "passed" : "FAILED", failures);
  // The exit codes agree with the resource mode: 0 when nothing failed, 1 otherwise.
  return failures == 0 ? 0 : 1;
}

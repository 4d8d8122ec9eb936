/*
 * Drives the block-files page by sending messages to its dialog controls and by running the modal
 * dialogs that ask for host files, a target folder or a new folder's name. UTF-8 text is widened
 * on the way to the controls, and paths and names are narrowed again on the way back. Apart from
 * the references it is built with, the view keeps no state: the lists, selection and progress live
 * in the controls. The constructor has to run first, because ShowFiles fills columns and
 * ShowProgress uses a range that are both set up there. Rows are exchanged with the page's logic
 * as indexes into the lists last shown.
 */
#include "gui/win32/win32_block_files_view.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "app/texts.h"
#include "disk/disk_text.h"
#include "gui/win32/win32_text.h"

namespace quorvex::win32 {
namespace {

// The progress bar runs from 0 to this value, so 64-bit byte counts are scaled to it and never
// sent to the control themselves.
constexpr int kProgressSteps = 1000;

std::wstring Caption(TextId text) { return Widen(Text(text)); }

// LVCOLUMNW takes a writable text pointer, hence the local string; the list view copies the title
// during the message, so the string may go when the function returns.
void AddColumn(HWND list, int index, TextId title, int width, int format) {
  std::wstring text = Caption(title);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  column.fmt = format;
  column.cx = width;
  column.pszText = text.data();
  column.iSubItem = index;
  ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

// Sets the text of a row that already exists. The message creates no item, so ShowFiles inserts
// the row with column 0 before it calls this for columns 1 to 3.
void SetCell(HWND list, int row, int column, const std::string& utf8) {
  std::wstring text = Widen(utf8);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text.data();
  ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// The folder-name dialog: the typed name, trimmed, on OK.
struct FolderNameAnswer {
  std::wstring name;
};

// The caller's FolderNameAnswer arrives in lParam at WM_INITDIALOG and is parked in the window's
// user data, where the OK branch picks it up. Cancel ends the dialog without touching the answer.
// Returning FALSE leaves a message to the dialog manager's own handling.
INT_PTR CALLBACK FolderNameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      ::SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
      ::SetWindowTextW(dialog, Caption(TextId::BlockFilesMakeFolder).c_str());
      ::SetDlgItemTextW(dialog, kFolderNamePrompt, Caption(TextId::BlockFilesFolderPrompt).c_str());
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        auto* answer = reinterpret_cast<FolderNameAnswer*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
        // Room for 259 characters and the terminator; longer input is cut off there.
        wchar_t typed[260] = {};
        ::GetDlgItemTextW(dialog, kFolderNameField, typed, 260);
        answer->name = typed;
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// Strips spaces and tabs from the end first, then from the start. For "  New dir " the result is
// "New dir", with the inner space kept; text made only of blanks is already empty after the loop
// and comes back empty.
std::wstring Trimmed(std::wstring text) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  return std::wstring(first, text.end());
}

}  // namespace

Win32BlockFilesView::Win32BlockFilesView(Win32PageView& view, HINSTANCE instance) : view_(view), instance_(instance) {
  const HWND page = view_.Page();
  ::SetDlgItemTextW(page, kBlockFilesDiskLabel, Caption(TextId::SelectUsbDisk).c_str());
  ::SetDlgItemTextW(page, kBlockFilesVolumeLabel, Caption(TextId::BlockFilesVolumeLabel).c_str());
  ::SetDlgItemTextW(page, kBlockFilesShortNames, Caption(TextId::BlockFilesShortNamesOnly).c_str());
  ::SetDlgItemTextW(page, kBlockFilesAdd, Caption(TextId::BlockFilesAdd).c_str());
  ::SetDlgItemTextW(page, kBlockFilesSave, Caption(TextId::BlockFilesSave).c_str());
  ::SetDlgItemTextW(page, kBlockFilesDelete, Caption(TextId::BlockFilesDelete).c_str());
  ::SetDlgItemTextW(page, kBlockFilesMakeFolder, Caption(TextId::BlockFilesMakeFolder).c_str());
  ::SetDlgItemTextW(page, kBlockFilesStatus, Caption(TextId::StatusHint).c_str());

  HWND files = view_.Control(kBlockFilesList);
  ::SendMessageW(files, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  RECT area{};
  ::GetClientRect(files, &area);
  // Width for a vertical scroll bar is set aside first, so that the columns still fit once the
  // list is long enough to need one. The shares add up to 100: with 500 pixels left they are 180,
  // 100, 80 and 140. Integer division rounds down, so the sum cannot exceed the width.
  const int width = area.right - area.left - ::GetSystemMetrics(SM_CXVSCROLL);
  AddColumn(files, 0, TextId::BlockFilesColumnName, width * 36 / 100, LVCFMT_LEFT);
  AddColumn(files, 1, TextId::BlockFilesColumnShortName, width * 20 / 100, LVCFMT_LEFT);
  AddColumn(files, 2, TextId::BlockFilesColumnSize, width * 16 / 100, LVCFMT_RIGHT);
  AddColumn(files, 3, TextId::BlockFilesColumnDate, width * 28 / 100, LVCFMT_LEFT);
  ::SendMessageW(view_.Control(kBlockFilesProgress), PBM_SETRANGE32, 0, kProgressSteps);
  ::DragAcceptFiles(page, TRUE);
}

// Replaces the combo box's whole content and then its selection; the order matters because the
// reset drops the selection too. A `selected` of -1 leaves nothing chosen. CB_SETCURSEL sends the
// page no CBN_SELCHANGE, so filling a list does not look like a choice by the user.
void Win32BlockFilesView::Fill(int control, const std::vector<std::string>& entries, int selected) {
  HWND combo = view_.Control(control);
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& entry : entries) {
    const std::wstring text = Widen(entry);
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void Win32BlockFilesView::ShowDisks(const std::vector<std::string>& entries, int selected) {
  Fill(kBlockFilesDiskList, entries, selected);
}

void Win32BlockFilesView::ShowVolumes(const std::vector<std::string>& entries, int selected) {
  Fill(kBlockFilesVolumeList, entries, selected);
}

// Rebuilds the list from scratch, with redrawing switched off so that it does not flicker row by
// row. Switching it on again does not repaint what changed meanwhile, which is why the list is
// invalidated at the end.
void Win32BlockFilesView::ShowFiles(std::string_view /*folder*/, const std::vector<FileRow>& rows) {
  HWND files = view_.Control(kBlockFilesList);
  ::SendMessageW(files, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(files, LVM_DELETEALLITEMS, 0, 0);
  int index = 0;
  for (const FileRow& row : rows) {
    // Names come from the disk: shown escaped, as every disk text is.
    const std::string name =
        row.folder && row.name != ".." ? EscapeDiskText(row.name) + "\\" : EscapeDiskText(row.name);
    // A folder is marked by a trailing backslash, so DOCS shows as "DOCS\", while the parent entry
    // ".." stays bare. The mark exists only in the displayed text, not in the row itself.
    std::wstring text = Widen(name);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = text.data();
    ::SendMessageW(files, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    SetCell(files, index, 1, EscapeDiskText(row.shortName));
    // Folders get an empty size cell rather than a figure.
    SetCell(files, index, 2, row.folder ? std::string() : SizeText(row.size));
    SetCell(files, index, 3, row.date);
    ++index;
  }
  ::SendMessageW(files, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(files, nullptr, TRUE);
}

// Each search starts after the row passed in, so -1 begins at the top and the previous hit
// continues from there. The result is in ascending order, and is empty when nothing is selected,
// as the first search then returns -1.
std::vector<int> Win32BlockFilesView::SelectedFiles() {
  HWND files = view_.Control(kBlockFilesList);
  std::vector<int> rows;
  for (LRESULT row = ::SendMessageW(files, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); row >= 0;
       row = ::SendMessageW(files, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED)) {
    rows.push_back(static_cast<int>(row));
  }
  return rows;
}

void Win32BlockFilesView::SetFreeSpace(std::string_view text) {
  ::SetDlgItemTextW(view_.Page(), kBlockFilesFreeSpace, Widen(text).c_str());
}

bool Win32BlockFilesView::ShortNamesOnly() { return view_.IsChecked(kBlockFilesShortNames); }

void Win32BlockFilesView::SetStatus(std::string_view text) {
  ::SetDlgItemTextW(view_.Page(), kBlockFilesStatus, WidenLines(text).c_str());
}

// Switches the inputs as one group. The status line, free space and progress bar are not in it, so
// they can go on reporting while the inputs are off.
void Win32BlockFilesView::SetActionsEnabled(bool enabled) {
  for (int control : {kBlockFilesDiskList, kBlockFilesVolumeList, kBlockFilesList, kBlockFilesShortNames,
                      kBlockFilesAdd, kBlockFilesSave, kBlockFilesDelete, kBlockFilesMakeFolder}) {
    view_.SetEnabled(control, enabled);
  }
}

void Win32BlockFilesView::ShowProgress(std::uint64_t done, std::uint64_t total) {
  HWND progress = view_.Control(kBlockFilesProgress);
  // Capping `done` at `total` keeps the step within the range, and a zero total gives step 0
  // instead of a division by zero. For example, 3 of 8 gives 3 * 1000 / 8 = 375.
  const std::uint64_t step = total == 0 ? 0 : std::min(done, total) * kProgressSteps / total;
  ::SendMessageW(progress, PBM_SETPOS, static_cast<WPARAM>(step), 0);
  ::ShowWindow(progress, SW_SHOWNA);
}

void Win32BlockFilesView::HideProgress() { ::ShowWindow(view_.Control(kBlockFilesProgress), SW_HIDE); }

std::vector<std::string> Win32BlockFilesView::ChooseFilesToAdd() {
  // One buffer takes the folder and all chosen names together. If they do not fit, the call fails
  // and the result is empty, just as after a cancel. The zero fill also means that no file name is
  // suggested at the start.
  std::wstring buffer(32768, L'\0');
  const std::wstring title = Caption(TextId::BlockFilesAdd);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = view_.Page();
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrTitle = title.c_str();
  dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameW(&dialog)) return {};
  // One file: its whole path. Several: the folder, then each name, each ended by a zero.
  std::vector<std::wstring> parts;
  // An empty part marks the end of the list. For C:\Tmp, a.txt and b.txt there are three parts,
  // which the loop below joins into C:\Tmp\a.txt and C:\Tmp\b.txt.
  for (const wchar_t* part = buffer.c_str(); *part != L'\0'; part += std::wcslen(part) + 1) parts.emplace_back(part);
  std::vector<std::string> paths;
  if (parts.size() == 1) {
    paths.push_back(Narrow(parts.front()));
  } else {
    for (std::size_t i = 1; i < parts.size(); ++i) paths.push_back(Narrow(parts.front() + L"\\" + parts[i]));
  }
  return paths;
}

std::optional<std::string> Win32BlockFilesView::ChooseSaveFolder() {
  const std::wstring title = Caption(TextId::BlockFilesSave);
  BROWSEINFOW browse{};
  browse.hwndOwner = view_.Page();
  browse.lpszTitle = title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
  if (chosen == nullptr) return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  // The item list belongs to the caller, so it is freed before the result is tested, which covers
  // both ways out.
  const BOOL got = ::SHGetPathFromIDListW(chosen, path);
  ::CoTaskMemFree(chosen);
  if (!got) return std::nullopt;
  return Narrow(path);
}

// The dialog is modal, so the local answer outlives every use the procedure makes of it. An OK
// with nothing but blanks returns an empty string, not nullopt; only a cancel or a dialog that
// failed to open gives nullopt.
std::optional<std::string> Win32BlockFilesView::AskFolderName() {
  FolderNameAnswer answer;
  const INT_PTR result = ::DialogBoxParamW(instance_, MAKEINTRESOURCEW(kFolderNameDialog), view_.Page(), FolderNameProc,
                                           reinterpret_cast<LPARAM>(&answer));
  if (result != IDOK) return std::nullopt;
  return Narrow(Trimmed(answer.name));
}

// The index 0xFFFFFFFF asks for the number of files. The handle must not be used after this
// returns, since DragFinish releases it.
std::vector<std::string> Win32BlockFilesView::DroppedFiles(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The length leaves out the terminator, so the buffer is one character longer for the copy and
    // is then cut back.
    const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    ::DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(length);
    paths.push_back(Narrow(path));
  }
  ::DragFinish(drop);
  return paths;
}

}  // namespace quorvex::win32

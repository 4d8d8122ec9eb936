// The block-files page on its Win32 dialog (template 132): disk and volume lists, the file
// list (a report list view that takes files dropped from Explorer), the action buttons, the
// copy's progress bar, and the common dialogs that choose host files and folders.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include "app/block_files_page.h"
#include "gui/win32/win32_page_view.h"

namespace quorvex::win32 {

// The folder-name dialog's template and controls.
inline constexpr int kFolderNameDialog = 133;
inline constexpr int kFolderNamePrompt = 1121;
inline constexpr int kFolderNameField = 1122;

class Win32BlockFilesView final : public BlockFilesView {
 public:
  // `view` is the page's common view and outlives this one.
  Win32BlockFilesView(Win32PageView& view, HINSTANCE instance);

  void ShowDisks(const std::vector<std::string>& entries, int selected) override;
  void ShowVolumes(const std::vector<std::string>& entries, int selected) override;
  void ShowFiles(std::string_view folder, const std::vector<FileRow>& rows) override;
  std::vector<int> SelectedFiles() override;
  void SetFreeSpace(std::string_view text) override;
  bool ShortNamesOnly() override;
  void SetStatus(std::string_view text) override;
  void SetActionsEnabled(bool enabled) override;
  void ShowProgress(std::uint64_t done, std::uint64_t total) override;
  void HideProgress() override;
  std::vector<std::string> ChooseFilesToAdd() override;
  std::optional<std::string> ChooseSaveFolder() override;
  std::optional<std::string> AskFolderName() override;
  void RegisterDeviceNotifications() override { view_.RegisterDeviceNotifications(); }
  void UnregisterDeviceNotifications() override { view_.UnregisterDeviceNotifications(); }
  MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                            MessageButtons buttons) override {
    return view_.ShowMessage(text, title, icon, buttons);
  }
  void PostToPage(std::function<void()> call) override { view_.PostToPage(std::move(call)); }

  // The paths of files dropped on the page (WM_DROPFILES); the drop is finished here.
  static std::vector<std::string> DroppedFiles(HDROP drop);

 private:
  void Fill(int control, const std::vector<std::string>& entries, int selected);

  Win32PageView& view_;
  HINSTANCE instance_;
};

}  // namespace quorvex::win32

// The block-files page on Qt widgets: disk and volume lists, the file list that takes
// files dropped from the file manager, the action buttons and the copy's progress bar.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/block_files_page.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/hosted_page.h"
#include "gui/qt/qt_page_view.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvex::gui {

// A file list that accepts local files dropped on it.
class FileDropList final : public QTreeWidget {
  Q_OBJECT

 public:
  explicit FileDropList(QWidget* parent);

 signals:
  void filesDropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The page's controls. Lives as a child of the page's content widget and goes with it.
class QtBlockFilesView final : public QObject, public BlockFilesView {
  Q_OBJECT

 public:
  QtBlockFilesView(QWidget* content, QtPageView& view);

  // The page the controls report to; set once it is made.
  void SetPage(BlockFilesPage* page) { page_ = page; }

  // The file dialogs and the folder-name question; tests answer them in their place.
  std::function<QStringList()> chooseFiles;
  std::function<std::optional<QString>()> chooseFolder;
  std::function<std::optional<QString>()> askFolderName;

  void ShowDisks(const std::vector<std::string>& entries, int selected) override;
  void ShowVolumes(const std::vector<std::string>& entries, int selected) override;
  void ShowVolumeFilter(bool shown) override;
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

 private slots:
  void DiskActivated(int index);
  void VolumeActivated(int index);
  void FilterEdited(const QString& text);
  void RowActivated(QTreeWidgetItem* item);
  void AddClicked();
  void SaveClicked();
  void DeleteClicked();
  void MakeFolderClicked();
  void Dropped(const QStringList& paths);

 private:
  QtPageView& view_;
  BlockFilesPage* page_ = nullptr;
  QWidget* content_;
  QComboBox* disks_;
  QComboBox* volumes_;
  QLabel* filterLabel_;
  QLineEdit* filter_;
  FileDropList* files_;
  QLabel* free_;
  QCheckBox* shortNames_;
  QPushButton* add_;
  QPushButton* save_;
  QPushButton* delete_;
  QPushButton* makeFolder_;
  QProgressBar* progress_;
  QLabel* status_;
};

// Builds the page's controls inside `tab` and its logic over `host`'s disks.
std::unique_ptr<HostedPage> MakeBlockFilesPage(QWidget* tab, GuiHost& host);

}  // namespace quorvex::gui

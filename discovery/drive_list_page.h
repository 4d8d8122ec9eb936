// What the pages that format a whole disk share: their drive table and list, the saved
// selection, device notifications, and the restart of a served disk when shown.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "app/page_view.h"
#include "discovery/disk_source.h"
#include "discovery/drive_list.h"
#include "discovery/drive_record.h"

namespace quorvex {

class DriveListPage : public SheetPageLogic {
 public:
  // Restarts a disk's volume by its drive name.
  using VolumeRestart = std::function<void(std::string_view driveName)>;

  // Selects the saved entry, then restarts that disk when the block service serves it.
  void Shown() override;
  void Hidden() override;
  void Activated() override;
  void Deactivated() override;
  // Lets go of device notifications, unless a job runs.
  bool Cancel() override;

  // An arrival or complete removal refills the list and keeps the saved selection on it.
  void DeviceChanged(DeviceChange change);

  int SavedSelection() const { return savedSelection_; }
  const DriveTable& Table() const { return table_; }

 protected:
  // The referenced objects outlive the page.
  DriveListPage(PageView& view, DiskSource& source, DrivePage page, int listControl, VolumeRestart restart);
  ~DriveListPage() override;

  DriveListView& List();
  std::size_t Count() const;
  void SelectSaved();
  void RememberSelection();
  void Refresh();
  void RegisterForDevices();

  PageView& view_;
  DiskSource& source_;
  DriveTable table_{};
  int savedSelection_ = 0;

 private:
  DrivePage page_;
  int listControl_;
  VolumeRestart restart_;
  bool registered_ = false;
};

}  // namespace quorvex

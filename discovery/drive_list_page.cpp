/*
 * Keeps a page's drive table and on-screen list in step and carries the selection across page
 * switches. Leaving the page stores the list's selection; showing or activating it puts that back.
 * A device change rebuilds the table before the stored index is bounded by the new count.
 * Notifications end in Cancel or, if still registered, in the destructor.
 */
#include "discovery/drive_list_page.h"

#include <utility>

namespace quorvex {

DriveListPage::DriveListPage(PageView& view, DiskSource& source, DrivePage page, int listControl,
                             VolumeRestart restart)
    : view_(view), source_(source), page_(page), listControl_(listControl), restart_(std::move(restart)) {}

DriveListPage::~DriveListPage() {
  if (registered_) view_.UnregisterDeviceNotifications();
}

DriveListView& DriveListPage::List() { return view_.DriveList(listControl_); }

std::size_t DriveListPage::Count() const { return CountRecordsInUse(table_); }

void DriveListPage::SelectSaved() { List().SelectEntry(savedSelection_); }

void DriveListPage::RememberSelection() {
  const int selected = List().SelectedEntry();
  // No selection (negative) is stored as entry 0.
  savedSelection_ = selected < 0 ? 0 : selected;
}

void DriveListPage::Refresh() { RefreshDriveList(page_, List(), table_, source_, savedSelection_); }

void DriveListPage::RegisterForDevices() {
  view_.RegisterDeviceNotifications();
  registered_ = true;
}

void DriveListPage::Shown() {
  SelectSaved();
  if (savedSelection_ < 0 || static_cast<std::size_t>(savedSelection_) >= Count()) return;
  const DriveRecord& record = table_[static_cast<std::size_t>(savedSelection_)];
  if (record.filterPresent != 0 && restart_) restart_(TextOf(record.driveName));
}

void DriveListPage::Hidden() { RememberSelection(); }

void DriveListPage::Activated() { SelectSaved(); }

void DriveListPage::Deactivated() { RememberSelection(); }

bool DriveListPage::Cancel() {
  if (JobRunning()) return false;
  if (registered_) view_.UnregisterDeviceNotifications();
  // Cleared so that the destructor does not unregister a second time.
  registered_ = false;
  return true;
}

void DriveListPage::DeviceChanged(DeviceChange change) {
  if (change == DeviceChange::Other) return;
  Refresh();
  const int count = static_cast<int>(Count());
  // With 2 records left, a saved 2 becomes 1; an empty table gives -1, which Shown tests before
  // indexing.
  if (savedSelection_ >= count) savedSelection_ = count - 1;
  SelectSaved();
}

}  // namespace quorvex

// The drive lists at the top of each page: one entry text per drive record, and the
// refresh that rebuilds a list, apart from any widget.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/disk_source.h"
#include "discovery/drive_record.h"

namespace quorvex {

enum class DrivePage { Enhanced, Standard, UsbFormat };

// The longest entry each page's list takes, prefix included; longer entries are cut here.
inline constexpr std::size_t kEnhancedLongestEntry = 299;
inline constexpr std::size_t kStandardLongestEntry = 149;
inline constexpr std::size_t kUsbFormatLongestEntry = 149;
std::size_t LongestEntryOf(DrivePage page);

// The entry as the page's list shows it: number, product, size in the first form that
// applies (unknown, bytes, KB, MB, GB), sector size and volume summary; on the enhanced
// page "+ " in front when the filter serves the disk, else "! ".
std::string DriveEntryText(const DriveRecord& record, DrivePage page);

// The list widget as the refresh uses it. Index i is record i: lists do not sort.
class DriveListView {
 public:
  virtual ~DriveListView() = default;
  virtual void ClearEntries() = 0;
  virtual void AddEntry(std::string_view text) = 0;
  // An index past the last entry leaves nothing selected.
  virtual void SelectEntry(int index) = 0;
  // -1 when nothing is selected.
  virtual int SelectedEntry() = 0;
  virtual void FocusList() = 0;
  // The enhanced page's service check box.
  virtual void SetServiceChecked(bool checked) = 0;
};

// Empties the list, enumerates into `table`, adds one entry per record in use and
// selects `savedSelection` in the page's order of focus and selection. On the enhanced
// page the service box ends checked only when the selected disk is served by the filter.
void RefreshDriveList(DrivePage page, DriveListView& list, DriveTable& table, DiskSource& source,
                      int savedSelection);

// A list held in memory that behaves as a list box does: the command line and tests.
class StoredDriveList : public DriveListView {
 public:
  void ClearEntries() override;
  void AddEntry(std::string_view text) override;
  void SelectEntry(int index) override;
  int SelectedEntry() override { return selection_; }
  void FocusList() override { focused_ = true; }
  void SetServiceChecked(bool checked) override { serviceChecked_ = checked; }

  const std::vector<std::string>& Entries() const { return entries_; }
  bool Focused() const { return focused_; }
  bool ServiceChecked() const { return serviceChecked_; }

 private:
  std::vector<std::string> entries_;
  int selection_ = -1;
  bool focused_ = false;
  bool serviceChecked_ = false;
};

}  // namespace quorvex

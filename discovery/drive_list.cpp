/*
 * Turns drive records into entry texts and rebuilds a page's list from them. RefreshDriveList
 * empties the view, enumerates the source into the table, then adds one DriveEntryText per record
 * in use. DriveEntryText puts the enhanced page's prefix before the size form BodyText picks and
 * cuts the whole to the page's limit. StoredDriveList holds such a list in memory, without a
 * widget.
 */
#include "discovery/drive_list.h"

#include <cstdarg>
#include <cstdio>

#include "discovery/enumeration.h"
#include "disk/disk_text.h"

namespace quorvex {
namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats twice: the first pass measures, the second writes. The measuring pass uses up its
// argument list, hence the copy. A failed measurement gives an empty string.
std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string BodyText(const DriveRecord& record, DrivePage page) {
  const unsigned disk = record.diskNumber;
  // The disk's own words for itself are data: escaped before a list or a terminal shows them.
  const std::string product = EscapeDiskText(TextOf(record.productName));
  const std::string summary(TextOf(record.volumeSummary));
  const std::uint32_t sectors = record.sectorCount;
  const std::uint32_t sectorSize = record.bytesPerSector;

  // Each page returns from here, which also keeps a zero sector size out of the division below.
  if (sectorSize == 0 || sectors == 0) {
    // No usable size: the value shown is the size there is, 0 bytes.
    const double unknown = static_cast<double>(sectors) * sectorSize;
    switch (page) {
      case DrivePage::Enhanced:
        return Format("%u.%s(%fB\\%uB): %s", disk, product.c_str(), unknown, sectorSize, summary.c_str());
      case DrivePage::Standard:
        return Format("%u.%s(%fB,%s)", disk, product.c_str(), unknown, summary.c_str());
      case DrivePage::UsbFormat:
        return Format("%u.%s(%fB\\%uB):%s", disk, product.c_str(), unknown, sectorSize, summary.c_str());
    }
  }

  // The thresholds compare in single precision: f is 1,024 bytes counted in sectors.
  const float f = static_cast<float>(1024.0 / sectorSize);
  const float n = static_cast<float>(sectors);
  // Exactly 1,024 bytes (2 sectors of 512) reads 1024B on the UsbFormat page and 1.0KB on the
  // others.
  const bool bytesForm = page == DrivePage::UsbFormat ? n <= f : n < f;
  // The enhanced page stays in KB up to 2 MB, the others up to 1 MB: 2880 sectors of 512 bytes
  // read 1440.0KB there and 1.4MB elsewhere.
  const float kilobyteLimit = f * (page == DrivePage::Enhanced ? 2048.0f : 1024.0f);
  if (bytesForm) {
    const unsigned long long bytes = static_cast<unsigned long long>(sectors) * sectorSize;
    return Format("%u.%s(%lluB\\%uB):%s", disk, product.c_str(), bytes, sectorSize, summary.c_str());
  }
  if (n < kilobyteLimit) {
    return Format("%u.%s( %.1fKB\\%uB): %s", disk, product.c_str(), static_cast<double>(n / f), sectorSize,
                  summary.c_str());
  }
  if (n < f * 1048576.0f) {
    return Format("%u.%s(%.1fMB\\%uB): %s", disk, product.c_str(), static_cast<double>(n / (f * 1024.0f)),
                  sectorSize, summary.c_str());
  }
  return Format("%u.%s(%.1fGB\\%uB): %s", disk, product.c_str(), static_cast<double>(n / (f * 1048576.0f)),
                sectorSize, summary.c_str());
}

}  // namespace

std::size_t LongestEntryOf(DrivePage page) {
  switch (page) {
    case DrivePage::Enhanced:
      return kEnhancedLongestEntry;
    case DrivePage::Standard:
      return kStandardLongestEntry;
    case DrivePage::UsbFormat:
      break;
  }
  return kUsbFormatLongestEntry;
}

std::string DriveEntryText(const DriveRecord& record, DrivePage page) {
  std::string entry;
  if (page == DrivePage::Enhanced) entry = record.filterPresent != 0 ? "+ " : "! ";
  entry += BodyText(record, page);
  // The prefix counts towards the limit, so an enhanced body keeps at most 297 of the 299 bytes.
  if (entry.size() > LongestEntryOf(page)) entry.resize(LongestEntryOf(page));
  return entry;
}

void RefreshDriveList(DrivePage page, DriveListView& list, DriveTable& table, DiskSource& source,
                      int savedSelection) {
  list.ClearEntries();
  EnumerateRemovableDisks(table, source);
  const std::size_t count = CountRecordsInUse(table);
  for (std::size_t i = 0; i < count; ++i) list.AddEntry(DriveEntryText(table[i], page));

  switch (page) {
    case DrivePage::Enhanced: {
      list.FocusList();
      list.SelectEntry(savedSelection);
      // Read back rather than taken from savedSelection, which may lie past the new list's end;
      // the bounds check then keeps -1 from indexing the table.
      const int selected = list.SelectedEntry();
      const bool served = selected >= 0 && static_cast<std::size_t>(selected) < count &&
                          table[static_cast<std::size_t>(selected)].filterPresent != 0;
      list.SetServiceChecked(served);
      break;
    }
    case DrivePage::Standard:
      list.SelectEntry(savedSelection);
      list.FocusList();
      break;
    case DrivePage::UsbFormat:
      list.FocusList();
      list.SelectEntry(savedSelection);
      break;
  }
}

void StoredDriveList::ClearEntries() {
  entries_.clear();
  selection_ = -1;
}

void StoredDriveList::AddEntry(std::string_view text) { entries_.emplace_back(text); }

void StoredDriveList::SelectEntry(int index) {
  // The sign is tested before the cast, which would turn -1 into a huge index. With two entries, 0
  // and 1 select and 2 clears the selection.
  selection_ = index >= 0 && static_cast<std::size_t>(index) < entries_.size() ? index : -1;
}

}  // namespace quorvex

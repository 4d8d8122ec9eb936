#include "files/fat_volume.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "app/texts.h"
#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/fat_fields.h"
#include "disk/volume_probe.h"

namespace quorvex {

TextId FilesErrorTextId(FilesError error) {
  switch (error) {
    case FilesError::NotFatVolume: return TextId::FilesNotFatVolume;
    case FilesError::BeyondWindow: return TextId::FilesBeyondWindow;
    case FilesError::ReadFailed: return TextId::FilesReadFailed;
    case FilesError::WriteFailed: return TextId::FilesWriteFailed;
    case FilesError::NotFound: return TextId::FilesNotFound;
    case FilesError::NotADirectory: return TextId::FilesNotADirectory;
    case FilesError::IsADirectory: return TextId::FilesIsADirectory;
    case FilesError::AlreadyExists: return TextId::FilesAlreadyExists;
    case FilesError::InvalidName: return TextId::FilesInvalidName;
    case FilesError::VolumeFull: return TextId::FilesVolumeFull;
    case FilesError::RootDirectoryFull: return TextId::FilesRootDirectoryFull;
    case FilesError::DirectoryFull: return TextId::FilesDirectoryFull;
    case FilesError::DirectoryNotEmpty: return TextId::FilesDirectoryNotEmpty;
    case FilesError::Protected: return TextId::FilesProtected;
    case FilesError::FileTooLarge: return TextId::FilesFileTooLarge;
    case FilesError::DamagedChain: return TextId::FilesDamagedChain;
    case FilesError::NoShortName: return TextId::FilesNoShortName;
  }
  return TextId::FilesReadFailed;
}

std::string FilesErrorTextIn(FilesError error, int language) {
  const std::string text(TextIn(FilesErrorTextId(error), language));
  // What the change left, after why: the text holds one %s for the why.
  const auto followedBy = [&](TextId left) {
    std::string said(TextIn(left, language));
    said.replace(said.find("%s"), 2, text);
    return said;
  };
  switch (error) {
    case FilesError::AlreadyExists:
    case FilesError::InvalidName:
    case FilesError::VolumeFull:
    case FilesError::RootDirectoryFull:
    case FilesError::DirectoryFull:
    case FilesError::DamagedChain:
    case FilesError::NoShortName:
      return followedBy(TextId::FilesNothingWritten);
    case FilesError::WriteFailed:
      return followedBy(TextId::FilesLeftAsTheyWere);
    default:
      return text;
  }
}

std::string FilesErrorText(FilesError error) { return FilesErrorTextIn(error, LanguageFlag()); }

std::string FilesFailureReason(FilesError error, int language) {
  std::string text(TextIn(FilesErrorTextId(error), language));
  // "The volume ..." -> "the volume ...", but "FAT ..." stays.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;

constexpr std::uint32_t kTransferSectors = 50;  // the most one WriteSectors call takes
constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kLastLongEntry = 0x40;
constexpr std::size_t kLongNameUnits = 13;
constexpr std::size_t kMaxLongName = 255;  // UTF-16 units
constexpr std::uint8_t kNtLowerBase = 0x08;
constexpr std::uint8_t kNtLowerExt = 0x10;
// Where the 13 UTF-16 units of a long-name entry lie.
constexpr std::array<std::size_t, kLongNameUnits> kLongNameOffsets{1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// UTF-8 to UTF-16; nothing for malformed UTF-8.
std::optional<std::u16string> ToUtf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1Fu;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0Fu;
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07u;
      length = 4;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3Fu);
    }
    constexpr std::array<std::uint32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

// UTF-16 from a disk to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

// Characters a long name may hold: not the control characters nor "*/:<>?\|.
bool IsLongNameUnit(char16_t unit) {
  if (unit < 0x20) return false;
  return std::u16string_view(u"\"*/:<>?\\|").find(unit) == std::u16string_view::npos;
}

// Characters an 8.3 name may hold, besides letters and digits.
bool IsShortNameSymbol(char c) { return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos; }

// The name checked as a long name: UTF-16, 1 to 255 units, not "." or "..", not ending
// in a blank or a dot (other systems drop those, so the names would not round-trip).
std::optional<std::u16string> CheckedLongName(std::string_view name) {
  std::optional<std::u16string> units = ToUtf16(name);
  if (!units || units->empty() || units->size() > kMaxLongName) return std::nullopt;
  if (!std::all_of(units->begin(), units->end(), IsLongNameUnit)) return std::nullopt;
  if (units->back() == u' ' || units->back() == u'.') return std::nullopt;
  return units;
}

std::string ShownShortName(const std::array<std::uint8_t, 11>& raw, std::uint8_t ntCase = 0) {
  std::string base(raw.begin(), raw.begin() + 8);
  std::string extension(raw.begin() + 8, raw.end());
  if (!base.empty() && static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(kDeletedMark);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  auto lower = [](std::string& part) {
    for (char& c : part) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  };
  if ((ntCase & kNtLowerBase) != 0) lower(base);
  if ((ntCase & kNtLowerExt) != 0) lower(extension);
  return extension.empty() ? base : base + "." + extension;
}

// The basis of an 8.3 name: base and extension, and whether characters were lost on the way.
struct Basis {
  std::string base;
  std::string extension;
  bool lossy = false;  // replaced or dropped characters, or cut base or extension
};

std::optional<Basis> MakeBasis(std::u16string_view name) {
  Basis basis;
  const std::size_t lastDot = name.rfind(u'.');
  const bool hasExtension = lastDot != std::u16string_view::npos && lastDot != 0;
  const std::u16string_view basePart = hasExtension ? name.substr(0, lastDot) : name;
  const std::u16string_view extensionPart = hasExtension ? name.substr(lastDot + 1) : std::u16string_view{};
  auto convert = [&basis](std::u16string_view part, std::string& into, std::size_t limit) {
    for (const char16_t unit : part) {
      if (unit == u' ' || unit == u'.') {
        basis.lossy = true;  // dropped, as the machines reading 8.3 names expect
        continue;
      }
      char c = '_';
      if (unit < 0x80) {
        const char ascii = UpperAscii(static_cast<char>(unit));
        if ((ascii >= 'A' && ascii <= 'Z') || (ascii >= '0' && ascii <= '9') || IsShortNameSymbol(ascii)) {
          c = ascii;
        } else {
          basis.lossy = true;
        }
      } else {
        basis.lossy = true;
      }
      if (into.size() == limit) {
        basis.lossy = true;
        continue;
      }
      into.push_back(c);
    }
  };
  convert(basePart, basis.base, 8);
  convert(extensionPart, basis.extension, 3);
  if (basis.base.empty()) return std::nullopt;
  return basis;
}

std::array<std::uint8_t, 11> RawShortName(const std::string& base, const std::string& extension) {
  std::array<std::uint8_t, 11> raw;
  raw.fill(' ');
  std::copy(base.begin(), base.end(), raw.begin());
  std::copy(extension.begin(), extension.end(), raw.begin() + 8);
  if (raw[0] == kDeletedMark) raw[0] = 0x05;
  return raw;
}

std::uint8_t ShortNameChecksum(std::span<const std::uint8_t> raw) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
  return sum;
}

LocalTime StampTime(std::uint16_t date, std::uint16_t time) {
  return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// FAT gives a directory at most 65,536 entries (2 MiB); a longer chain is damaged.
constexpr std::size_t kMaxDirectoryEntries = 65536;
// Numbered short names run from ~1 to ~999999.
constexpr std::uint32_t kMaxTail = 999999;

// The number n when `shown` is the name the numbered tail ~n gives `basis` (letter case
// aside, as MakeName builds them: the base cut to leave room for the tail), else 0.
std::uint32_t TailNumber(const Basis& basis, std::string_view shown) {
  std::string_view rest = shown;
  if (!basis.extension.empty()) {
    const std::size_t suffix = basis.extension.size() + 1;
    if (rest.size() <= suffix || rest[rest.size() - suffix] != '.' ||
        !SameName(rest.substr(rest.size() - suffix + 1), basis.extension)) {
      return 0;
    }
    rest.remove_suffix(suffix);
  }
  const std::size_t tilde = rest.rfind('~');
  if (tilde == std::string_view::npos) return 0;
  const std::string_view digits = rest.substr(tilde + 1);
  if (digits.empty() || digits.size() > 6 || digits[0] == '0') return 0;
  std::uint32_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  const std::size_t kept = std::min(basis.base.size(), 8 - (digits.size() + 1));
  if (tilde != kept || !SameName(rest.substr(0, kept), std::string_view(basis.base).substr(0, kept))) return 0;
  return number;
}

// One used entry of a directory: its slots (long-name entries first) and what it says.
struct Slot {
  std::size_t first = 0;  // index of the first slot (the first long-name entry, if any)
  std::size_t index = 0;  // index of the short entry
  std::uint32_t cluster = 0;
  bool hasLongName = false;
  std::array<std::uint8_t, kDirEntrySize> bytes{};  // the short entry as stored
  FileEntry entry;
};

// Where a directory's entries lie. They are read as they are walked, a cluster at a time,
// and never held whole: a damaged chain may claim the whole volume.
struct Directory {
  std::uint32_t firstCluster = 0;       // 0 for the root
  std::vector<std::uint32_t> clusters;  // a subdirectory's chain, at most FAT's limit long
  std::size_t slotCount = 0;
};

// One planned sector write, with what the sector held, to put back on failure.
struct SectorChange {
  std::uint32_t sector = 0;  // volume-relative
  Sector before{};
  Sector after{};
};

// Changes to some entries of one directory, sector by sector with what each sector held;
// the clusters the directory grows by start zeroed.
struct DirectoryEdit {
  std::map<std::size_t, SectorChange> sectors;  // by the sector's place in the directory
  std::vector<std::uint32_t> newClusters;
  std::vector<std::uint8_t> grown;  // the new clusters' bytes
};

// The used entries of a directory from its entries in order: long-name entries gathered
// until the short entry they belong to.
class SlotParser {
 public:
  // Takes the entry at `index` (not the end mark); answers the used entry it completes.
  std::optional<Slot> Feed(std::size_t index, std::span<const std::uint8_t> entry) {
    if (entry[0] == kDeletedMark) {
      expected_ = 0;
      longName_.clear();
      return std::nullopt;
    }
    if ((entry[kDirAttr] & 0x3F) == kAttrLongName) {
      const int sequence = entry[0] & 0x1F;
      if ((entry[0] & kLastLongEntry) != 0) {
        longFirst_ = index;
        expected_ = sequence;
        checksum_ = entry[13];
        longName_.assign(std::size_t(sequence) * kLongNameUnits, u'\0');
      }
      // Out of order, or of another name: the long name is dropped.
      if (sequence == 0 || sequence != expected_ || entry[13] != checksum_) {
        expected_ = 0;
        longName_.clear();
        return std::nullopt;
      }
      for (std::size_t k = 0; k < kLongNameUnits; ++k) {
        longName_[(std::size_t(sequence) - 1) * kLongNameUnits + k] =
            static_cast<char16_t>(GetLe16(entry, kLongNameOffsets[k]));
      }
      --expected_;
      return std::nullopt;
    }
    Slot slot;
    slot.index = index;
    slot.first = index;
    std::copy_n(entry.begin(), kDirEntrySize, slot.bytes.begin());
    std::array<std::uint8_t, 11> raw;
    std::copy_n(entry.begin(), 11, raw.begin());
    slot.entry.attributes = entry[kDirAttr];
    slot.entry.shortName = ShownShortName(raw);
    slot.entry.name = ShownShortName(raw, entry[kDirNtCase]);
    slot.entry.size = GetLe32(entry, kDirFileSize);
    slot.entry.modified = StampTime(GetLe16(entry, kDirWrtDate), GetLe16(entry, kDirWrtTime));
    slot.cluster = GetLe16(entry, kDirFstClusLo);
    // Long-name entries count only when they are complete, directly precede the short
    // entry, and carry its checksum.
    if (expected_ == 0 && !longName_.empty() && checksum_ == ShortNameChecksum(raw) && longFirst_ < index) {
      const std::size_t end = longName_.find(u'\0');
      slot.entry.name = ToUtf8(std::u16string_view(longName_).substr(0, end));
      slot.first = longFirst_;
      slot.hasLongName = true;
    }
    longName_.clear();
    expected_ = 0;
    return slot;
  }

 private:
  std::u16string longName_;
  std::size_t longFirst_ = 0;
  int expected_ = 0;  // the sequence number the next long-name entry must carry
  std::uint8_t checksum_ = 0;
};

}  // namespace

struct FatVolume::State {
  SectorDevice* device = nullptr;
  std::uint32_t start = 0;
  Clock clock;
  VolumeFacts facts;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatSectors = 0;
  std::uint32_t rootFirst = 0;
  std::uint32_t rootSectors = 0;
  std::uint32_t dataFirst = 0;
  std::uint32_t lastCluster = 0;  // highest cluster number in use on this volume
  std::vector<std::uint8_t> fat;  // the first FAT copy, as last read

  std::uint32_t ClusterBytes() const { return facts.sectorsPerCluster * kSectorSize; }
  std::size_t EntriesPerCluster() const { return ClusterBytes() / kDirEntrySize; }
  std::uint32_t ClusterSector(std::uint32_t cluster) const {
    return dataFirst + (cluster - 2) * facts.sectorsPerCluster;
  }
  std::uint32_t EndOfChain() const { return facts.kind == FatKind::Fat12 ? 0xFFF : 0xFFFF; }
  bool IsEnd(std::uint32_t value) const { return value >= (facts.kind == FatKind::Fat12 ? 0xFF8u : 0xFFF8u); }

  static std::uint32_t Entry(const std::vector<std::uint8_t>& table, FatKind kind, std::uint32_t cluster) {
    if (kind == FatKind::Fat16) return GetLe16(table, std::size_t{cluster} * 2);
    const std::size_t offset = cluster + cluster / 2;
    const std::uint16_t pair = GetLe16(table, offset);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFFu;
  }
  static void SetEntry(std::vector<std::uint8_t>& table, FatKind kind, std::uint32_t cluster, std::uint32_t value) {
    if (kind == FatKind::Fat16) {
      PutLe16(table, std::size_t{cluster} * 2, static_cast<std::uint16_t>(value));
      return;
    }
    const std::size_t offset = cluster + cluster / 2;
    std::uint16_t pair = GetLe16(table, offset);
    pair = (cluster & 1) != 0 ? static_cast<std::uint16_t>((pair & 0x000F) | (value << 4))
                              : static_cast<std::uint16_t>((pair & 0xF000) | (value & 0x0FFF));
    PutLe16(table, offset, pair);
  }
  std::uint32_t Entry(std::uint32_t cluster) const { return Entry(fat, facts.kind, cluster); }

  bool Read(std::uint32_t sector, std::uint32_t count, std::span<std::uint8_t> into) {
    for (std::uint32_t done = 0; done < count; done += kTransferSectors) {
      const std::uint32_t chunk = std::min(kTransferSectors, count - done);
      if (ReadSectors(*device, chunk, start + sector + done, into.subspan(std::size_t{done} * kSectorSize)) != SectorResult::Ok) {
        return false;
      }
    }
    return true;
  }
  bool Write(std::uint32_t sector, std::uint32_t count, std::span<const std::uint8_t> data) {
    for (std::uint32_t done = 0; done < count; done += kTransferSectors) {
      const std::uint32_t chunk = std::min(kTransferSectors, count - done);
      if (WriteSectors(*device, chunk, start + sector + done, data.subspan(std::size_t{done} * kSectorSize)) != SectorResult::Ok) {
        return false;
      }
    }
    return true;
  }

  // The FAT is read afresh for every job, so a job never acts on what an earlier failed
  // one left in memory.
  bool LoadFat() {
    fat.assign(std::size_t{fatSectors} * kSectorSize, 0);
    return Read(reservedSectors, fatSectors, fat);
  }

  // The clusters of a chain from `first`, checked: every link in range, no free or bad
  // cluster inside, no loop, and no more than `most` clusters.
  FilesResult<std::vector<std::uint32_t>> Chain(std::uint32_t first, std::size_t most = SIZE_MAX) const {
    std::vector<std::uint32_t> clusters;
    std::uint32_t cluster = first;
    while (true) {
      if (cluster < 2 || cluster > lastCluster) return FilesError::DamagedChain;
      if (clusters.size() > lastCluster) return FilesError::DamagedChain;  // a loop
      if (clusters.size() == most) return FilesError::DamagedChain;
      clusters.push_back(cluster);
      const std::uint32_t next = Entry(cluster);
      if (IsEnd(next)) break;
      cluster = next;
    }
    return clusters;
  }

  // A directory by its first cluster (0: the root), its chain checked and no longer than
  // FAT lets a directory be.
  FilesResult<Directory> OpenAt(std::uint32_t firstCluster) const {
    Directory directory;
    directory.firstCluster = firstCluster;
    if (firstCluster == 0) {
      directory.slotCount = std::size_t{rootSectors} * kSectorSize / kDirEntrySize;
      return directory;
    }
    FilesResult<std::vector<std::uint32_t>> chain = Chain(firstCluster, kMaxDirectoryEntries / EntriesPerCluster());
    if (!chain) return chain.Error();
    directory.clusters = std::move(chain).Value();
    directory.slotCount = directory.clusters.size() * EntriesPerCluster();
    return directory;
  }

  // The volume sector at place `ordinal` (counted in sectors) of a directory.
  std::uint32_t DirectorySector(const Directory& directory, std::size_t ordinal) const {
    if (directory.firstCluster == 0) return rootFirst + static_cast<std::uint32_t>(ordinal);
    return ClusterSector(directory.clusters[ordinal / facts.sectorsPerCluster]) +
           static_cast<std::uint32_t>(ordinal % facts.sectorsPerCluster);
  }

  // What a walk shows its visitor: each entry before the end mark, with the used entry it
  // completes when it is a short entry. The visitor answers false to stop the walk.
  using Visitor = std::function<bool(std::size_t index, std::span<const std::uint8_t> entry, const Slot* slot)>;

  // Walks a directory up to its end mark (the first entry whose name starts with 0), one
  // cluster (of the root, as many sectors) read at a time into one buffer. Answers the end
  // mark's index, the slot count when there is none, or the entry the visitor stopped at.
  FilesResult<std::size_t> Walk(const Directory& directory, const Visitor& visit) {
    const std::size_t sectors = directory.slotCount * kDirEntrySize / kSectorSize;
    std::vector<std::uint8_t> buffer(ClusterBytes());
    SlotParser parser;
    for (std::size_t ordinal = 0; ordinal < sectors; ordinal += facts.sectorsPerCluster) {
      const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(facts.sectorsPerCluster, sectors - ordinal));
      if (!Read(DirectorySector(directory, ordinal), count, buffer)) return FilesError::ReadFailed;
      const std::size_t first = ordinal * kSectorSize / kDirEntrySize;
      for (std::size_t k = 0; k < std::size_t{count} * kSectorSize / kDirEntrySize; ++k) {
        const std::span<const std::uint8_t> entry =
            std::span<const std::uint8_t>(buffer).subspan(k * kDirEntrySize, kDirEntrySize);
        if (entry[0] == 0x00) return first + k;
        const std::optional<Slot> slot = parser.Feed(first + k, entry);
        if (!visit(first + k, entry, slot ? &*slot : nullptr)) return first + k;
      }
    }
    return directory.slotCount;
  }

  static bool IsLabel(const Slot& slot) { return (slot.entry.attributes & kAttrVolumeId) != 0; }
  static bool IsDotEntry(const Slot& slot) { return slot.entry.shortName == "." || slot.entry.shortName == ".."; }

  // The used entry `name` names in `directory` (its long or short name, ASCII case aside);
  // the walk stops there.
  FilesResult<std::optional<Slot>> FindSlot(const Directory& directory, std::string_view name) {
    std::optional<Slot> found;
    const FilesResult<std::size_t> walked = Walk(directory, [&](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
      if (slot == nullptr || IsLabel(*slot) || IsDotEntry(*slot)) return true;
      if (SameName(slot->entry.name, name) || SameName(slot->entry.shortName, name)) found = *slot;
      return !found;
    });
    if (!walked) return walked.Error();
    return found;
  }

  // The directory at `path`, each step checked.
  FilesResult<Directory> OpenDirectory(std::string_view path) {
    FilesResult<Directory> directory = OpenAt(0);
    for (const std::string_view part : SplitPath(path)) {
      if (!directory) return directory;
      if (part == "." || part == "..") return FilesError::InvalidName;
      const FilesResult<std::optional<Slot>> slot = FindSlot(directory.Value(), part);
      if (!slot) return slot.Error();
      if (!slot.Value()) return FilesError::NotFound;
      if (!slot.Value()->entry.IsDirectory()) return FilesError::NotADirectory;
      if (slot.Value()->cluster == 0) return FilesError::DamagedChain;
      directory = OpenAt(slot.Value()->cluster);
    }
    return directory;
  }

  // Every chain of every entry that holds one (files, directories, and entries with the
  // label bit, which some readers take for files or directories), checked, and no cluster
  // owned twice: a job that frees or takes clusters on a cross-linked volume would damage
  // another file.
  FilesStatus CheckChains() {
    std::vector<bool> owned(std::size_t{lastCluster} + 1, false);
    std::vector<std::uint32_t> pending{0};
    while (!pending.empty()) {
      const std::uint32_t first = pending.back();
      pending.pop_back();
      const FilesResult<Directory> directory = OpenAt(first);
      if (!directory) return directory.Error();
      FilesStatus status = Done{};
      const FilesResult<std::size_t> walked =
          Walk(directory.Value(), [&](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
            if (slot == nullptr || IsDotEntry(*slot) || slot->cluster == 0) return true;
            const FilesResult<std::vector<std::uint32_t>> chain = Chain(slot->cluster);
            if (!chain) {
              status = chain.Error();
              return false;
            }
            for (const std::uint32_t cluster : chain.Value()) {
              if (owned[cluster]) {
                status = FilesError::DamagedChain;
                return false;
              }
              owned[cluster] = true;
            }
            if (slot->entry.IsDirectory()) pending.push_back(slot->cluster);
            return true;
          });
      if (!walked) return walked.Error();
      if (!status) return status;
    }
    return Done{};
  }

  // Free clusters, first fit from cluster 2.
  std::optional<std::vector<std::uint32_t>> FreeClusters(std::uint32_t count) const {
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t cluster = 2; cluster <= lastCluster && clusters.size() < count; ++cluster) {
      if (Entry(cluster) == 0) clusters.push_back(cluster);
    }
    if (clusters.size() < count) return std::nullopt;
    return clusters;
  }

  void Link(std::vector<std::uint8_t>& table, std::span<const std::uint32_t> clusters) const {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      SetEntry(table, facts.kind, clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : EndOfChain());
    }
  }

  // The FAT sectors `changed` differs from `before` in, for every copy, copy by copy.
  void PlanFat(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& changed,
               std::vector<SectorChange>& plan) const {
    for (std::uint32_t copy = 0; copy < facts.fatCount; ++copy) {
      for (std::uint32_t s = 0; s < fatSectors; ++s) {
        const std::size_t offset = std::size_t{s} * kSectorSize;
        if (std::equal(before.begin() + offset, before.begin() + offset + kSectorSize, changed.begin() + offset)) {
          continue;
        }
        SectorChange change;
        change.sector = reservedSectors + copy * fatSectors + s;
        std::copy_n(before.begin() + offset, kSectorSize, change.before.begin());
        std::copy_n(changed.begin() + offset, kSectorSize, change.after.begin());
        plan.push_back(change);
      }
    }
  }

  // The 32 bytes of entry `index` as the edit leaves them, its sector read on first use.
  // Valid while the edit lives.
  FilesResult<std::span<std::uint8_t>> EditEntry(const Directory& directory, DirectoryEdit& edit, std::size_t index) {
    if (index >= directory.slotCount) {
      return std::span(edit.grown).subspan((index - directory.slotCount) * kDirEntrySize, kDirEntrySize);
    }
    const std::size_t ordinal = index * kDirEntrySize / kSectorSize;
    const auto [at, added] = edit.sectors.try_emplace(ordinal);
    if (added) {
      at->second.sector = DirectorySector(directory, ordinal);
      if (!Read(at->second.sector, 1, at->second.before)) {
        edit.sectors.erase(at);
        return FilesError::ReadFailed;
      }
      at->second.after = at->second.before;
    }
    return std::span<std::uint8_t>(at->second.after).subspan(index * kDirEntrySize % kSectorSize, kDirEntrySize);
  }

  // Entries [from, to) zeroed, read a cluster (of the root, as many sectors) at a time; a
  // sector whose entries there are zero already is left out of the edit.
  FilesStatus ClearEntries(const Directory& directory, DirectoryEdit& edit, std::size_t from, std::size_t to) {
    constexpr std::size_t kPerSector = kSectorSize / kDirEntrySize;
    to = std::min(to, directory.slotCount);  // the clusters a directory grows by start zeroed
    std::vector<std::uint8_t> held;
    for (std::size_t index = from; index < to;) {
      const std::size_t ordinal = index / kPerSector;
      const std::size_t chunkEnd = std::min((ordinal / facts.sectorsPerCluster + 1) * facts.sectorsPerCluster,
                                            (to + kPerSector - 1) / kPerSector);
      held.resize((chunkEnd - ordinal) * kSectorSize);
      if (!Read(DirectorySector(directory, ordinal), static_cast<std::uint32_t>(chunkEnd - ordinal), held)) {
        return FilesError::ReadFailed;
      }
      for (; index < to && index / kPerSector < chunkEnd; ++index) {
        const std::size_t sector = index / kPerSector;
        const auto first = held.begin() + static_cast<std::ptrdiff_t>((index - ordinal * kPerSector) * kDirEntrySize);
        if (!edit.sectors.contains(sector)) {
          if (std::all_of(first, first + kDirEntrySize, [](std::uint8_t b) { return b == 0; })) continue;
          SectorChange& change = edit.sectors[sector];
          change.sector = DirectorySector(directory, sector);
          std::copy_n(held.begin() + static_cast<std::ptrdiff_t>((sector - ordinal) * kSectorSize), kSectorSize,
                      change.before.begin());
          change.after = change.before;
        }
        const FilesResult<std::span<std::uint8_t>> entry = EditEntry(directory, edit, index);
        if (!entry) return entry.Error();
        std::fill(entry.Value().begin(), entry.Value().end(), 0);
      }
    }
    return Done{};
  }

  // After a change took the end mark's entry, entries up to `end` are its own; what lay
  // beyond the end mark (stale entries no reader saw) must stay out of view, so the rest
  // of the cluster `end` lies in (of the root, the rest of the root) is zeroed: entry `end`
  // becomes the end mark.
  FilesStatus Seal(const Directory& directory, DirectoryEdit& edit, std::size_t end) {
    const std::size_t slots = directory.slotCount + edit.grown.size() / kDirEntrySize;
    if (end >= slots) return Done{};
    const std::size_t limit =
        directory.firstCluster == 0 ? slots : (end / EntriesPerCluster() + 1) * EntriesPerCluster();
    return ClearEntries(directory, edit, end, limit);
  }

  // The edit's writes: the clusters the directory grows by go to `dataPlan` (free space:
  // nothing to put back), the sectors it changes to `plan` in the directory's order, the
  // one holding entry `lastIndex` (the short entry, which makes a name visible) last.
  void PlanEdit(const DirectoryEdit& edit, std::optional<std::size_t> lastIndex, std::vector<SectorChange>& dataPlan,
                std::vector<SectorChange>& plan) const {
    std::size_t offset = 0;
    for (const std::uint32_t cluster : edit.newClusters) {
      for (std::uint32_t i = 0; i < facts.sectorsPerCluster; ++i, offset += kSectorSize) {
        SectorChange change;
        change.sector = ClusterSector(cluster) + i;
        std::copy_n(edit.grown.begin() + static_cast<std::ptrdiff_t>(offset), kSectorSize, change.after.begin());
        change.before = change.after;
        dataPlan.push_back(change);
      }
    }
    const std::size_t lastOrdinal = lastIndex ? *lastIndex * kDirEntrySize / kSectorSize : SIZE_MAX;
    std::optional<SectorChange> last;
    for (const auto& [ordinal, change] : edit.sectors) {
      if (change.before == change.after) continue;
      if (ordinal == lastOrdinal) {
        last = change;
      } else {
        plan.push_back(change);
      }
    }
    if (last) plan.push_back(*last);
  }

  // Writes the plan in order, flushing between its steps, and flushes; on a failed write or
  // flush puts back, newest first, every sector written (a failed one too, which may be
  // half written).
  FilesStatus Apply(const std::vector<SectorChange>& plan) {
    const std::uint32_t fatEnd = reservedSectors + facts.fatCount * fatSectors;
    const auto inFat = [fatEnd](const SectorChange& change) { return change.sector < fatEnd; };
    for (std::size_t i = 0; i < plan.size(); ++i) {
      // A flush between the steps, so that a power cut keeps them in order: the data
      // before the FAT that claims it, the FAT before the entry that names it, the entry
      // that makes a name visible after the rest of the directory.
      const bool barrier = i == 0 || inFat(plan[i]) != inFat(plan[i - 1]) || (i + 1 == plan.size() && !inFat(plan[i]));
      const bool flushed = !barrier || FlushSectorDevice(*device) == SectorResult::Ok;
      if (!flushed || !Write(plan[i].sector, 1, plan[i].after)) {
        // A failed flush wrote nothing of step i; a failed write may have written part of it.
        for (std::size_t k = flushed ? i + 1 : i; k-- > 0;) Write(plan[k].sector, 1, plan[k].before);
        static_cast<void>(FlushSectorDevice(*device));  // the write already failed
        return FilesError::WriteFailed;
      }
    }
    if (FlushSectorDevice(*device) != SectorResult::Ok) return FilesError::WriteFailed;
    return Done{};
  }

  void StampEntry(std::span<std::uint8_t> entry, bool created) const {
    const LocalTime now = clock ? clock() : LocalTime{};
    PutLe16(entry, kDirWrtTime, FatStampTime(now));
    PutLe16(entry, kDirWrtDate, FatStampDate(now));
    PutLe16(entry, kDirLstAccDate, FatStampDate(now));
    if (created) {
      entry[13] = 0;
      PutLe16(entry, kDirCrtTime, FatStampTime(now));
      PutLe16(entry, kDirCrtDate, FatStampDate(now));
    }
  }

  // Names for a new entry in `directory`: the short name (raw) and, unless short names
  // only are asked for or the name is its own 8.3 form, the long name's units.
  struct NewName {
    std::array<std::uint8_t, 11> raw{};
    std::u16string longName;  // empty: short entry only
  };

  // The names for `name`, from one walk of `directory` (the entry at `ignore`, being
  // renamed, does not count): its own 8.3 form, or the lowest numbered tail no entry's
  // short or long name takes.
  FilesResult<NewName> MakeName(const Directory& directory, std::string_view name, bool shortNamesOnly,
                                std::optional<std::size_t> ignore) {
    const std::optional<std::u16string> units = CheckedLongName(name);
    if (!units) return FilesError::InvalidName;
    const std::optional<Basis> basis = MakeBasis(*units);
    if (!basis) return FilesError::InvalidName;
    auto counts = [&](const Slot* slot) { return slot != nullptr && slot->index != ignore && !IsLabel(*slot); };
    NewName made;
    if (!basis->lossy) {
      // The name is its own 8.3 name but for letter case, which a long name keeps.
      made.raw = RawShortName(basis->base, basis->extension);
      const std::string shown = ShownShortName(made.raw);
      bool taken = false;
      const FilesResult<std::size_t> walked = Walk(directory, [&](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
        if (counts(slot)) taken = SameName(slot->entry.shortName, shown) || SameName(slot->entry.name, shown);
        return !taken;
      });
      if (!walked) return walked.Error();
      if (taken) return FilesError::AlreadyExists;
      if (!shortNamesOnly && ToUtf8(*units) != ShownShortName(made.raw)) made.longName = *units;
      return made;
    }
    // A numbered tail: "LONGFI~1.TXT", "LONGF~10.TXT", ...: the tails the folder's names
    // take, then the lowest one left.
    std::vector<bool> takenTails(std::size_t{kMaxTail} + 1, false);
    const FilesResult<std::size_t> walked = Walk(directory, [&](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
      if (counts(slot)) {
        takenTails[TailNumber(*basis, slot->entry.shortName)] = true;
        takenTails[TailNumber(*basis, slot->entry.name)] = true;
      }
      return true;
    });
    if (!walked) return walked.Error();
    std::uint32_t n = 1;
    while (n <= kMaxTail && takenTails[n]) ++n;
    if (n > kMaxTail) return FilesError::NoShortName;
    const std::string tail = "~" + std::to_string(n);
    made.raw = RawShortName(basis->base.substr(0, std::min(basis->base.size(), 8 - tail.size())) + tail, basis->extension);
    if (!shortNamesOnly) made.longName = *units;
    return made;
  }

  static std::size_t SlotsFor(const NewName& name) {
    return 1 + (name.longName.size() + kLongNameUnits - 1) / kLongNameUnits;
  }

  // Writes the entries of `name` at entry `at` on; answers the short entry's index.
  FilesResult<std::size_t> PutName(const Directory& directory, DirectoryEdit& edit, std::size_t at,
                                   const NewName& name) {
    const std::size_t longEntries = SlotsFor(name) - 1;
    const std::uint8_t checksum = ShortNameChecksum(name.raw);
    for (std::size_t k = 0; k < longEntries; ++k) {
      const std::size_t sequence = longEntries - k;  // the last part comes first
      const FilesResult<std::span<std::uint8_t>> found = EditEntry(directory, edit, at + k);
      if (!found) return found.Error();
      const std::span<std::uint8_t> entry = found.Value();
      std::fill(entry.begin(), entry.end(), 0);
      entry[0] = static_cast<std::uint8_t>(sequence | (k == 0 ? kLastLongEntry : 0));
      entry[kDirAttr] = kAttrLongName;
      entry[13] = checksum;
      for (std::size_t u = 0; u < kLongNameUnits; ++u) {
        const std::size_t position = (sequence - 1) * kLongNameUnits + u;
        std::uint16_t unit = 0xFFFF;
        if (position < name.longName.size()) {
          unit = name.longName[position];
        } else if (position == name.longName.size()) {
          unit = 0;
        }
        PutLe16(entry, kLongNameOffsets[u], unit);
      }
    }
    const std::size_t index = at + longEntries;
    const FilesResult<std::span<std::uint8_t>> entry = EditEntry(directory, edit, index);
    if (!entry) return entry.Error();
    std::copy(name.raw.begin(), name.raw.end(), entry.Value().begin());
    return index;
  }

  // Where `count` new entries go in `directory`: the first run of free entries (deleted
  // ones, those in `freed` that the change itself frees, and all from the end mark on).
  // Without one a subdirectory grows by zeroed clusters (planned as data, up to FAT's
  // limit); the root cannot.
  struct Room {
    std::size_t at = 0;
    bool takesEndMark = false;  // the run holds the end mark: what follows it must be sealed
  };

  FilesResult<Room> FindRoom(const Directory& directory, std::size_t count, std::pair<std::size_t, std::size_t> freed,
                             std::vector<std::uint8_t>& table, std::vector<std::uint32_t>& reserved,
                             DirectoryEdit& edit) {
    std::size_t run = 0;
    std::optional<std::size_t> found;
    const FilesResult<std::size_t> walked =
        Walk(directory, [&](std::size_t index, std::span<const std::uint8_t> entry, const Slot*) {
          const bool free = entry[0] == kDeletedMark || (index >= freed.first && index < freed.second);
          run = free ? run + 1 : 0;
          if (run == count) found = index + 1 - count;
          return !found;
        });
    if (!walked) return walked.Error();
    if (found) return Room{*found, false};
    const std::size_t endMark = walked.Value();
    const std::size_t tail = run + (directory.slotCount - endMark);
    if (tail >= count) return Room{endMark - run, true};
    if (directory.firstCluster == 0) return FilesError::RootDirectoryFull;
    const std::size_t perCluster = EntriesPerCluster();
    const std::size_t more = (count - tail + perCluster - 1) / perCluster;
    if (directory.slotCount + more * perCluster > kMaxDirectoryEntries) return FilesError::DirectoryFull;
    // Clusters already taken by this job are not free, though the table still says so.
    std::vector<std::uint32_t> clusters;
    for (std::uint32_t cluster = 2; cluster <= lastCluster && clusters.size() < more; ++cluster) {
      if (Entry(table, facts.kind, cluster) == 0 &&
          std::find(reserved.begin(), reserved.end(), cluster) == reserved.end()) {
        clusters.push_back(cluster);
      }
    }
    if (clusters.size() < more) return FilesError::VolumeFull;
    std::vector<std::uint32_t> chain = directory.clusters;
    chain.insert(chain.end(), clusters.begin(), clusters.end());
    Link(table, chain);
    reserved.insert(reserved.end(), clusters.begin(), clusters.end());
    edit.grown.assign(clusters.size() * ClusterBytes(), 0);
    edit.newClusters = std::move(clusters);
    return Room{endMark - run, endMark < directory.slotCount};
  }

  // Puts the entries of a new name into `edit`, its short entry filled in; answers the
  // short entry's index.
  FilesResult<std::size_t> AddEntry(const Directory& directory, const NewName& name, std::uint8_t attributes,
                                    std::uint32_t firstCluster, std::uint32_t size, std::vector<std::uint8_t>& table,
                                    std::vector<std::uint32_t>& reserved, DirectoryEdit& edit) {
    const FilesResult<Room> room = FindRoom(directory, SlotsFor(name), {0, 0}, table, reserved, edit);
    if (!room) return room.Error();
    const FilesResult<std::size_t> index = PutName(directory, edit, room.Value().at, name);
    if (!index) return index;
    const FilesResult<std::span<std::uint8_t>> found = EditEntry(directory, edit, index.Value());
    if (!found) return found.Error();
    const std::span<std::uint8_t> entry = found.Value();
    std::fill(entry.begin() + 11, entry.end(), 0);
    entry[kDirAttr] = attributes;
    StampEntry(entry, true);
    PutLe16(entry, kDirFstClusLo, static_cast<std::uint16_t>(firstCluster));
    PutLe32(entry, kDirFileSize, size);
    if (room.Value().takesEndMark) {
      if (const FilesStatus sealed = Seal(directory, edit, index.Value() + 1); !sealed) return sealed.Error();
    }
    return index;
  }

  struct Target {
    Directory parent;
    std::string name;
  };

  FilesResult<Target> OpenParent(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);  // "Designs/" names Designs
    std::vector<std::string_view> parts = SplitPath(path);
    if (parts.empty()) return FilesError::InvalidName;
    const std::string name(parts.back());
    const std::size_t cut = path.rfind('/');
    FilesResult<Directory> parent = OpenDirectory(cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut));
    if (!parent) return parent.Error();
    return Target{std::move(parent).Value(), name};
  }

  // Loads the FAT and checks every chain; the start of every job that changes the volume.
  FilesStatus BeginChange() {
    if (!LoadFat()) return FilesError::ReadFailed;
    return CheckChains();
  }

  static bool IsProtected(const Slot& slot) {
    return (slot.entry.attributes & (kAttrSystem | kAttrReadOnly | kAttrVolumeId)) != 0;
  }

  FilesStatus MarkDeleted(const Directory& directory, DirectoryEdit& edit, const Slot& slot) {
    for (std::size_t i = slot.first; i <= slot.index; ++i) {
      const FilesResult<std::span<std::uint8_t>> entry = EditEntry(directory, edit, i);
      if (!entry) return entry.Error();
      entry.Value()[0] = kDeletedMark;
    }
    return Done{};
  }

  // Deletes the entry of `slot` from `parent` and frees `clusters`. The entry goes first: a
  // FAT freed under a live entry would let a later file share it.
  FilesStatus DeleteEntry(const Directory& parent, const Slot& slot, const std::vector<std::uint32_t>& clusters) {
    std::vector<std::uint8_t> table = fat;
    for (const std::uint32_t cluster : clusters) SetEntry(table, facts.kind, cluster, 0);
    DirectoryEdit edit;
    if (const FilesStatus marked = MarkDeleted(parent, edit, slot); !marked) return marked;
    std::vector<SectorChange> plan;
    PlanEdit(edit, std::nullopt, plan, plan);
    PlanFat(fat, table, plan);
    return Apply(plan);
  }
};

FatVolume::FatVolume(std::unique_ptr<State> state) : state_(std::move(state)) {}
FatVolume::FatVolume(FatVolume&&) noexcept = default;
FatVolume& FatVolume::operator=(FatVolume&&) noexcept = default;
FatVolume::~FatVolume() = default;

const VolumeFacts& FatVolume::Facts() const noexcept { return state_->facts; }
FilesResult<FatVolume> OpenFatVolume(SectorDevice& device, std::uint64_t startSector, const VolumeLimits& limits,
                                     Clock clock) {
  if (!device.IsValid()) return FilesError::ReadFailed;
  if (startSector > 0xFFFFFFFFu) return FilesError::BeyondWindow;
  auto state = std::make_unique<FatVolume::State>();
  state->device = &device;
  state->start = static_cast<std::uint32_t>(startSector);
  state->clock = std::move(clock);
  Sector boot{};
  if (ReadSectors(device, 1, state->start, boot) != SectorResult::Ok) return FilesError::ReadFailed;

  const BiosParameterBlock bpb = *ParseBootSector(boot);
  // The 55 AA signature is not asked of a volume: its layout is what the files layer reads.
  // On top of the FAT rule: 512-byte sectors and at most 4 FATs.
  const BootSectorFault fault = Validate(bpb);
  if ((fault != BootSectorFault::None && fault != BootSectorFault::NoBootSignature) ||
      bpb.bytesPerSector != kSectorSize || bpb.fatCount > 4) {
    return FilesError::NotFatVolume;
  }
  const std::uint32_t perCluster = bpb.sectorsPerCluster;
  const std::uint32_t reserved = bpb.reservedSectors;
  const std::uint32_t fats = bpb.fatCount;
  const std::uint32_t rootEntries = bpb.rootEntries;
  const std::uint32_t fatSectors = bpb.fatSectors16;
  const std::uint32_t total = bpb.TotalSectors();
  const std::uint32_t rootSectors = bpb.RootSectors();
  const std::uint64_t dataFirst = bpb.FirstDataSector();
  const std::uint32_t clusters = bpb.ClusterCount();
  // Only now that the fields make a volume: it must lie in its window, whatever it says.
  if (total > limits.sectors || startSector + total > 0x100000000ull) return FilesError::BeyondWindow;

  VolumeFacts& facts = state->facts;
  facts.kind = clusters < kMinFat16Clusters ? FatKind::Fat12 : FatKind::Fat16;
  facts.totalSectors = total;
  facts.sectorsPerCluster = perCluster;
  facts.fatCount = fats;
  facts.rootEntries = rootEntries;
  state->reservedSectors = reserved;
  state->fatSectors = fatSectors;
  state->rootFirst = static_cast<std::uint32_t>(bpb.FirstRootSector());
  state->rootSectors = rootSectors;
  state->dataFirst = static_cast<std::uint32_t>(dataFirst);
  // A FAT too short for every cluster leaves the clusters it cannot name unused.
  const std::uint64_t entries = facts.kind == FatKind::Fat12 ? std::uint64_t{fatSectors} * kSectorSize * 2 / 3
                                                              : std::uint64_t{fatSectors} * kSectorSize / 2;
  if (entries < 3) return FilesError::NotFatVolume;
  facts.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, entries - 2));
  state->lastCluster = facts.clusterCount + 1;

  if (bpb.HasExtendedBootRecord()) facts.label.assign(bpb.volumeLabel.begin(), bpb.volumeLabel.end());
  const FilesResult<Directory> root = state->OpenAt(0);
  if (!root) return root.Error();
  const FilesResult<std::size_t> walked =
      state->Walk(root.Value(), [&facts](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
        if (slot == nullptr || (slot->entry.attributes & kAttrVolumeId) == 0) return true;
        facts.label.assign(slot->bytes.begin(), slot->bytes.begin() + 11);
        return false;
      });
  if (!walked) return walked.Error();
  while (!facts.label.empty() && (facts.label.back() == ' ' || facts.label.back() == '\0')) facts.label.pop_back();
  return FatVolume(std::move(state));
}

FilesResult<std::vector<FileEntry>> FatVolume::List(std::string_view directory) {
  State& s = *state_;
  if (!s.LoadFat()) return FilesError::ReadFailed;
  FilesResult<Directory> opened = s.OpenDirectory(directory);
  if (!opened) return opened.Error();
  std::vector<FileEntry> entries;
  const FilesResult<std::size_t> walked =
      s.Walk(opened.Value(), [&entries](std::size_t, std::span<const std::uint8_t>, const Slot* slot) {
        if (slot != nullptr && !State::IsLabel(*slot) && !State::IsDotEntry(*slot)) entries.push_back(slot->entry);
        return true;
      });
  if (!walked) return walked.Error();
  return entries;
}

FilesResult<FileEntry> FatVolume::Find(std::string_view path) {
  State& s = *state_;
  if (!s.LoadFat()) return FilesError::ReadFailed;
  FilesResult<State::Target> target = s.OpenParent(path);
  if (SplitPath(path).empty()) return FilesError::NotFound;
  if (!target) return target.Error();
  const FilesResult<std::optional<Slot>> slot = s.FindSlot(target.Value().parent, target.Value().name);
  if (!slot) return slot.Error();
  if (!slot.Value()) return FilesError::NotFound;
  return slot.Value()->entry;
}

FilesResult<std::vector<std::uint8_t>> FatVolume::ReadFile(std::string_view path, const FileProgress& progress) {
  State& s = *state_;
  if (!s.LoadFat()) return FilesError::ReadFailed;
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const FilesResult<std::optional<Slot>> found = s.FindSlot(target.Value().parent, target.Value().name);
  if (!found) return found.Error();
  if (!found.Value()) return FilesError::NotFound;
  const Slot* slot = &*found.Value();
  if (slot->entry.IsDirectory()) return FilesError::IsADirectory;
  const std::uint32_t size = slot->entry.size;
  std::vector<std::uint8_t> bytes;
  if (size == 0) return bytes;
  if (slot->cluster == 0) return FilesError::DamagedChain;
  FilesResult<std::vector<std::uint32_t>> chain = s.Chain(slot->cluster);
  if (!chain) return chain.Error();
  const std::uint32_t clusterBytes = s.ClusterBytes();
  const std::vector<std::uint32_t>& clusters = chain.Value();
  if (std::uint64_t{clusters.size()} * clusterBytes < size) return FilesError::DamagedChain;
  const std::size_t used = (std::size_t{size} + clusterBytes - 1) / clusterBytes;
  bytes.assign(used * clusterBytes, 0);
  // Runs of consecutive clusters are read together.
  for (std::size_t i = 0; i < used;) {
    std::size_t run = 1;
    while (i + run < used && clusters[i + run] == clusters[i] + run) ++run;
    if (!s.Read(s.ClusterSector(clusters[i]), static_cast<std::uint32_t>(run * s.facts.sectorsPerCluster),
                std::span(bytes).subspan(i * clusterBytes))) {
      return FilesError::ReadFailed;
    }
    i += run;
    if (progress) progress(std::min<std::uint64_t>(std::uint64_t{i} * clusterBytes, size), size);
  }
  bytes.resize(size);
  return bytes;
}

FilesResult<std::string> FatVolume::WriteFile(std::string_view path, std::span<const std::uint8_t> bytes,
                                              const WriteOptions& options) {
  State& s = *state_;
  if (bytes.size() > 0xFFFFFFFFu) return FilesError::FileTooLarge;
  if (const FilesStatus began = s.BeginChange(); !began) return began.Error();
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const std::string& name = target.Value().name;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, name);
  if (!found) return found.Error();
  const std::optional<Slot>& existing = found.Value();
  if (existing) {
    if (existing->entry.IsDirectory()) return FilesError::IsADirectory;
    if (!options.replace) return FilesError::AlreadyExists;
    if (State::IsProtected(*existing)) return FilesError::Protected;
  }
  std::optional<State::NewName> newName;
  if (!existing) {
    FilesResult<State::NewName> made = s.MakeName(parent, name, options.shortNamesOnly, std::nullopt);
    if (!made) return made.Error();
    newName = made.Value();
  }

  const std::uint32_t clusterBytes = s.ClusterBytes();
  const std::uint32_t needed = static_cast<std::uint32_t>((bytes.size() + clusterBytes - 1) / clusterBytes);
  std::vector<std::uint8_t> table = s.fat;
  std::vector<std::uint32_t> oldChain;
  if (existing && existing->cluster != 0) {
    FilesResult<std::vector<std::uint32_t>> chain = s.Chain(existing->cluster);
    if (!chain) return chain.Error();
    oldChain = std::move(chain).Value();
  }
  // The old file's clusters are freed only once the new entry is written, so the new data
  // goes elsewhere and a failure leaves the old file whole.
  std::optional<std::vector<std::uint32_t>> clusters = s.FreeClusters(needed);
  if (!clusters) return FilesError::VolumeFull;
  s.Link(table, *clusters);

  DirectoryEdit edit;
  std::optional<std::size_t> lastIndex;
  std::string shortName;
  if (!existing) {
    const FilesResult<std::size_t> added =
        s.AddEntry(parent, *newName, kAttrArchive, needed == 0 ? 0 : clusters->front(),
                   static_cast<std::uint32_t>(bytes.size()), table, *clusters, edit);
    if (!added) return added.Error();
    lastIndex = added.Value();
    shortName = ShownShortName(newName->raw);
  } else {
    const FilesResult<std::span<std::uint8_t>> changed = s.EditEntry(parent, edit, existing->index);
    if (!changed) return changed.Error();
    const std::span<std::uint8_t> entry = changed.Value();
    s.StampEntry(entry, false);
    entry[kDirAttr] = static_cast<std::uint8_t>(entry[kDirAttr] | kAttrArchive);
    PutLe16(entry, kDirFstClusLo, static_cast<std::uint16_t>(needed == 0 ? 0 : clusters->front()));
    PutLe32(entry, kDirFileSize, static_cast<std::uint32_t>(bytes.size()));
    shortName = existing->entry.shortName;
    for (const std::uint32_t cluster : oldChain) State::SetEntry(table, s.facts.kind, cluster, 0);
  }
  std::vector<SectorChange> dataPlan;
  std::vector<SectorChange> directoryPlan;
  s.PlanEdit(edit, lastIndex, dataPlan, directoryPlan);

  // File data first, straight from the caller's bytes; free clusters hold nothing to keep.
  std::vector<std::uint8_t> tail(clusterBytes, 0);
  for (std::uint32_t i = 0; i < needed;) {
    std::uint32_t run = 1;
    while (i + run < needed && (*clusters)[i + run] == (*clusters)[i] + run) ++run;
    const std::size_t offset = std::size_t{i} * clusterBytes;
    const std::size_t whole = std::min<std::size_t>(std::size_t{run} * clusterBytes, bytes.size() - offset);
    const std::uint32_t wholeClusters = static_cast<std::uint32_t>(whole / clusterBytes);
    const std::uint32_t first = s.ClusterSector((*clusters)[i]);
    if (wholeClusters > 0 &&
        !s.Write(first, wholeClusters * s.facts.sectorsPerCluster, bytes.subspan(offset, wholeClusters * clusterBytes))) {
      return FilesError::WriteFailed;
    }
    if (wholeClusters < run) {
      // The last cluster, partly filled: its slack is zeroed.
      std::fill(tail.begin(), tail.end(), 0);
      const std::size_t rest = bytes.size() - offset - std::size_t{wholeClusters} * clusterBytes;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset + std::size_t{wholeClusters} * clusterBytes), rest,
                  tail.begin());
      if (!s.Write(first + wholeClusters * s.facts.sectorsPerCluster, s.facts.sectorsPerCluster, tail)) {
        return FilesError::WriteFailed;
      }
    }
    i += run;
    if (options.progress) {
      options.progress(std::min<std::uint64_t>(std::uint64_t{i} * clusterBytes, bytes.size()), bytes.size());
    }
  }
  for (const SectorChange& change : dataPlan) {
    if (!s.Write(change.sector, 1, change.after)) return FilesError::WriteFailed;
  }
  std::vector<SectorChange> plan;
  if (oldChain.empty()) {
    s.PlanFat(s.fat, table, plan);
    plan.insert(plan.end(), directoryPlan.begin(), directoryPlan.end());
  } else {
    // Replacing: the new chain is linked, the entry moves to it, and only then is the old
    // chain freed, so every step leaves a volume with one whole file.
    std::vector<std::uint8_t> linked = s.fat;
    s.Link(linked, *clusters);
    s.PlanFat(s.fat, linked, plan);
    plan.insert(plan.end(), directoryPlan.begin(), directoryPlan.end());
    s.PlanFat(linked, table, plan);
  }
  if (const FilesStatus applied = s.Apply(plan); !applied) return applied.Error();
  return shortName;
}

FilesStatus FatVolume::Remove(std::string_view path) {
  State& s = *state_;
  if (const FilesStatus began = s.BeginChange(); !began) return began;
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, target.Value().name);
  if (!found) return found.Error();
  if (!found.Value()) return FilesError::NotFound;
  const Slot& slot = *found.Value();
  if (slot.entry.IsDirectory()) return FilesError::IsADirectory;
  if (State::IsProtected(slot)) return FilesError::Protected;
  std::vector<std::uint32_t> clusters;
  if (slot.cluster != 0) {
    FilesResult<std::vector<std::uint32_t>> chain = s.Chain(slot.cluster);
    if (!chain) return chain.Error();
    clusters = std::move(chain.Value());
  }
  return s.DeleteEntry(parent, slot, clusters);
}

FilesResult<std::string> FatVolume::Rename(std::string_view path, std::string_view newName, bool shortNamesOnly) {
  State& s = *state_;
  if (const FilesStatus began = s.BeginChange(); !began) return began.Error();
  if (newName.find('/') != std::string_view::npos) return FilesError::InvalidName;
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, target.Value().name);
  if (!found) return found.Error();
  if (!found.Value()) return FilesError::NotFound;
  const Slot& slot = *found.Value();
  if (State::IsProtected(slot)) return FilesError::Protected;
  const FilesResult<std::optional<Slot>> clash = s.FindSlot(parent, newName);
  if (!clash) return clash.Error();
  if (clash.Value() && clash.Value()->index != slot.index) return FilesError::AlreadyExists;
  FilesResult<State::NewName> made = s.MakeName(parent, newName, shortNamesOnly, slot.index);
  if (!made) return made.Error();

  // The old entries are freed and the name written anew, where they were if it fits.
  DirectoryEdit edit;
  if (const FilesStatus marked = s.MarkDeleted(parent, edit, slot); !marked) return marked.Error();
  std::vector<std::uint8_t> table = s.fat;
  std::vector<std::uint32_t> reserved;
  const FilesResult<State::Room> room =
      s.FindRoom(parent, State::SlotsFor(made.Value()), {slot.first, slot.index + 1}, table, reserved, edit);
  if (!room) return room.Error();
  const FilesResult<std::size_t> index = s.PutName(parent, edit, room.Value().at, made.Value());
  if (!index) return index.Error();
  const FilesResult<std::span<std::uint8_t>> changed = s.EditEntry(parent, edit, index.Value());
  if (!changed) return changed.Error();
  const std::span<std::uint8_t> entry = changed.Value();
  std::copy(slot.bytes.begin() + 11, slot.bytes.end(), entry.begin() + 11);
  entry[kDirNtCase] = 0;
  if (room.Value().takesEndMark) {
    if (const FilesStatus sealed = s.Seal(parent, edit, index.Value() + 1); !sealed) return sealed.Error();
  }
  std::vector<SectorChange> grown;
  std::vector<SectorChange> directoryPlan;
  s.PlanEdit(edit, index.Value(), grown, directoryPlan);
  std::vector<SectorChange> plan = std::move(grown);
  s.PlanFat(s.fat, table, plan);
  plan.insert(plan.end(), directoryPlan.begin(), directoryPlan.end());
  if (const FilesStatus applied = s.Apply(plan); !applied) return applied.Error();
  return ShownShortName(made.Value().raw);
}

FilesResult<std::string> FatVolume::MakeDirectory(std::string_view path, bool shortNamesOnly) {
  State& s = *state_;
  if (const FilesStatus began = s.BeginChange(); !began) return began.Error();
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, target.Value().name);
  if (!found) return found.Error();
  if (found.Value()) return FilesError::AlreadyExists;
  FilesResult<State::NewName> made = s.MakeName(parent, target.Value().name, shortNamesOnly, std::nullopt);
  if (!made) return made.Error();
  std::optional<std::vector<std::uint32_t>> clusters = s.FreeClusters(1);
  if (!clusters) return FilesError::VolumeFull;
  std::vector<std::uint8_t> table = s.fat;
  s.Link(table, *clusters);

  // The new directory's cluster: "." and "..", the rest zero.
  const std::uint32_t cluster = clusters->front();
  std::vector<std::uint8_t> content(s.ClusterBytes(), 0);
  for (std::size_t k = 0; k < 2; ++k) {
    const std::span<std::uint8_t> entry = std::span(content).subspan(k * kDirEntrySize, kDirEntrySize);
    std::fill_n(entry.begin(), 11, ' ');
    entry[0] = '.';
    if (k == 1) entry[1] = '.';
    entry[kDirAttr] = kAttrDirectory;
    s.StampEntry(entry, true);
    PutLe16(entry, kDirFstClusLo, static_cast<std::uint16_t>(k == 0 ? cluster : parent.firstCluster));
  }
  DirectoryEdit edit;
  const FilesResult<std::size_t> added = s.AddEntry(parent, made.Value(), kAttrDirectory, cluster, 0, table, *clusters, edit);
  if (!added) return added.Error();
  std::vector<SectorChange> dataPlan;
  std::vector<SectorChange> directoryPlan;
  s.PlanEdit(edit, added.Value(), dataPlan, directoryPlan);
  if (!s.Write(s.ClusterSector(cluster), s.facts.sectorsPerCluster, content)) return FilesError::WriteFailed;
  for (const SectorChange& change : dataPlan) {
    if (!s.Write(change.sector, 1, change.after)) return FilesError::WriteFailed;
  }
  std::vector<SectorChange> plan;
  s.PlanFat(s.fat, table, plan);
  plan.insert(plan.end(), directoryPlan.begin(), directoryPlan.end());
  if (const FilesStatus applied = s.Apply(plan); !applied) return applied.Error();
  return ShownShortName(made.Value().raw);
}

FilesStatus FatVolume::RemoveDirectory(std::string_view path) {
  State& s = *state_;
  if (const FilesStatus began = s.BeginChange(); !began) return began;
  FilesResult<State::Target> target = s.OpenParent(path);
  if (!target) return target.Error();
  const Directory& parent = target.Value().parent;
  const FilesResult<std::optional<Slot>> found = s.FindSlot(parent, target.Value().name);
  if (!found) return found.Error();
  if (!found.Value()) return FilesError::NotFound;
  const Slot& slot = *found.Value();
  if (!slot.entry.IsDirectory()) return FilesError::NotADirectory;
  if (State::IsProtected(slot)) return FilesError::Protected;
  if (slot.cluster == 0) return FilesError::DamagedChain;
  const FilesResult<Directory> inside = s.OpenAt(slot.cluster);
  if (!inside) return inside.Error();
  bool empty = true;
  const FilesResult<std::size_t> walked =
      s.Walk(inside.Value(), [&empty](std::size_t, std::span<const std::uint8_t>, const Slot* entry) {
        if (entry != nullptr && !State::IsDotEntry(*entry)) empty = false;
        return empty;
      });
  if (!walked) return walked.Error();
  if (!empty) return FilesError::DirectoryNotEmpty;
  return s.DeleteEntry(parent, slot, inside.Value().clusters);
}

FilesResult<std::uint64_t> FatVolume::FreeBytes() {
  State& s = *state_;
  if (!s.LoadFat()) return FilesError::ReadFailed;
  std::uint64_t free = 0;
  for (std::uint32_t cluster = 2; cluster <= s.lastCluster; ++cluster) {
    if (s.Entry(cluster) == 0) ++free;
  }
  return free * s.ClusterBytes();
}

std::optional<std::string> BasisShortName(std::string_view name) {
  const std::optional<std::u16string> units = CheckedLongName(name);
  if (!units) return std::nullopt;
  const std::optional<Basis> basis = MakeBasis(*units);
  if (!basis) return std::nullopt;
  return basis->extension.empty() ? basis->base : basis->base + "." + basis->extension;
}

}  // namespace quorvex

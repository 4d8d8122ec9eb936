#include "fat12/bootable_floppy.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "disk/bytes.h"
#include "disk/fat_fields.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/boot_programs.h"

namespace quorvex {
namespace {

struct SystemFile {
  char letter;
  std::string_view directoryName;  // name and extension, space-padded: 11 bytes
};

constexpr std::array<SystemFile, 3> kSystemFiles{{
    {'A', "IO      SYS"},
    {'B', "MSDOS   SYS"},
    {'C', "COMMAND COM"},
}};

// DOS attributes.
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kArchive = 0x20;

// The whole source path, terminating zero included, must fit this.
constexpr std::size_t kMaxSourcePath = 260;

// The copy changes only the first two FAT sectors.
constexpr std::size_t kFatWindowBytes = 1024;
constexpr std::uint32_t kLastFat12WindowCluster = 681;
constexpr std::uint32_t kLastFat16WindowCluster = 511;
constexpr std::uint32_t kMaxPieceSectors = 4;

struct Settings {
  std::mutex mutex;
  std::filesystem::path folder;
  SystemFileAttributeReader attributeReader;
};

Settings& SharedSettings() {
  static Settings settings;
  return settings;
}

void SetFatEntry(std::span<std::uint8_t> window, bool fat12, std::uint32_t cluster, std::uint32_t value) {
  if (!fat12) {
    PutLe16(window, cluster * 2, static_cast<std::uint16_t>(value));
    return;
  }
  const std::size_t offset = cluster + cluster / 2;
  if (cluster % 2 == 0) {
    window[offset] = static_cast<std::uint8_t>(value);
    window[offset + 1] = static_cast<std::uint8_t>((window[offset + 1] & 0xF0) | ((value >> 8) & 0x0F));
  } else {
    window[offset] = static_cast<std::uint8_t>((window[offset] & 0x0F) | ((value << 4) & 0xF0));
    window[offset + 1] = static_cast<std::uint8_t>(value >> 4);
  }
}

bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

BootProgram BootProgramFor(FloppyFormat format, int dosVersion) {
  if (format == FloppyFormat::Size1440K && dosVersion == kDos622) return BootProgram(BootProgramB());
  return BootProgram(BootProgramA());
}

int WriteBootableFloppy(SectorDevice& device, std::uint32_t startSector, FloppyFormat format,
                        std::string_view label, int copySystemFiles, int dosVersion, const Clock& clock) {
  const BootProgram bootProgram = BootProgramFor(format, dosVersion);
  if (WriteFloppyWithBootProgram(device, startSector, format, label, bootProgram, clock) != 1) return 0;
  if (copySystemFiles != 0) {
    const auto bootSector = BuildFloppyBootSector(format, label, bootProgram);
    CopyDosSystemFiles(device, startSector, dosVersion, bootSector);
  }
  return 1;
}

void SetSystemFileFolder(std::filesystem::path folder) {
  Settings& settings = SharedSettings();
  std::lock_guard lock(settings.mutex);
  settings.folder = std::move(folder);
}

std::filesystem::path SystemFileFolder() {
  Settings& settings = SharedSettings();
  {
    std::lock_guard lock(settings.mutex);
    if (!settings.folder.empty()) return settings.folder;
  }
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return (error ? std::filesystem::path(".") : current) / "SysFile";
}

std::optional<std::filesystem::path> SystemFileSourcePath(int dosVersion, int index) {
  if ((dosVersion != kDos622 && dosVersion != kDos71) || index < 0 || index >= 3) return std::nullopt;
  std::string name = dosVersion == kDos622 ? "OS6" : "OS7";
  name += kSystemFiles[static_cast<std::size_t>(index)].letter;
  return SystemFileFolder() / name;
}

void SetSystemFileAttributeReader(SystemFileAttributeReader reader) {
  Settings& settings = SharedSettings();
  std::lock_guard lock(settings.mutex);
  settings.attributeReader = std::move(reader);
}

std::uint8_t DefaultSystemFileAttributes(int index) {
  return index < 2 ? static_cast<std::uint8_t>(kReadOnly | kHidden | kSystem) : kArchive;
}

int CopyDosSystemFiles(SectorDevice& device, std::uint32_t startSector, int dosVersion,
                       std::span<const std::uint8_t> bootSector) {
  const FatType fatType = ClassifyBootSector(bootSector);
  const std::uint32_t bytesPerSector = bootSector.size() >= kSectorSize ? GetLe16(bootSector, kBpbBytsPerSec) : 0;
  const std::uint32_t sectorsPerCluster = bootSector.size() >= kSectorSize ? bootSector[kBpbSecPerClus] : 0;
  // Our volumes always have 512-byte sectors and a power-of-two cluster; anything else is
  // a damaged boot sector whose layout cannot be trusted.
  if (fatType == FatNone || bytesPerSector != kSectorSize || !PowerOfTwo(sectorsPerCluster)) {
    DebugTrace("Get fat type failue.");
    return 0;
  }
  const bool fat12 = fatType == Fat12;
  const std::uint32_t reserved = GetLe16(bootSector, kBpbRsvdSecCnt);
  const std::uint32_t fats = bootSector[kBpbNumFats];
  const std::uint32_t rootEntries = GetLe16(bootSector, kBpbRootEntCnt);
  const std::uint32_t fatSectors = GetLe16(bootSector, kBpbFatSz16);
  const std::uint16_t total16 = GetLe16(bootSector, kBpbTotSec16);
  const std::uint64_t totalSectors = total16 != 0 ? total16 : GetLe32(bootSector, kBpbTotSec32);

  // Layout relative to the volume, in 64-bit so that a damaged BPB cannot wrap.
  const std::uint64_t fat1 = reserved;
  const std::uint64_t fat2 = fat1 + fatSectors;
  const std::uint64_t root = fat1 + std::uint64_t{fats} * fatSectors;
  const std::uint64_t data = root + (rootEntries + 15) / 16;
  const std::uint64_t volumeEnd = totalSectors;
  const auto onDevice = [startSector](std::uint64_t sector) { return std::uint64_t{startSector} + sector; };
  const bool layoutFits = fats >= 1 && fat1 + 2 <= volumeEnd && root < volumeEnd && data <= volumeEnd &&
                          onDevice(volumeEnd) <= 0xFFFFFFFFull;

  std::array<std::uint8_t, kSectorSize> rootSector{};
  if (!layoutFits ||
      ReadSectors(device, 1, static_cast<std::uint32_t>(onDevice(root)), rootSector) != Ok) {
    DebugTrace("read directory entry failure");
    return 0;
  }
  std::size_t slot = rootSector[0] != 0 ? 1 : 0;

  std::array<std::uint8_t, kFatWindowBytes> fatWindow{};
  if (ReadSectors(device, 2, static_cast<std::uint32_t>(onDevice(fat1)), fatWindow) != Ok) {
    DebugTrace("read fat failure");
    return 0;
  }

  const std::uint32_t pieceSectors = sectorsPerCluster <= 2 ? sectorsPerCluster : kMaxPieceSectors;
  const std::uint32_t piecesPerCluster = (sectorsPerCluster + kMaxPieceSectors - 1) / kMaxPieceSectors;
  const std::uint64_t clustersInVolume = (volumeEnd - data) / sectorsPerCluster;
  const std::uint32_t lastWindowCluster = fat12 ? kLastFat12WindowCluster : kLastFat16WindowCluster;
  const std::uint32_t lastCluster =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(lastWindowCluster, clustersInVolume + 1));
  const std::uint32_t endOfChain = fat12 ? 0xFFF : 0xFFFF;

  std::uint64_t dataPointer = data;
  std::uint32_t nextCluster = 2;
  std::array<std::uint8_t, kMaxPieceSectors * kSectorSize> piece{};

  for (std::size_t index = 0; index < kSystemFiles.size(); ++index) {
    const SystemFile& file = kSystemFiles[index];
    const std::optional<std::filesystem::path> source = SystemFileSourcePath(dosVersion, static_cast<int>(index));
    const std::string path = source ? source->string() : SystemFileFolder().string();
    std::ifstream input;
    if (source && path.size() < kMaxSourcePath) {
      // Read-only: a write-protected system file is the normal case.
      input.open(*source, std::ios::binary);
      SetLastSystemError(input.is_open() ? 0 : errno);
    } else {
      SetLastSystemError(source ? ENAMETOOLONG : ENOENT);
    }
    TraceLastError(path.c_str());
    if (!input.is_open()) {
      DebugTrace("Open file:%s failure.", path.c_str());
      return 0;
    }

    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(*source, sizeError);
    if (sizeError) {
      SetLastSystemError(sizeError.value());
      TraceLastError("GetFileAttributesEx");
      return 1;
    }
    std::optional<std::uint8_t> attributes;
    {
      Settings& settings = SharedSettings();
      SystemFileAttributeReader reader;
      {
        std::lock_guard lock(settings.mutex);
        reader = settings.attributeReader;
      }
      if (reader) attributes = reader(*source);
    }

    const std::uint64_t sectors = (size + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t clusters = (sectors + sectorsPerCluster - 1) / sectorsPerCluster;
    if (clusters > 0 && nextCluster + clusters - 1 > lastCluster) {
      DebugTrace("System file %s does not fit: clusters %u to %llu, last usable %u", path.c_str(), nextCluster,
                 static_cast<unsigned long long>(nextCluster + clusters - 1), lastCluster);
      return 1;
    }

    std::span<std::uint8_t> entry = std::span(rootSector).subspan(slot * kDirEntrySize, kDirEntrySize);
    std::fill(entry.begin(), entry.end(), 0);
    PutText(entry, 0, file.directoryName);
    entry[kDirAttr] = attributes.value_or(DefaultSystemFileAttributes(static_cast<int>(index)));
    PutLe16(entry, kDirFstClusLo, clusters > 0 ? static_cast<std::uint16_t>(nextCluster) : 0);
    PutLe32(entry, kDirFileSize, static_cast<std::uint32_t>(size));
    ++slot;

    for (std::uint64_t j = 1; j <= clusters; ++j) {
      SetFatEntry(fatWindow, fat12, nextCluster, j == clusters ? endOfChain : nextCluster + 1);
      for (std::uint32_t p = 0; p < piecesPerCluster; ++p) {
        std::fill(piece.begin(), piece.end(), 0);
        const std::size_t pieceBytes = std::size_t{pieceSectors} * bytesPerSector;
        input.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(pieceBytes));
        const auto got = static_cast<std::size_t>(input.gcount());
        if (input.bad()) {
          SetLastSystemError(EIO);
          DebugTrace("ReadFile at Clus %d not enough:%d", static_cast<int>(j - 1), static_cast<int>(got));
          TraceLastError("ReadFile");
          return 1;
        }
        input.clear();  // the end of the file leaves the rest of the piece zero
        const auto target = static_cast<std::uint32_t>(onDevice(dataPointer));
        if (WriteSectors(device, pieceSectors, target, std::span(piece).first(pieceBytes)) != Ok) {
          DebugTrace("WriteDataToDisk error,at Clus %d,actual written %d", static_cast<int>(j - 1),
                     static_cast<int>(got));
          TraceLastError("WriteFile");
          return 1;
        }
        dataPointer += pieceSectors;
      }
      ++nextCluster;
    }
  }

  if (WriteSectors(device, 2, static_cast<std::uint32_t>(onDevice(fat1)), fatWindow) != Ok) {
    DebugTrace("Read first fat failure.");
    return 1;
  }
  if (fats >= 2 && WriteSectors(device, 2, static_cast<std::uint32_t>(onDevice(fat2)), fatWindow) != Ok) {
    DebugTrace("Read second fat failure.");
    return 1;
  }
  if (WriteSectors(device, 1, static_cast<std::uint32_t>(onDevice(root)), rootSector) != Ok) {
    DebugTrace("Write directory entry failure");
  }
  return 1;
}

}  // namespace quorvex

// The volume of the files subsystem on a disk opened by name, as the block-files page asks
// for one (app/volume_files.h), and the dates its rows show.
#include "app/volume_files.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "disk/sector_device.h"

namespace quorvex {
namespace {

class OpenedVolume final : public VolumeFiles {
 public:
  OpenedVolume(std::unique_ptr<SectorDevice> device, FatVolume volume)
      : device_(std::move(device)), volume_(std::move(volume)) {}

  FilesResult<std::vector<FileRow>> List(std::string_view folder) override {
    FilesResult<std::vector<FileEntry>> listed = volume_.List(folder);
    if (!listed) return listed.Error();
    std::vector<FileRow> rows;
    for (const FileEntry& entry : listed.Value()) {
      rows.push_back({entry.name, entry.shortName, entry.IsDirectory(), entry.size, DateText(entry.modified)});
    }
    return rows;
  }
  FilesResult<std::vector<std::uint8_t>> Read(std::string_view path, const FileProgress& progress) override {
    return volume_.ReadFile(path, progress);
  }
  FilesResult<std::string> Write(std::string_view path, std::span<const std::uint8_t> bytes,
                                 const WriteOptions& options) override {
    FilesResult<std::string> written = volume_.WriteFile(path, bytes, options);
    if (written && FlushSectorDevice(*device_) != SectorResult::Ok) return FilesError::WriteFailed;
    return written;
  }
  FilesStatus Remove(std::string_view path, bool folder) override {
    FilesStatus removed = folder ? volume_.RemoveDirectory(path) : volume_.Remove(path);
    if (removed && FlushSectorDevice(*device_) != SectorResult::Ok) return FilesError::WriteFailed;
    return removed;
  }
  FilesResult<std::string> MakeFolder(std::string_view path, bool shortNamesOnly) override {
    FilesResult<std::string> made = volume_.MakeDirectory(path, shortNamesOnly);
    if (made && FlushSectorDevice(*device_) != SectorResult::Ok) return FilesError::WriteFailed;
    return made;
  }
  VolumeSpace Space() override {
    const VolumeFacts& facts = volume_.Facts();
    const FilesResult<std::uint64_t> free = volume_.FreeBytes();
    // The bytes of all clusters: what the volume could hold.
    const std::uint64_t clusterBytes = std::uint64_t{facts.sectorsPerCluster} * 512;
    return {free ? free.Value() : 0, std::uint64_t{facts.clusterCount} * clusterBytes};
  }

 private:
  // The device first: the volume refers to it and goes before it.
  std::unique_ptr<SectorDevice> device_;
  FatVolume volume_;
};

}  // namespace

std::string DateText(const LocalTime& time) {
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", time.year, time.month, time.day, time.hour,
                time.minute);
  return text;
}

FilesResult<std::unique_ptr<VolumeFiles>> OpenVolumeFiles(const VolumePlace& place, bool forWriting, Clock clock) {
  // On the heap: the volume keeps referring to the device where it was opened.
  auto device = std::make_unique<SectorDevice>(
      OpenSectorDevice(place.deviceName, forWriting ? OpenMode::ReadWrite : OpenMode::ReadOnly));
  if (!*device) return forWriting ? FilesError::WriteFailed : FilesError::ReadFailed;
  FilesResult<FatVolume> volume = OpenFatVolume(*device, place.startSector, VolumeLimits{place.sectors}, clock);
  if (!volume) return volume.Error();
  return std::unique_ptr<VolumeFiles>(std::make_unique<OpenedVolume>(std::move(device), std::move(volume).Value()));
}

}  // namespace quorvex

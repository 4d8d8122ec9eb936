#include "files/fat_volume.h"

#include "app/texts.h"

namespace quorvex {

std::string_view FilesErrorText(FilesError error) {
  return Text(static_cast<TextId>(static_cast<int>(TextId::FilesNotFatVolume) + static_cast<int>(error)));
}

struct FatVolume::State {};

FatVolume::FatVolume(std::unique_ptr<State> state) : state_(std::move(state)) {}
FatVolume::FatVolume(FatVolume&&) noexcept = default;
FatVolume& FatVolume::operator=(FatVolume&&) noexcept = default;
FatVolume::~FatVolume() = default;

FilesResult<FatVolume> OpenFatVolume(SectorDevice&, std::uint64_t, const VolumeLimits&, Clock) {
  return FilesError::NotFatVolume;
}

}  // namespace quorvex

// The sector device: every byte the program moves to or from a disk goes through here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "disk/sector_backend.h"

namespace quorvex {

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::uint32_t kStagingSectors = 50;
inline constexpr std::uint32_t kFillBufferSectors = 40;
// "\\.\%s" must fit 29 characters.
inline constexpr std::size_t kMaxDeviceNameLength = 25;

// What a transfer did. The numbers are part of the system's own vocabulary (traces and
// messages quote them), so they stay fixed.
enum class [[nodiscard]] SectorResult : int {
  Ok = 0,
  SeekFailed = 3,
  TransferFailed = 4,
  ShortTransfer = 5,
};

// What a device was doing when it failed.
enum class DeviceStep { None, Open, Seek, Read, Write, Flush };

// Why a device's open, or its latest failed transfer or flush, failed: the system's code
// (never 0 once something failed), the step and the first sector it was aimed at. It is
// the device's own, so it still tells the truth after other calls on other devices.
struct DeviceError {
  int code = 0;
  DeviceStep step = DeviceStep::None;
  std::uint32_t sector = 0;

  explicit operator bool() const noexcept { return code != 0; }
};

// An open disk, volume or image. Movable, closed (and flushed if written) on destruction.
// A default-constructed device is the invalid handle of a failed open.
class SectorDevice {
 public:
  SectorDevice() noexcept = default;
  SectorDevice(std::unique_ptr<SectorBackend> backend, std::string name);
  SectorDevice(SectorDevice&&) noexcept;
  SectorDevice& operator=(SectorDevice&&) noexcept;
  SectorDevice(const SectorDevice&) = delete;
  SectorDevice& operator=(const SectorDevice&) = delete;
  ~SectorDevice();

  bool IsValid() const noexcept { return backend_ != nullptr; }
  explicit operator bool() const noexcept { return IsValid(); }
  const std::string& Name() const noexcept { return name_; }
  SectorBackend& Backend() noexcept { return *backend_; }
  bool WasWritten() const noexcept { return written_; }
  // Why the open failed (on an invalid device), or why the latest failed call failed; a
  // call that succeeds leaves it as it was.
  const DeviceError& LastError() const noexcept { return error_; }

 private:
  friend struct SectorDeviceAccess;

  std::unique_ptr<SectorBackend> backend_;
  std::string name_;
  bool written_ = false;
  DeviceError error_;
};

// How a device is opened. A job that only reads opens ReadOnly, so a disk or image this
// user may read but not write can still be looked at; where the platform locks a medium
// (an image file), readers share it and a writer has it alone.
enum class OpenMode { ReadWrite, ReadOnly };

// Opens a device by name: a name registered below, or a path (a name holding '/' or '\\') that
// the platform's path opener accepts. Names longer than 25 characters are refused.
// On failure the device is invalid and its LastError() tells why (never 0).
SectorDevice OpenSectorDevice(std::string_view name, OpenMode mode = OpenMode::ReadWrite);

SectorResult ReadSectors(SectorDevice& device, std::uint32_t count, std::uint32_t firstSector,
                         std::span<std::uint8_t> buffer);
// At most 50 sectors; more, or data shorter than count sectors, moves nothing.
SectorResult WriteSectors(SectorDevice& device, std::uint32_t count, std::uint32_t firstSector,
                          std::span<const std::uint8_t> data);

// A run of whole sectors of any length, given as pieces laid end to end, in one gathered
// platform call; for jobs that lay a region out in memory and put it down at once (a
// repeated fill is one buffer many times). `moved`, when given, receives the bytes that
// reached the device, also on a failed or short write.
SectorResult WriteSectorRun(SectorDevice& device, std::uint32_t firstSector,
                            std::span<const std::span<const std::uint8_t>> pieces, std::size_t* moved = nullptr);

// Called after each chunk of a fill with the sectors done and the total.
using FillProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;
SectorResult FillSectors(SectorDevice& device, std::uint32_t firstSector, std::uint32_t count,
                         std::uint8_t value, const FillProgress& progress = {});

// Tells the platform that `count` sectors from `firstSector` will be read soon: a scan of
// many scattered sectors asks for all of them first, so the medium fetches them together
// rather than one round trip after another. Only a hint: nothing is read or reported.
void WillReadSectors(SectorDevice& device, std::uint32_t firstSector, std::uint32_t count);

// Makes everything written so far durable: Ok, or TransferFailed when the flush failed.
SectorResult FlushSectorDevice(SectorDevice& device);
// Flushes a written device, then releases it. The result is the flush's.
SectorResult CloseSectorDevice(SectorDevice& device);

// The platform's part in opening: a registered name, or a path.
// An opener answers a backend, or nullptr after setting the last system error.
// Openers without a mode open every device as they always do (read-write); those that
// take one honour ReadOnly.
using SectorDeviceOpener = std::function<std::unique_ptr<SectorBackend>()>;
using ModalSectorDeviceOpener = std::function<std::unique_ptr<SectorBackend>(OpenMode mode)>;
using PathOpener = std::function<std::unique_ptr<SectorBackend>(const std::string& path)>;
using ModalPathOpener = std::function<std::unique_ptr<SectorBackend>(const std::string& path, OpenMode mode)>;

void RegisterSectorDevice(std::string name, SectorDeviceOpener opener);
void RegisterSectorDevice(std::string name, ModalSectorDeviceOpener opener);
void UnregisterSectorDevice(std::string_view name);
bool IsSectorDeviceRegistered(std::string_view name);
void SetPathOpener(PathOpener opener);
void SetPathOpener(ModalPathOpener opener);

// A name registered for as long as the object lives: whoever registers a name for a while
// (a source, a filter, a test) holds one, so that a failure on the way out (an exception,
// a failed assertion) cannot leave the name behind for the next job.
class [[nodiscard]] SectorDeviceRegistration {
 public:
  SectorDeviceRegistration() = default;
  SectorDeviceRegistration(std::string name, SectorDeviceOpener opener);
  SectorDeviceRegistration(std::string name, ModalSectorDeviceOpener opener);
  ~SectorDeviceRegistration() { Release(); }
  SectorDeviceRegistration(SectorDeviceRegistration&& other) noexcept;
  SectorDeviceRegistration& operator=(SectorDeviceRegistration&& other) noexcept;
  SectorDeviceRegistration(const SectorDeviceRegistration&) = delete;
  SectorDeviceRegistration& operator=(const SectorDeviceRegistration&) = delete;

  // Empty for a registration that was moved from or released.
  const std::string& Name() const { return name_; }
  // Takes the name out of the registry now.
  void Release();

 private:
  std::string name_;
};

}  // namespace quorvex

/*
 * Opens devices through a locked, process-wide registry of openers and moves whole sectors through
 * the backend that an open device owns. A transfer checks its arguments, seeks, then calls the
 * backend, and a failure is recorded on the device as code, step and sector. Writes set a flag
 * before the backend is called; flushing clears it, and closing flushes before the backend is
 * released. Fills share one process-wide buffer, so they run one at a time.
 */
#include "disk/sector_device.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "disk/trace.h"

namespace quorvex {

// The helpers below are free functions, so they change a device's private state through this
// friend.
struct SectorDeviceAccess {
  static void MarkWritten(SectorDevice& device) { device.written_ = true; }
  static void ClearWritten(SectorDevice& device) { device.written_ = false; }
  // Leaves the device invalid, since its backend pointer is now null; the name and the last error
  // stay readable.
  static std::unique_ptr<SectorBackend> Release(SectorDevice& device) {
    device.written_ = false;
    return std::move(device.backend_);
  }
  static void Record(SectorDevice& device, const DeviceError& error) { device.error_ = error; }
  static SectorDevice Failed(std::string_view name, int code) {
    SectorDevice device;
    device.name_ = std::string(name);
    device.error_ = {code, DeviceStep::Open, 0};
    return device;
  }
};

namespace {

constexpr std::size_t kStagingBytes = kStagingSectors * kSectorSize;
constexpr std::size_t kFillBufferBytes = kFillBufferSectors * kSectorSize;
// About 1 MiB of chunks per platform call.
constexpr std::size_t kFillChunksPerCall = 52;

struct Registry {
  std::mutex mutex;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, ModalSectorDeviceOpener, std::less<>> openers;
  ModalPathOpener pathOpener;
};

// Built on first use, so a registration made during static initialisation finds it ready.
Registry& DeviceRegistry() {
  static Registry registry;
  return registry;
}

// The process-wide fill buffer: all zero at start, then the byte of the latest fill over
// the extent that fill needed.
struct FillBuffer {
  // Held for a whole fill, not just while the bytes change: the backend reads them during the
  // write, and another fill could put a different value there.
  std::mutex mutex;
  std::array<std::uint8_t, kFillBufferBytes> bytes{};
  std::uint8_t value = 0;
  // How many leading sectors hold `value`; those after them may still hold an earlier fill's byte.
  // It starts at the full size because the zeroed array already matches a value of 0.
  std::uint32_t extentSectors = kFillBufferSectors;
};

FillBuffer& SharedFillBuffer() {
  static FillBuffer buffer;
  return buffer;
}

// A failed step is recorded on the device with the system's code; the platform leaves
// that code behind for the calling thread, as the trace reads it. Results that no failed
// system call explains still carry a reason, so that no caller's message can read as a
// success: a position not reached or a request refused before anything moved (EINVAL), a
// write cut short by the end of the medium (ENOSPC, as the system says of a full disk), a
// read cut short (EIO).
SectorResult Failed(SectorDevice& device, SectorResult result, DeviceStep step, std::uint32_t sector) {
  // Read before anything else runs here, since a later system call could replace the code.
  const int code = LastSystemError();
  SectorDeviceAccess::Record(device, {code != 0 ? code : EIO, step, sector});
  return result;
}

SectorResult Unexplained(SectorDevice& device, SectorResult result, DeviceStep step, std::uint32_t sector,
                         int code = EINVAL) {
  // Sets the thread's error code as well as the device's, so both tell the same reason.
  SetLastSystemError(code);
  SectorDeviceAccess::Record(device, {code, step, sector});
  return result;
}

bool PositionAt(SectorDevice& device, std::uint32_t firstSector) {
  // Widened before multiplying: sector 8388608 starts at byte 4294967296, which no longer fits 32
  // bits.
  const std::uint64_t position = static_cast<std::uint64_t>(firstSector) * kSectorSize;
  const std::optional<std::uint64_t> reached = device.Backend().Seek(position);
  if (!reached) static_cast<void>(Failed(device, SectorResult::SeekFailed, DeviceStep::Seek, firstSector));
  // A seek that succeeds but lands elsewhere counts as a failure, because the transfer after it
  // would touch the wrong sectors.
  if (reached && *reached != position) {
    static_cast<void>(Unexplained(device, SectorResult::SeekFailed, DeviceStep::Seek, firstSector));
  }
  return reached && *reached == position;
}

// Writes `data` at the position already reached (from the staging or the fill buffer).
SectorResult WriteHere(SectorDevice& device, std::uint32_t firstSector, std::span<const std::uint8_t> data) {
  std::size_t moved = 0;
  // Marked before the call because even a failed write may have moved some bytes, which a later
  // flush must still cover.
  SectorDeviceAccess::MarkWritten(device);
  if (!device.Backend().Write(data, moved)) {
    return Failed(device, SectorResult::TransferFailed, DeviceStep::Write, firstSector);
  }
  return moved == data.size()
             ? SectorResult::Ok
             : Unexplained(device, SectorResult::ShortTransfer, DeviceStep::Write, firstSector, ENOSPC);
}

}  // namespace

SectorDevice::SectorDevice(std::unique_ptr<SectorBackend> backend, std::string name)
    : backend_(std::move(backend)), name_(std::move(name)) {}

SectorDevice::SectorDevice(SectorDevice&& other) noexcept
    : backend_(std::move(other.backend_)),
      name_(std::move(other.name_)),
      written_(other.written_),
      error_(std::exchange(other.error_, {})) {
  // Moving leaves a plain bool unchanged, so it is reset by hand; the moved-from device is then
  // invalid with nothing left to flush.
  other.written_ = false;
}

SectorDevice& SectorDevice::operator=(SectorDevice&& other) noexcept {
  if (this != &other) {
    // A handle dropped without CloseSectorDevice has no one left to tell of a failed flush.
    static_cast<void>(CloseSectorDevice(*this));
    backend_ = std::move(other.backend_);
    name_ = std::move(other.name_);
    written_ = std::exchange(other.written_, false);
    error_ = std::exchange(other.error_, {});
  }
  return *this;
}

SectorDevice::~SectorDevice() { static_cast<void>(CloseSectorDevice(*this)); }

// A registered name is looked up first, even when it is a path; the path opener serves only paths
// that are not registered. Each refusal sets the thread's error code and returns an invalid device
// carrying the same code.
SectorDevice OpenSectorDevice(std::string_view name, OpenMode mode) {
  // A path holds a separator, "/" or a Windows "\\" (device names hold neither).
  const bool isPath = name.find_first_of("/\\") != std::string_view::npos;
  const auto refuse = [name](int code) {
    SetLastSystemError(code);
    return SectorDeviceAccess::Failed(name, code);
  };
  if (!isPath && name.size() > kMaxDeviceNameLength) return refuse(ENAMETOOLONG);
  if (name.empty()) return refuse(ENOENT);
  ModalSectorDeviceOpener opener;
  ModalPathOpener pathOpener;
  {
    // The opener is copied out and called after the lock is gone, so a slow open doesn't hold up
    // other threads and an opener may itself use the registry.
    Registry& registry = DeviceRegistry();
    std::lock_guard lock(registry.mutex);
    if (auto found = registry.openers.find(name); found != registry.openers.end()) {
      opener = found->second;
    } else if (isPath) {
      pathOpener = registry.pathOpener;
    }
  }
  std::unique_ptr<SectorBackend> backend;
  // Clears any code left by earlier calls, so that a code seen after a refusal doesn't come from
  // before this open.
  SetLastSystemError(0);
  if (opener) {
    backend = opener(mode);
  } else if (pathOpener) {
    backend = pathOpener(std::string(name), mode);
  } else {
    // Reached for an unknown device name, for a path when no path opener is set, and for a name
    // registered with an empty opener.
    return refuse(ENOENT);
  }
  if (!backend) {
    // An opener that refused without saying why still must not read as a success.
    return refuse(LastSystemError() != 0 ? LastSystemError() : EIO);
  }
  return SectorDevice(std::move(backend), std::string(name));
}

SectorResult ReadSectors(SectorDevice& device, std::uint32_t count, std::uint32_t firstSector,
                         std::span<std::uint8_t> buffer) {
  // The buffer may be larger than the request; just its first `bytes` bytes are offered to the
  // backend.
  const std::size_t bytes = static_cast<std::size_t>(count) * kSectorSize;
  if (!device.IsValid() || buffer.size() < bytes) {
    return Unexplained(device, SectorResult::TransferFailed, DeviceStep::Read, firstSector);
  }
  if (!PositionAt(device, firstSector)) return SectorResult::SeekFailed;
  std::size_t moved = 0;
  if (!device.Backend().Read(buffer.first(bytes), moved)) {
    TraceLastError("ReadFile");
    return Failed(device, SectorResult::TransferFailed, DeviceStep::Read, firstSector);
  }
  return moved == bytes ? SectorResult::Ok
                        : Unexplained(device, SectorResult::ShortTransfer, DeviceStep::Read, firstSector, EIO);
}

SectorResult WriteSectors(SectorDevice& device, std::uint32_t count, std::uint32_t firstSector,
                          std::span<const std::uint8_t> data) {
  const std::size_t bytes = static_cast<std::size_t>(count) * kSectorSize;
  // Refused before anything moves: a larger write could only come from a caller's fault.
  if (!device.IsValid() || count > kStagingSectors || data.size() < bytes) {
    return Unexplained(device, SectorResult::TransferFailed, DeviceStep::Write, firstSector);
  }
  // Holds 50 * 512 = 25600 bytes, so the limit on `count` above is also what keeps the copy within
  // this array.
  std::array<std::uint8_t, kStagingBytes> staging{};
  if (!PositionAt(device, firstSector)) return SectorResult::SeekFailed;
  std::copy_n(data.begin(), bytes, staging.begin());
  return WriteHere(device, firstSector, std::span<const std::uint8_t>(staging).first(bytes));
}

SectorResult WriteSectorRun(SectorDevice& device, std::uint32_t firstSector,
                            std::span<const std::span<const std::uint8_t>> pieces, std::size_t* moved) {
  std::size_t done = 0;
  // Zeroed before the checks, so a refused run reports 0 bytes and not the caller's old value.
  if (moved) *moved = 0;
  std::size_t bytes = 0;
  for (const auto piece : pieces) bytes += piece.size();
  // Only the total must be whole sectors: pieces of 300 and 212 bytes together make a valid run of
  // one.
  if (!device.IsValid() || bytes % kSectorSize != 0) {
    return Unexplained(device, SectorResult::TransferFailed, DeviceStep::Write, firstSector);
  }
  // A run past the last sector number would wrap round to sector 0.
  if (static_cast<std::uint64_t>(firstSector) + bytes / kSectorSize > std::uint64_t{1} << 32) {
    return Unexplained(device, SectorResult::SeekFailed, DeviceStep::Seek, firstSector);
  }
  // An empty run succeeds without a seek and without marking the device as written.
  if (bytes == 0) return SectorResult::Ok;
  if (!PositionAt(device, firstSector)) return SectorResult::SeekFailed;
  SectorDeviceAccess::MarkWritten(device);
  const bool called = device.Backend().WriteGathered(pieces, done);
  if (moved) *moved = done;
  if (!called) return Failed(device, SectorResult::TransferFailed, DeviceStep::Write, firstSector);
  return done == bytes ? SectorResult::Ok
                       : Unexplained(device, SectorResult::ShortTransfer, DeviceStep::Write, firstSector, ENOSPC);
}

// Progress is called while the buffer's lock is held, so the callback must not start another fill.
// A count of 0 returns Ok with no write and no progress call.
SectorResult FillSectors(SectorDevice& device, std::uint32_t firstSector, std::uint32_t count,
                         std::uint8_t value, const FillProgress& progress) {
  if (!device.IsValid()) return Unexplained(device, SectorResult::TransferFailed, DeviceStep::Write, firstSector);
  // A run past the last sector number would wrap round to sector 0.
  if (static_cast<std::uint64_t>(firstSector) + count > std::uint64_t{1} << 32) {
    return Unexplained(device, SectorResult::SeekFailed, DeviceStep::Seek, firstSector);
  }

  FillBuffer& fill = SharedFillBuffer();
  std::lock_guard lock(fill.mutex);
  const std::uint32_t needed = std::min(count, kFillBufferSectors);
  // Rewrites the buffer only when the value changed or too few sectors hold it. After a 10-sector
  // fill of 0xFF the extent is 10, so a 40-sector fill of 0xFF writes the buffer again, while
  // another of 5 reuses it.
  if (needed > 0 && (fill.value != value || fill.extentSectors < needed)) {
    std::fill_n(fill.bytes.begin(), static_cast<std::size_t>(needed) * kSectorSize, value);
    fill.value = value;
    fill.extentSectors = needed;
  }

  // Chunks of 40 sectors, each from the start of the fill buffer; runs of chunks go to the
  // platform as one gathered write so a large fill costs few calls.
  std::array<std::span<const std::uint8_t>, kFillChunksPerCall> pieces;
  std::uint32_t sector = firstSector;
  std::uint32_t remaining = count;
  while (remaining > 0) {
    std::size_t chunks = 0;
    // Plans up to 52 chunks, or 2080 sectors, without touching `remaining`, which counts down only
    // as chunks prove written. 100 sectors become chunks of 40, 40 and 20.
    for (std::uint32_t left = remaining; left > 0 && chunks < pieces.size(); ++chunks) {
      const std::uint32_t chunk = std::min(left, kFillBufferSectors);
      pieces[chunks] = std::span<const std::uint8_t>(fill.bytes).first(chunk * kSectorSize);
      left -= chunk;
    }
    if (!PositionAt(device, sector)) return SectorResult::SeekFailed;
    std::size_t moved = 0;
    SectorDeviceAccess::MarkWritten(device);
    const bool called = device.Backend().WriteGathered(std::span(pieces).first(chunks), moved);
    // Account chunk by chunk: a failed or short chunk ends the fill with its own result.
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::uint32_t chunk = static_cast<std::uint32_t>(pieces[i].size() / kSectorSize);
      // `moved` is used up chunk by chunk. With 30000 bytes moved, the first 20480-byte chunk
      // counts as done and the 9520 left fall short of the second, so the error names the sector
      // 40 past the start.
      if (moved < pieces[i].size()) {
        return called ? Unexplained(device, SectorResult::ShortTransfer, DeviceStep::Write, sector, ENOSPC)
                      : Failed(device, SectorResult::TransferFailed, DeviceStep::Write, sector);
      }
      moved -= pieces[i].size();
      sector += chunk;
      remaining -= chunk;
      if (progress) progress(count - remaining, count);
    }
    // Covers a call that failed although its byte count covers every chunk; `sector` is by now the
    // one after them.
    if (!called) return Failed(device, SectorResult::TransferFailed, DeviceStep::Write, sector);
  }
  return SectorResult::Ok;
}

void WillReadSectors(SectorDevice& device, std::uint32_t firstSector, std::uint32_t count) {
  if (!device.IsValid() || count == 0) return;
  device.Backend().WillRead(std::uint64_t{firstSector} * kSectorSize, std::uint64_t{count} * kSectorSize);
}

SectorResult FlushSectorDevice(SectorDevice& device) {
  if (!device.IsValid()) return Unexplained(device, SectorResult::TransferFailed, DeviceStep::Flush, 0);
  // Nothing written since the last successful flush means nothing to make durable, so the backend
  // isn't called.
  if (!device.WasWritten()) return SectorResult::Ok;
  if (!device.Backend().Flush()) return Failed(device, SectorResult::TransferFailed, DeviceStep::Flush, 0);
  // Cleared only after success: a failed flush leaves the device marked, and the next flush or
  // close tries again.
  SectorDeviceAccess::ClearWritten(device);
  return SectorResult::Ok;
}

// The backend is released even when the flush fails, so the result and the device's last error are
// what remain to tell of it. Closing again returns Ok.
SectorResult CloseSectorDevice(SectorDevice& device) {
  if (!device.IsValid()) return SectorResult::Ok;
  const SectorResult result = FlushSectorDevice(device);
  SectorDeviceAccess::Release(device).reset();
  return result;
}

void RegisterSectorDevice(std::string name, SectorDeviceOpener opener) {
  // Wrapping an empty opener in the lambda below would give one that looks usable but throws when
  // called; passing on an empty one makes the open refuse instead.
  if (!opener) {
    RegisterSectorDevice(std::move(name), ModalSectorDeviceOpener{});
    return;
  }
  RegisterSectorDevice(std::move(name),
                       ModalSectorDeviceOpener([opener = std::move(opener)](OpenMode) { return opener(); }));
}

void RegisterSectorDevice(std::string name, ModalSectorDeviceOpener opener) {
  Registry& registry = DeviceRegistry();
  std::lock_guard lock(registry.mutex);
  // Registering a name again replaces its opener; devices already open keep their backends.
  registry.openers.insert_or_assign(std::move(name), std::move(opener));
}

void UnregisterSectorDevice(std::string_view name) {
  Registry& registry = DeviceRegistry();
  std::lock_guard lock(registry.mutex);
  if (auto found = registry.openers.find(name); found != registry.openers.end()) {
    registry.openers.erase(found);
  }
}

// The member takes a copy because the parameter is then moved into the registry.
SectorDeviceRegistration::SectorDeviceRegistration(std::string name, SectorDeviceOpener opener) : name_(name) {
  RegisterSectorDevice(std::move(name), std::move(opener));
}

SectorDeviceRegistration::SectorDeviceRegistration(std::string name, ModalSectorDeviceOpener opener)
    : name_(name) {
  RegisterSectorDevice(std::move(name), std::move(opener));
}

SectorDeviceRegistration::SectorDeviceRegistration(SectorDeviceRegistration&& other) noexcept
    : name_(std::exchange(other.name_, {})) {}

SectorDeviceRegistration& SectorDeviceRegistration::operator=(SectorDeviceRegistration&& other) noexcept {
  if (this != &other) {
    // The name held so far leaves the registry before the other's is taken over; otherwise it
    // would stay registered with no owner.
    Release();
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

void SectorDeviceRegistration::Release() {
  if (name_.empty()) return;
  UnregisterSectorDevice(name_);
  name_.clear();
}

// Tells only that the name has an entry; the opener is neither called nor checked for being empty.
bool IsSectorDeviceRegistered(std::string_view name) {
  Registry& registry = DeviceRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.openers.find(name) != registry.openers.end();
}

void SetPathOpener(PathOpener opener) {
  // Empty is passed on as empty for the same reason as in RegisterSectorDevice.
  if (!opener) {
    SetPathOpener(ModalPathOpener{});
    return;
  }
  SetPathOpener(ModalPathOpener(
      [opener = std::move(opener)](const std::string& path, OpenMode) { return opener(path); }));
}

// An empty opener removes the current one, after which unregistered paths are refused with ENOENT.
void SetPathOpener(ModalPathOpener opener) {
  Registry& registry = DeviceRegistry();
  std::lock_guard lock(registry.mutex);
  registry.pathOpener = std::move(opener);
}

}  // namespace quorvex

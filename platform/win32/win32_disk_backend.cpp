/*
 * Opens raw Windows disks and volumes and serves them as sector backends. RegisterRawDevice ties a
 * name to an opener, which runs OpenRawDiskBackend with the mode asked for. That refuses what is
 * no disk, by name and then by handle type, and gives the open handle to a RawDiskBackend, which
 * closes it when destroyed. The backend's queries pass that handle to the storage helpers.
 */
#include "platform/win32/win32_disk_backend.h"

#include <limits>

#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/win32/win32_codes.h"
#include "platform/win32/win32_storage.h"

namespace quorvex::win32 {

// A raw device has no file size to keep writes inside: the device ends them itself.
RawDiskBackend::RawDiskBackend(Win32Calls& calls, win32::Handle handle)
    : FileHandleBackend(reinterpret_cast<void*>(handle), std::numeric_limits<std::uint64_t>::max()), calls_(calls) {}

// Closes through calls_, the same interface that opened the handle.
RawDiskBackend::~RawDiskBackend() { calls_.CloseHandle(reinterpret_cast<win32::Handle>(ReleaseHandle())); }

bool RawDiskBackend::QueryStorageDescriptor(StorageDescriptor& descriptor) {
  const std::optional<DiskDescriptor> answer = QueryStorageDescriptorOf(calls_, reinterpret_cast<win32::Handle>(FileHandleBackend::Handle()));
  if (!answer) return false;
  descriptor.busType = answer->busType;
  // A missing vendor or product becomes an empty string, so callers cannot tell it from an empty
  // one.
  descriptor.vendorId = answer->vendorId.value_or("");
  descriptor.productId = answer->productId.value_or("");
  return true;
}

bool RawDiskBackend::ReadCapacity10(std::array<std::uint8_t, 8>& answer) {
  return ReadCapacity10Of(calls_, reinterpret_cast<win32::Handle>(FileHandleBackend::Handle()), answer);
}

LayoutAnswer RawDiskBackend::QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) {
  return QueryDriveLayoutOf(calls_, reinterpret_cast<win32::Handle>(FileHandleBackend::Handle()), bufferBytes, first);
}

bool IsRawDevicePath(std::string_view path) { return path.starts_with("\\\\.\\") && path.size() > 4; }

std::unique_ptr<SectorBackend> OpenRawDiskBackend(Win32Calls& calls, const std::string& path, OpenMode mode) {
  // \\.\pipe\x, \\.\CON, \\.\COM1: no disk, and not opened.
  if (NamesNoFile(path)) {
    SetLastSystemError(kErrorNotADisk);
    return nullptr;
  }
  const std::uint32_t access = mode == OpenMode::ReadWrite ? kGenericRead | kGenericWrite : kGenericRead;
  const win32::Handle handle =
      calls.CreateFile(path, access, kShareRead | kShareWrite | kShareDelete, kOpenExisting, kAttributeNormal);
  if (handle == kInvalidHandle) {
    FailWithWin32Error(calls.LastError());
    return nullptr;
  }
  // A \\.\ name that is no disk (a pipe, a console, NUL) is refused before any transfer
  // could wait on it.
  if (calls.GetFileType(handle) != kFileTypeDisk) {
    // No backend owns the handle yet, so it is closed here.
    calls.CloseHandle(handle);
    SetLastSystemError(kErrorNotADisk);
    return nullptr;
  }
  return std::make_unique<RawDiskBackend>(calls, handle);
}

SectorDeviceRegistration RegisterRawDevice(Win32Calls& calls, std::string_view name) {
  // The opener keeps its own copy of the path but only a reference to calls, which must outlive
  // the registration.
  return SectorDeviceRegistration(std::string(name), ModalSectorDeviceOpener([&calls, path = RawPathOf(name)](OpenMode mode) {
                                    return OpenRawDiskBackend(calls, path, mode);
                                  }));
}

}  // namespace quorvex::win32

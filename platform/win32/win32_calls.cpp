// The real Win32 calls behind the seam, written against MinGW-w64's headers.
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <setupapi.h>

#include <cstring>
#include <vector>

#include "platform/win32/win32_calls.h"
#include "platform/win32/win32_codes.h"
#include "platform/win32/win32_storage.h"

namespace quorvex::win32 {
namespace {

// The layer's own constants are the SDK's.
static_assert(kGenericRead == GENERIC_READ && kGenericWrite == GENERIC_WRITE);
static_assert(kShareRead == FILE_SHARE_READ && kShareWrite == FILE_SHARE_WRITE && kShareDelete == FILE_SHARE_DELETE);
static_assert(kOpenExisting == OPEN_EXISTING && kAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kFileTypeDisk == FILE_TYPE_DISK);
static_assert(kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER && kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED && kErrorNoMoreItems == ERROR_NO_MORE_ITEMS);
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND && kErrorNotSupported == ERROR_NOT_SUPPORTED);
static_assert(kIoctlStorageQueryProperty == IOCTL_STORAGE_QUERY_PROPERTY);
static_assert(kIoctlStorageGetDeviceNumber == IOCTL_STORAGE_GET_DEVICE_NUMBER);
static_assert(kIoctlScsiPassThrough == IOCTL_SCSI_PASS_THROUGH);
static_assert(kIoctlDiskGetDriveLayout == IOCTL_DISK_GET_DRIVE_LAYOUT);
static_assert(kFsctlLockVolume == FSCTL_LOCK_VOLUME && kFsctlUnlockVolume == FSCTL_UNLOCK_VOLUME);
static_assert(kFsctlDismountVolume == FSCTL_DISMOUNT_VOLUME);
// CTL_CODE puts the function number above two method bits: 0x400 << 2 is 0x1000, and the methods 0
// to 3 make 0x1000 to 0x1003. Device type and access are 0 and add nothing.
static_assert(kIoctlSelectBlock == CTL_CODE(0, 0x400, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(kIoctlConfigureBlocks == CTL_CODE(0, 0x400, METHOD_IN_DIRECT, FILE_ANY_ACCESS));
static_assert(kIoctlProbeFilter == CTL_CODE(0, 0x400, METHOD_OUT_DIRECT, FILE_ANY_ACCESS));
static_assert(kIoctlQueryCurrentBlock == CTL_CODE(0, 0x400, METHOD_NEITHER, FILE_ANY_ACCESS));
static_assert(kStoragePropertyQueryBytes == sizeof(STORAGE_PROPERTY_QUERY));
static_assert(kDeviceNumberBytes == sizeof(STORAGE_DEVICE_NUMBER));
static_assert(kFileDeviceDisk == FILE_DEVICE_DISK);
// Two 4-byte fields and two single bytes come before RemovableMedia, hence 10. The string offsets
// count from the start of the descriptor.
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia) == 10);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == 16);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(kDriveLayoutHeaderBytes == offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry));
static_assert(kPartitionEntryBytes == sizeof(PARTITION_INFORMATION));
// A header of 8 bytes and four entries of 32: 8 + 4 * 32 = 136.
static_assert(kDriveLayoutHeaderBytes + 4 * kPartitionEntryBytes == 136);
// The pass-through layout depends on the program's width, because DataBufferOffset is
// pointer-sized: 4 bytes in a 32-bit build, 8 in a 64-bit one, which moves the fields after it. A
// wrong kNativePassThrough therefore stops the build instead of sending a malformed request.
static_assert(kNativePassThrough.structBytes == sizeof(SCSI_PASS_THROUGH));
static_assert(kNativePassThrough.dataTransferLengthAt == offsetof(SCSI_PASS_THROUGH, DataTransferLength));
static_assert(kNativePassThrough.timeOutValueAt == offsetof(SCSI_PASS_THROUGH, TimeOutValue));
static_assert(kNativePassThrough.dataBufferOffsetAt == offsetof(SCSI_PASS_THROUGH, DataBufferOffset));
static_assert(kNativePassThrough.dataBufferOffsetWidth == sizeof(SCSI_PASS_THROUGH::DataBufferOffset));
static_assert(kNativePassThrough.senseInfoOffsetAt == offsetof(SCSI_PASS_THROUGH, SenseInfoOffset));
static_assert(kNativePassThrough.cdbAt == offsetof(SCSI_PASS_THROUGH, Cdb));
// The sense area has to start behind the structure, or sense data would overwrite the request's
// own fields.
static_assert(kNativePassThrough.senseAt >= sizeof(SCSI_PASS_THROUGH));
static_assert(offsetof(SCSI_PASS_THROUGH, TargetId) == 4 && offsetof(SCSI_PASS_THROUGH, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == 8);
static_assert(kDigcfPresent == DIGCF_PRESENT && kDigcfAllClasses == DIGCF_ALLCLASSES);
static_assert(kDigcfProfile == DIGCF_PROFILE && kDigcfDeviceInterface == DIGCF_DEVICEINTERFACE);
static_assert(kSpdrpUpperFilters == SPDRP_UPPERFILTERS);
static_assert(kSpdrpPhysicalDeviceObjectName == SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
static_assert(kDifPropertyChange == DIF_PROPERTYCHANGE && kDicsStart == DICS_START && kDicsStop == DICS_STOP);
static_assert(kDicsFlagConfigSpecific == DICS_FLAG_CONFIGSPECIFIC);
static_assert(kDiNeedReboot == DI_NEEDREBOOT && kDiNeedRestart == DI_NEEDRESTART);
static_assert(kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ && kRegDword == REG_DWORD && kRegMultiSz == REG_MULTI_SZ);
// An 8-byte class-install header and three 4-byte fields: 8 + 12 = 20.
static_assert(sizeof(SP_PROPCHANGE_PARAMS) == 20);
// DeviceData and RefOf copy sizeof(SP_DEVINFO_DATA) bytes without a run-time check, so this bound
// is what keeps them inside DeviceRef. The next one does the same for InterfaceRef.
static_assert(sizeof(SP_DEVINFO_DATA) <= sizeof(DeviceRef::bytes));
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) <= sizeof(InterfaceRef::bytes));

// Copies field by field, so the layer's Guid need not share GUID's memory layout; only the last
// eight bytes are copied as a block.
GUID ToGuid(const Guid& guid) {
  GUID result{};
  result.Data1 = guid.data1;
  result.Data2 = guid.data2;
  result.Data3 = guid.data3;
  std::memcpy(result.Data4, guid.data4.data(), sizeof result.Data4);
  return result;
}

// 4 + 2 + 2 + 8 = 16, so GUID has no padding and ToGuid fills all of it.
static_assert(sizeof(GUID) == 16);

// Rebuilds the Setup API's structure from the stored bytes. Copying avoids a cast from a byte
// array that may not be aligned for it, and gives the calls a writable object while the DeviceRef
// stays const. cbSize comes from the bytes too, so the reference must be one that RefOf made: a
// default DeviceRef would pass a size of 0.
SP_DEVINFO_DATA DeviceData(const DeviceRef& device) {
  SP_DEVINFO_DATA data{};
  std::memcpy(&data, device.bytes.data(), sizeof data);
  return data;
}

// Keeps the whole structure, cbSize included, for DeviceData to restore later. In a 32-bit program
// it is 28 bytes and the last four of the reference stay zero.
DeviceRef RefOf(const SP_DEVINFO_DATA& data) {
  DeviceRef device;
  std::memcpy(device.bytes.data(), &data, sizeof data);
  return device;
}

HDEVINFO List(Handle list) { return reinterpret_cast<HDEVINFO>(list); }

// Forwards each call to the system and keeps no state of its own. Handles travel as numbers and
// are cast back here; closing them is left to the caller. Output arguments that are filled only on
// success keep their old value on failure, so callers must test the result first.
class SystemCalls final : public Win32Calls {
 public:
  // The value belongs to the calling thread and a later Win32 call may replace it, so read it
  // directly after the failure.
  std::uint32_t LastError() override { return ::GetLastError(); }

  Handle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                    std::uint32_t attributes) override {
    // A failed open yields INVALID_HANDLE_VALUE, all bits set, which is kInvalidHandle after the
    // cast; 0 is not the failure value.
    return reinterpret_cast<Handle>(::CreateFileA(path.c_str(), access, share, nullptr, disposition, attributes, nullptr));
  }
  bool CloseHandle(Handle handle) override { return ::CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0; }
  std::uint32_t GetFileType(Handle handle) override { return ::GetFileType(reinterpret_cast<HANDLE>(handle)); }
  bool DeviceIoControl(Handle handle, std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override {
    // With no overlapped structure the system requires a place for the byte count. It is copied to
    // the caller on failure as well.
    DWORD bytes = 0;
    // Empty spans go as null pointers with size 0. The const_cast is needed only because the Win32
    // prototype takes the input as a non-const pointer.
    const BOOL done = ::DeviceIoControl(reinterpret_cast<HANDLE>(handle), code,
                                        in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()),
                                        static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                                        static_cast<DWORD>(out.size()), &bytes, nullptr);
    returned = bytes;
    return done != 0;
  }

  std::uint32_t GetLogicalDriveStrings(std::span<char> buffer) override {
    // If the buffer is too small the system returns the size it needs, so a result larger than the
    // buffer means that no list was written.
    return ::GetLogicalDriveStringsA(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  bool GetDiskFreeSpaceEx(const std::string& root, std::uint64_t& totalBytes) override {
    ULARGE_INTEGER total{};
    if (!::GetDiskFreeSpaceExA(root.c_str(), nullptr, &total, nullptr)) return false;
    totalBytes = total.QuadPart;
    return true;
  }
  bool QueryDosDevice(const std::string& name, std::size_t capacity, std::string& target) override {
    std::string buffer(capacity, '\0');
    if (::QueryDosDeviceA(name.c_str(), buffer.data(), static_cast<DWORD>(capacity)) == 0) return false;
    // The system writes a list of null-terminated targets; assigning from c_str() stops at the
    // first null and so keeps the first one.
    target = buffer.c_str();
    return true;
  }
  std::string GetWindowsDirectory() override {
    char buffer[MAX_PATH + 1] = {};
    const UINT length = ::GetWindowsDirectoryA(buffer, sizeof buffer);
    // A length above MAX_PATH is the size the system would need, not the length of a text in the
    // buffer, so it counts as failure.
    return length == 0 || length > MAX_PATH ? std::string{} : std::string(buffer, length);
  }

  Handle GetClassDevs(const Guid* classGuid, std::uint32_t flags) override {
    GUID guid{};
    if (classGuid != nullptr) guid = ToGuid(*classGuid);
    // The GUID pointer is null when the caller gave none, since a pointer to the zeroed local
    // would ask for a class of zeros. The list returned stays allocated until
    // DestroyDeviceInfoList.
    const HDEVINFO list = ::SetupDiGetClassDevsA(classGuid != nullptr ? &guid : nullptr, nullptr, nullptr, flags);
    return list == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<Handle>(list);
  }
  bool EnumDeviceInterfaces(Handle list, const Guid& interfaceClass, std::uint32_t index, InterfaceRef& found) override {
    const GUID guid = ToGuid(interfaceClass);
    // 28 bytes in a 32-bit program, 32 in a 64-bit one: the Setup API takes its own width's.
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // Callers count index up from 0; the end of the list is also a false return, told from a real
    // failure by kErrorNoMoreItems.
    if (!::SetupDiEnumDeviceInterfaces(List(list), nullptr, &guid, index, &data)) return false;
    // The filled structure is kept whole because GetDeviceInterfaceDetail must hand it back to the
    // system.
    std::memcpy(found.bytes.data(), &data, sizeof data);
    return true;
  }
  bool GetDeviceInterfaceDetail(Handle list, const InterfaceRef& entry, std::size_t detailBytes,
                                std::string& devicePath, DeviceRef& device) override {
    SP_DEVICE_INTERFACE_DATA data{};
    std::memcpy(&data, entry.bytes.data(), sizeof data);
    // The detail's cbSize is the size of its fixed part for this program's width.
    std::vector<std::uint8_t> buffer(detailBytes, 0);
    // detailBytes must cover at least the fixed part of the structure, since cbSize is written
    // into the buffer before the system checks the size.
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // Passing info also yields the device that owns the interface, so a caller can go on to its
    // registry properties. A path too long for detailBytes makes the call fail; there is no second
    // try with a larger buffer.
    if (!::SetupDiGetDeviceInterfaceDetailA(List(list), &data, detail, static_cast<DWORD>(detailBytes), nullptr, &info)) {
      return false;
    }
    devicePath = detail->DevicePath;
    device = RefOf(info);
    return true;
  }
  bool EnumDeviceInfo(Handle list, std::uint32_t index, DeviceRef& device) override {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!::SetupDiEnumDeviceInfo(List(list), index, &info)) return false;
    device = RefOf(info);
    return true;
  }
  bool GetDeviceRegistryProperty(Handle list, const DeviceRef& device, std::uint32_t property, std::uint32_t& type,
                                 std::span<std::uint8_t> buffer, std::uint32_t& size) override {
    SP_DEVINFO_DATA info = DeviceData(device);
    DWORD valueType = 0;
    DWORD required = 0;
    const BOOL done = ::SetupDiGetDeviceRegistryPropertyA(List(list), &info, property, &valueType, buffer.data(),
                                                          static_cast<DWORD>(buffer.size()), &required);
    // Both are set even when the call fails, so after kErrorInsufficientBuffer size tells how much
    // room the value needs.
    type = valueType;
    size = required;
    return done != 0;
  }
  bool SetDeviceRegistryProperty(Handle list, const DeviceRef& device, std::uint32_t property,
                                 std::span<const std::uint8_t> data) override {
    SP_DEVINFO_DATA info = DeviceData(device);
    // The null pointer is chosen explicitly because an empty span may still hold a non-null one.
    return ::SetupDiSetDeviceRegistryPropertyA(List(list), &info, property, data.empty() ? nullptr : data.data(),
                                               static_cast<DWORD>(data.size())) != 0;
  }
  // Only stores the request with the device in this list; nothing changes until CallClassInstaller
  // runs with kDifPropertyChange on the same list and device.
  bool SetPropertyChangeParams(Handle list, const DeviceRef& device, std::uint32_t stateChange, std::uint32_t scope,
                               std::uint32_t hardwareProfile) override {
    SP_DEVINFO_DATA info = DeviceData(device);
    SP_PROPCHANGE_PARAMS params{};
    // cbSize is the size of the header alone, 8 bytes, while the full 20 go in the last argument
    // of the call.
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = stateChange;
    params.Scope = scope;
    params.HwProfile = hardwareProfile;
    return ::SetupDiSetClassInstallParamsA(List(list), &info, &params.ClassInstallHeader, sizeof params) != 0;
  }
  // Acts on the parameters stored before, so SetPropertyChangeParams comes first. Whether a
  // restart is needed shows afterwards in GetDeviceInstallFlags.
  bool CallClassInstaller(std::uint32_t function, Handle list, const DeviceRef& device) override {
    SP_DEVINFO_DATA info = DeviceData(device);
    return ::SetupDiCallClassInstaller(function, List(list), &info) != 0;
  }
  bool GetDeviceInstallFlags(Handle list, const DeviceRef& device, std::uint32_t& flags) override {
    SP_DEVINFO_DATA info = DeviceData(device);
    // The structure's size for this program's width (296 bytes only for a 32-bit one).
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof params;
    if (!::SetupDiGetDeviceInstallParamsA(List(list), &info, &params)) return false;
    flags = params.Flags;
    return true;
  }
  bool DestroyDeviceInfoList(Handle list) override { return ::SetupDiDestroyDeviceInfoList(List(list)) != 0; }

  bool CopyFile(const std::string& from, const std::string& to, bool failIfExists) override {
    return ::CopyFileA(from.c_str(), to.c_str(), failIfExists ? TRUE : FALSE) != 0;
  }
  // Opens the key if it exists and creates it otherwise. On success the caller owns the key and
  // ends it with CloseKey, not CloseHandle.
  bool CreateMachineKey(const std::string& path, Handle& key) override {
    HKEY opened = nullptr;
    const LONG result = ::RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &opened);
    // Registry functions return their error code instead of setting the thread's last error, so it
    // is stored here for LastError() to find.
    if (result != ERROR_SUCCESS) {
      ::SetLastError(static_cast<DWORD>(result));
      return false;
    }
    key = reinterpret_cast<Handle>(opened);
    return true;
  }
  bool SetRegistryValue(Handle key, const std::string& name, std::uint32_t type, std::span<const std::uint8_t> data) override {
    // The bytes go unchanged with their exact count, so for string types the caller includes the
    // terminating null in data.
    const LONG result = ::RegSetValueExA(reinterpret_cast<HKEY>(key), name.c_str(), 0, type, data.data(),
                                         static_cast<DWORD>(data.size()));
    if (result != ERROR_SUCCESS) ::SetLastError(static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
  }
  bool CloseKey(Handle key) override { return ::RegCloseKey(reinterpret_cast<HKEY>(key)) == ERROR_SUCCESS; }
};

}  // namespace

// The object is built on the first call, once even if threads race, and lives until the process
// ends, so references to it may be kept.
Win32Calls& SystemWin32() {
  static SystemCalls calls;
  return calls;
}

}  // namespace quorvex::win32

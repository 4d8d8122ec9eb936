/*
 * Answers a set of Win32 storage, device-setup, file-copy and registry calls from data held in
 * memory, so a test can script a machine and then check what was asked of it. CreateFile and
 * GetClassDevs hand out handles that later calls look up in open and lists_, so opening comes
 * before control codes and listing before enumeration. Many calls append a text line to the shared
 * log, in call order, and LogOf filters it; some keep arguments in separate vectors. Failures
 * mostly pass through Fail with an error code, either fixed or taken from the scripted device.
 */
#include "tests/windows/recorded_win32.h"

#include <algorithm>
#include <cstring>

#include "disk/bytes.h"
#include "platform/win32/win32_codes.h"

namespace quorvex::testing {

using namespace win32;

// Builds a storage descriptor as bytes: a zeroed 64-byte header, then the strings, each ending in
// NUL. The header fields at 12 and 16 hold string offsets. With vendor "ATA" and product "X",
// vendor lands at 64 and product at 68. A missing string leaves its offset at 0 and takes no
// space.
std::vector<std::uint8_t> DescriptorAnswer(std::uint32_t busType, std::optional<std::string> vendor,
                                           std::optional<std::string> product) {
  std::vector<std::uint8_t> answer(64, 0);
  PutLe32(answer, 28, busType);
  auto place = [&answer](std::size_t field, const std::optional<std::string>& text) {
    if (!text) return;
    // The offset must be stored before the text is appended, while the current size is still the
    // position where the text will begin.
    PutLe32(answer, field, static_cast<std::uint32_t>(answer.size()));
    answer.insert(answer.end(), text->begin(), text->end());
    answer.push_back(0);
  };
  place(12, vendor);
  place(16, product);
  return answer;
}

Handle RecordedWin32::CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                                 std::uint32_t disposition, std::uint32_t attributes) {
  // Logged before the lookup, so failed opens show up too. An access of 0 is marked "query".
  log.push_back("open " + path + (access == 0 ? " query" : ""));
  char flags[64];
  // Four values of a space and at most eight hex digits come to 36 characters, so the buffer
  // cannot overflow.
  std::snprintf(flags, sizeof flags, " %X %X %X %X", access, share, disposition, attributes);
  opens.push_back(path + flags);
  if (!devices.contains(path)) {
    lastError_ = kErrorFileNotFound;
    return kInvalidHandle;
  }
  // The handle is the counter after the increment. GetClassDevs and CreateMachineKey advance the
  // same counter, so files, lists and keys get distinct values.
  const Handle handle = next_ += 4;
  open[handle] = path;
  return handle;
}

bool RecordedWin32::CloseHandle(Handle handle) {
  const auto found = open.find(handle);
  if (found == open.end()) return Fail(6);
  // Must come before the erase, which invalidates the iterator that supplies the path.
  log.push_back("close " + found->second);
  open.erase(found);
  return true;
}

std::uint32_t RecordedWin32::GetFileType(Handle handle) {
  const auto found = open.find(handle);
  if (found == open.end()) {
    lastError_ = 6;  // ERROR_INVALID_HANDLE
    return 0;        // FILE_TYPE_UNKNOWN
  }
  log.push_back("type " + found->second);
  return devices[found->second].fileType;
}

// Looks up the device behind the handle, records the request, then answers by control code. Data
// that was not scripted gives the device's own failure code, and returned stays 0 on every
// failure.
bool RecordedWin32::DeviceIoControl(Handle handle, std::uint32_t code, std::span<const std::uint8_t> in,
                                    std::span<std::uint8_t> out, std::uint32_t& returned) {
  returned = 0;
  const auto found = open.find(handle);
  if (found == open.end()) return Fail(6);
  RecordedDevice& device = devices[found->second];
  // Records the call before it is answered, including the output size and whether a non-empty
  // input starts at the same address as the output.
  controls.push_back({found->second, code, std::vector<std::uint8_t>(in.begin(), in.end()), out.size(),
                      !in.empty() && in.data() == out.data()});
  char line[64];
  // At most 63 characters are kept. The fixed text and an eight-digit code use 19, which leaves 44
  // for the path.
  std::snprintf(line, sizeof line, "control %s 0x%X", found->second.c_str(), code);
  log.push_back(line);
  switch (code) {
    case kIoctlStorageQueryProperty:
      if (!device.descriptor) return Fail(device.failure);
      // A short buffer gets a truncated descriptor and still succeeds, so a caller may read just
      // the header first.
      std::copy_n(device.descriptor->begin(), std::min(out.size(), device.descriptor->size()), out.begin());
      returned = static_cast<std::uint32_t>(std::min(out.size(), device.descriptor->size()));
      return true;
    case kIoctlStorageGetDeviceNumber:
      // The answer is three 32-bit fields, hence 12 bytes: the recorded pair, then a zero.
      if (!device.deviceNumber || out.size() < 12) return Fail(device.failure);
      PutLe32(out, 0, device.deviceNumber->first);
      PutLe32(out, 4, device.deviceNumber->second);
      PutLe32(out, 8, 0);
      returned = 12;
      return true;
    case kIoctlScsiPassThrough:
      // The recorded capacity is written at offset 560, so 568 leaves eight bytes for it. The
      // whole buffer length is reported as returned.
      if (!device.capacity || out.size() < 568) return Fail(device.failure);
      std::copy(device.capacity->begin(), device.capacity->end(), out.begin() + 560);
      returned = static_cast<std::uint32_t>(out.size());
      return true;
    case kIoctlDiskGetDriveLayout: {
      // Noted before any check, so a caller that retries with larger buffers leaves each size it
      // tried.
      layoutBuffers.push_back(out.size());
      if (!device.partitions) return Fail(device.failure);
      // An 8-byte header plus 32 bytes per entry, with room for at least four entries. One
      // partition needs 136 bytes and five need 168.
      const std::size_t needed = 8 + 32 * std::max<std::size_t>(device.partitions->size(), 4);
      if (out.size() < needed) return Fail(kErrorInsufficientBuffer);
      PutLe32(out, 0, static_cast<std::uint32_t>(device.partitions->size()));
      for (std::size_t i = 0; i < device.partitions->size(); ++i) {
        const auto [start, length] = (*device.partitions)[i];
        // Start and length are 64-bit values stored low half first. Only these 16 bytes of each
        // entry are written; the rest, and any unused slots, keep what the caller had there.
        PutLe32(out, 8 + 32 * i, static_cast<std::uint32_t>(start));
        PutLe32(out, 12 + 32 * i, static_cast<std::uint32_t>(start >> 32));
        PutLe32(out, 16 + 32 * i, static_cast<std::uint32_t>(length));
        PutLe32(out, 20 + 32 * i, static_cast<std::uint32_t>(length >> 32));
      }
      returned = static_cast<std::uint32_t>(needed);
      return true;
    }
    case kFsctlLockVolume:
      return device.lockRefused ? Fail(kErrorAccessDenied) : true;
    case kFsctlDismountVolume:
      return true;
    // These four codes share one scripted number, which is delivered through returned; nothing is
    // written to the output buffer.
    case kIoctlSelectBlock:
    case kIoctlConfigureBlocks:
    case kIoctlProbeFilter:
    case kIoctlQueryCurrentBlock:
      if (!device.filterAnswer) return Fail(device.failure);
      returned = *device.filterAnswer;
      return true;
    default:
      return Fail(device.failure);
  }
}

std::uint32_t RecordedWin32::GetLogicalDriveStrings(std::span<char> buffer) {
  log.push_back("drive strings " + std::to_string(buffer.size()));
  // The two results count differently: too small a buffer yields the size needed with the final
  // NUL, success yields the length without it. For 8 recorded characters, a buffer of 8 returns 9
  // and a buffer of 9 returns 8.
  if (driveStrings.size() + 1 > buffer.size()) return static_cast<std::uint32_t>(driveStrings.size() + 1);
  std::copy(driveStrings.begin(), driveStrings.end(), buffer.begin());
  buffer[driveStrings.size()] = '\0';
  return static_cast<std::uint32_t>(driveStrings.size());
}

bool RecordedWin32::GetDiskFreeSpaceEx(const std::string& root, std::uint64_t& totalBytes) {
  const auto found = volumeBytes.find(root);
  if (found == volumeBytes.end()) return Fail(kErrorFileNotFound);
  totalBytes = found->second;
  return true;
}

// The capacity is logged but does not limit the target, which is returned whole.
bool RecordedWin32::QueryDosDevice(const std::string& name, std::size_t capacity, std::string& target) {
  log.push_back("dos device " + name + " " + std::to_string(capacity));
  const auto found = dosDevices.find(name);
  if (found == dosDevices.end()) return Fail(kErrorFileNotFound);
  target = found->second;
  return true;
}

Handle RecordedWin32::GetClassDevs(const Guid* classGuid, std::uint32_t flags) {
  // Kept even when the call is scripted to fail.
  classDevsFlags.push_back(flags);
  char line[64];
  std::snprintf(line, sizeof line, "class devs %08X 0x%X", classGuid != nullptr ? classGuid->data1 : 0u, flags);
  log.push_back(line);
  if (classDevsFail) {
    lastError_ = 13;
    return kInvalidHandle;
  }
  const Handle list = next_ += 4;
  // A list is remembered by the first 32 bits of its class GUID, or 0 for no class; that number is
  // the key into classes.
  lists_[list] = classGuid != nullptr ? classGuid->data1 : 0;
  return list;
}

// Resolves a list handle and device reference to the scripted entry, using the index that
// enumeration stored in the first byte. Returns null for an unknown list or an index past the end.
// The pointer goes into the vector, so it lasts only until that vector reallocates.
RecordedDeviceEntry* RecordedWin32::EntryOf(Handle list, const DeviceRef& device) {
  const auto found = lists_.find(list);
  if (found == lists_.end()) return nullptr;
  std::vector<RecordedDeviceEntry>& entries = classes[found->second];
  const std::size_t index = device.bytes[0];
  return index < entries.size() ? &entries[index] : nullptr;
}

bool RecordedWin32::EnumDeviceInterfaces(Handle list, const Guid& /*interfaceClass*/, std::uint32_t index,
                                         InterfaceRef& found) {
  const auto set = lists_.find(list);
  // An unknown list ends the enumeration just as an index past the last entry does. The class
  // comes from the list, not from the interface argument.
  if (set == lists_.end() || index >= classes[set->second].size()) return Fail(kErrorNoMoreItems);
  found.bytes[0] = static_cast<std::uint8_t>(index);
  return true;
}

bool RecordedWin32::GetDeviceInterfaceDetail(Handle list, const InterfaceRef& entry, std::size_t detailBytes,
                                             std::string& devicePath, DeviceRef& device) {
  log.push_back("interface detail " + std::to_string(detailBytes));
  // Carries the index over, so the device reference names the same entry in later calls. This
  // happens before the failure check, so it is set even when the call fails.
  device.bytes[0] = entry.bytes[0];
  RecordedDeviceEntry* recorded = EntryOf(list, device);
  if (recorded == nullptr || recorded->detailFails) return Fail(kErrorInsufficientBuffer);
  devicePath = recorded->interfacePath;
  return true;
}

bool RecordedWin32::EnumDeviceInfo(Handle list, std::uint32_t index, DeviceRef& device) {
  const auto set = lists_.find(list);
  if (set == lists_.end() || index >= classes[set->second].size()) return Fail(kErrorNoMoreItems);
  device.bytes[0] = static_cast<std::uint8_t>(index);
  return true;
}

bool RecordedWin32::GetDeviceRegistryProperty(Handle list, const DeviceRef& device, std::uint32_t property,
                                              std::uint32_t& type, std::span<std::uint8_t> buffer,
                                              std::uint32_t& size) {
  RecordedDeviceEntry* entry = EntryOf(list, device);
  if (entry == nullptr) return Fail(kErrorInvalidParameter);
  std::vector<std::uint8_t> value;
  if (property == kSpdrpPhysicalDeviceObjectName) {
    log.push_back("object name " + std::to_string(buffer.size()));
    type = kRegSz;
    value.assign(entry->objectName.begin(), entry->objectName.end());
    // The terminator counts towards the size: a two-character name reports 3 bytes.
    value.push_back(0);
  } else if (property == kSpdrpUpperFilters) {
    if (!entry->upperFilters) return Fail(13);  // ERROR_INVALID_DATA: no such value
    type = entry->upperFiltersType;
    value = *entry->upperFilters;
  } else {
    return Fail(kErrorInvalidParameter);
  }
  // Type and size are set before the buffer is checked, so a caller can pass an empty buffer to
  // learn the size and then call again.
  size = static_cast<std::uint32_t>(value.size());
  if (value.size() > buffer.size()) return Fail(kErrorInsufficientBuffer);
  std::copy(value.begin(), value.end(), buffer.begin());
  return true;
}

bool RecordedWin32::SetDeviceRegistryProperty(Handle list, const DeviceRef& device, std::uint32_t property,
                                              std::span<const std::uint8_t> data) {
  RecordedDeviceEntry* entry = EntryOf(list, device);
  log.push_back("set filters " + std::to_string(data.size()));
  if (entry == nullptr || property != kSpdrpUpperFilters || entry->setFiltersFails) return Fail(kErrorAccessDenied);
  // Empty data removes the value, after which reading it fails with code 13. Other data replaces
  // it, and later reads see the new bytes.
  if (data.empty()) {
    entry->upperFilters.reset();
  } else {
    entry->upperFilters = std::vector<std::uint8_t>(data.begin(), data.end());
    entry->upperFiltersType = kRegMultiSz;
  }
  return true;
}

bool RecordedWin32::SetPropertyChangeParams(Handle /*list*/, const DeviceRef& /*device*/, std::uint32_t stateChange,
                                            std::uint32_t scope, std::uint32_t hardwareProfile) {
  log.push_back("property change " + std::to_string(stateChange) + " " + std::to_string(scope) + " " +
                std::to_string(hardwareProfile));
  return true;
}

bool RecordedWin32::CallClassInstaller(std::uint32_t function, Handle list, const DeviceRef& device) {
  log.push_back("class installer " + std::to_string(function));
  RecordedDeviceEntry* entry = EntryOf(list, device);
  return entry != nullptr && !entry->installerFails ? true : Fail(kErrorAccessDenied);
}

bool RecordedWin32::GetDeviceInstallFlags(Handle list, const DeviceRef& device, std::uint32_t& flags) {
  RecordedDeviceEntry* entry = EntryOf(list, device);
  if (entry == nullptr) return Fail(kErrorInvalidParameter);
  flags = entry->installFlags;
  return true;
}

bool RecordedWin32::DestroyDeviceInfoList(Handle list) {
  log.push_back("destroy list");
  // A list can be destroyed once; a second attempt erases nothing and fails with code 6, though
  // both are logged.
  return lists_.erase(list) == 1 ? true : Fail(6);
}

// No file is touched: the outcome depends on copySucceeds alone, and failIfExists only alters the
// log line.
bool RecordedWin32::CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  log.push_back("copy " + from + " " + to + (failIfExists ? " keep" : " replace"));
  return copySucceeds ? true : Fail(kErrorFileNotFound);
}

bool RecordedWin32::CreateMachineKey(const std::string& path, Handle& key) {
  log.push_back("key " + path);
  key = next_ += 4;
  return true;
}

bool RecordedWin32::SetRegistryValue(Handle /*key*/, const std::string& name, std::uint32_t type,
                                     std::span<const std::uint8_t> data) {
  // The value and its type go into two vectors that grow together, so the same index in each
  // describes one call.
  values.emplace_back(name, std::vector<std::uint8_t>(data.begin(), data.end()));
  valueTypes.push_back(type);
  return true;
}

bool RecordedWin32::CloseKey(Handle /*key*/) {
  log.push_back("close key");
  return true;
}

// Returns the matching lines in call order. The match is on leading text only, so "close" selects
// "close key" as well as closed device handles.
std::vector<std::string> RecordedWin32::LogOf(const std::string& prefix) const {
  std::vector<std::string> lines;
  std::copy_if(log.begin(), log.end(), std::back_inserter(lines),
               [&prefix](const std::string& line) { return line.starts_with(prefix); });
  return lines;
}

}  // namespace quorvex::testing

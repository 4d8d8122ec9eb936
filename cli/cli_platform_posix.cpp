#include "cli/cli_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "disk/volume_probe.h"

namespace quorvex::cli {

namespace {

// A path in the devices' folder however it is written (dev/sdz from /, /dev/../dev/sdz).
bool InDeviceFolder(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return (error ? std::filesystem::path(path) : absolute).lexically_normal().string().starts_with("/dev/");
}

}  // namespace

PathKind KindOfPath(const std::string& path) {
  struct stat status {};
  // Nothing in /dev is an image to be: a name there that is missing is a disk that is not there.
  if (::stat(path.c_str(), &status) != 0) return InDeviceFolder(path) ? PathKind::Disk : PathKind::Other;
  if (S_ISBLK(status.st_mode)) return PathKind::Disk;
  return S_ISREG(status.st_mode) ? PathKind::Image : PathKind::Other;
}

int LookAtPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return 0;
  return S_ISDIR(status.st_mode) ? EISDIR : kErrorNotADisk;
}

std::string PlatformPath(const std::string& device) {
  return device.find('/') == std::string::npos ? "./" + device : device;
}

bool IsTerminal(int descriptor) { return ::isatty(descriptor) == 1; }

bool MayOpenRawDisks() { return ::geteuid() == 0; }

const char* RawDiskPrivilegeHint() { return "try as root"; }

}  // namespace quorvex::cli

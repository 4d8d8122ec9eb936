#include "cli/cli_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex::cli {

PathKind KindOfPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return path.starts_with("/dev/") ? PathKind::Disk : PathKind::Other;
  if (S_ISBLK(status.st_mode)) return PathKind::Disk;
  return S_ISREG(status.st_mode) ? PathKind::Image : PathKind::Other;
}

int LookAtPath(const std::string& path, bool& folder) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  folder = S_ISDIR(status.st_mode);
  return 0;
}

std::string PlatformPath(const std::string& device) {
  return device.find('/') == std::string::npos ? "./" + device : device;
}

bool IsTerminal(int descriptor) { return ::isatty(descriptor) == 1; }

bool MayOpenRawDisks() { return ::geteuid() == 0; }

const char* RawDiskPrivilegeHint() { return "try as root"; }

}  // namespace quorvex::cli

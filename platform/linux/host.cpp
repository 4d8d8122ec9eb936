#include "platform/linux/host.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/bootable_floppy.h"
#include "platform/image/image_backend.h"
#include "platform/linux/block_backend.h"

namespace quorvex {

// A source on a FAT file system keeps its DOS attributes; elsewhere there are none to read.
// Only a regular file is asked, and the open never waits on whatever the path names now.
std::optional<std::uint8_t> ReadFatAttributes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::uint32_t attributes = 0;
  const bool known =
      ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0;
  ::close(fd);
  if (!known) return std::nullopt;
  return static_cast<std::uint8_t>(attributes);
}

void InitialiseLinuxHost(const HostOptions& options) {
  SetSystemFileAttributeReader(ReadFatAttributes);
  SetPathOpener([](const std::string& path, OpenMode mode) -> std::unique_ptr<SectorBackend> {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      SetLastSystemError(errno);
      return nullptr;
    }
    if (S_ISBLK(status.st_mode)) return OpenBlockDeviceBackend(path, mode);
    // Anything else is an image, or refused as the image backend refuses it (a pipe, a
    // socket, a character device, a folder) without waiting on it.
    return OpenImageBackend(path, mode);
  });
  SetErrorTextProvider([](int code) { return HostErrorText(code); });
  if (options.traceToStandardError) {
    SetTraceSink([](std::string_view line) {
      std::fprintf(stderr, "trace: %.*s%s", static_cast<int>(line.size()), line.data(),
                   line.ends_with('\n') ? "" : "\n");
    });
  } else {
    ::openlog("quorvex", LOG_PID, LOG_USER);
    SetTraceSink([](std::string_view line) {
      ::syslog(LOG_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
    });
  }
}

std::string HostErrorText(int code) {
  // Code 0 reaches here only when a refusal forgot its reason; "Success" would be a lie.
  if (code == 0) return "the operation failed without a reason from the system";
  if (const char* described = DescribeRefusal(code)) return described;
  char buffer[128];
  return std::string(::strerror_r(code, buffer, sizeof buffer));
}

const char* DescribeOpenFailure(int code, OpenedKind kind) {
  if (const char* described = DescribeCommonOpenFailure(code, kind == OpenedKind::Disk)) return described;
  switch (code) {
    case EBUSY:
      return kind == OpenedKind::Image ? "the disk is in use: another job has the image open, or a block view over it is mounted or held"
                                       : "the disk is in use: a volume on it is mounted or another program holds it";
    case EACCES:
    case EPERM:
      return kind == OpenedKind::Image ? "permission denied" : "permission denied (raw disks need root)";
    default:
      return nullptr;
  }
}

}  // namespace quorvex

/*
 * Asks an open disk for its capacity with a SCSI command and, where the device takes none, builds
 * the same 8-byte answer from the size the kernel reports. Callers of ReadCapacity10OrKernelSize
 * thus decode one format in both cases. A pass-through call that fails for another reason is not
 * covered up by the kernel's size.
 */
#include "platform/linux/scsi_capacity.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>

#include "disk/bytes.h"
#include "disk/trace.h"

namespace quorvex {

void PrepareReadCapacity10(ReadCapacity10Request& request) {
  request.cdb.fill(0);
  request.cdb[0] = kReadCapacity10Opcode;
  request.data.fill(0);
  request.sense.fill(0);
  request.header = sg_io_hdr_t{};
  request.header.interface_id = 'S';
  request.header.dxfer_direction = SG_DXFER_FROM_DEV;
  request.header.cmd_len = kReadCapacity10CdbLength;
  request.header.mx_sb_len = 0;  // no sense data asked for
  request.header.dxfer_len = kReadCapacity10DataLength;
  // These pointers lead into request, so it must stay where it is until the ioctl returns; a copy
  // would still point at the first one.
  request.header.dxferp = request.data.data();
  request.header.cmdp = request.cdb.data();
  request.header.sbp = request.sense.data();
  request.header.timeout = kReadCapacity10TimeoutMs;
}

CapacityQuery SendReadCapacity10(int fd, std::array<std::uint8_t, 8>& answer) {
  ReadCapacity10Request request;
  PrepareReadCapacity10(request);
  if (::ioctl(fd, SG_IO, &request.header) != 0) {
    const int code = errno;
    SetLastSystemError(code);
    // The block layer answers these when the driver has no SCSI behind it.
    if (code == ENOTTY || code == EINVAL || code == ENOSYS) return CapacityQuery::NoPassThrough;
    return CapacityQuery::Failed;
  }
  // Written only when the ioctl went through; otherwise the caller's bytes stay as they were.
  answer = request.data;
  return CapacityQuery::Answered;
}

CapacityFigures DecodeReadCapacity10(std::span<const std::uint8_t, 8> answer) {
  // An address of 0xFFFFFFFF (a disk of 2 TiB or more) wraps to 0: no usable size.
  return {GetBe32(answer, 0) + 1, GetBe32(answer, 4)};
}

bool EncodeReadCapacity10(std::uint64_t sizeBytes, std::uint32_t blockLength,
                          std::array<std::uint8_t, 8>& answer) {
  // Less than one block would make the quotient 0, and taking 1 from it would wrap around.
  if (blockLength == 0 || sizeBytes < blockLength) return false;
  // For example 1048576 bytes in blocks of 512 are 2048 blocks, so the last address is 2047,
  // stored as 00 00 07 FF. A partial block at the end is not counted.
  const std::uint64_t lastBlock = std::min<std::uint64_t>(sizeBytes / blockLength - 1, 0xFFFFFFFFu);
  for (int i = 0; i < 4; ++i) {
    answer[i] = static_cast<std::uint8_t>(lastBlock >> (24 - 8 * i));
    answer[4 + i] = static_cast<std::uint8_t>(blockLength >> (24 - 8 * i));
  }
  return true;
}

bool ReadCapacity10OrKernelSize(int fd, std::uint64_t kernelSizeBytes, std::uint32_t logicalBlockSize,
                                std::array<std::uint8_t, 8>& answer) {
  switch (SendReadCapacity10(fd, answer)) {
    case CapacityQuery::Answered:
      return true;
    case CapacityQuery::NoPassThrough:
      return EncodeReadCapacity10(kernelSizeBytes, logicalBlockSize, answer);
    case CapacityQuery::Failed:
      break;
  }
  return false;
}

}  // namespace quorvex

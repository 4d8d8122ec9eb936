// Whole files in and out in one call, the same on every system the suites run on.
#include <fstream>

#include "tests/support/oracle.h"

namespace quorvex::testing {

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  // In one read: images are tens of megabytes, and a byte at a time crawls under the
  // sanitizers.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return {};
  const std::streamoff size = file.tellg();
  if (size <= 0) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quorvex::testing

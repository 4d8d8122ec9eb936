#include "disk/digest.h"

namespace quorvex {

Digest DigestNow(std::span<const std::uint8_t> bytes) {
  // Read through a volatile pointer, so the compiler cannot use what it knows of the bytes.
  const volatile std::uint8_t* data = bytes.data();
  Sha256 hash;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = data[i];
    hash.Add(std::span<const std::uint8_t>(&b, 1));
  }
  return hash.Finish();
}

}  // namespace quorvex

// Little-endian integers in the bytes of binary file formats.
#pragma once

#include <cstdint>

namespace sheets {

// Built from single bytes, so host byte order and alignment do not matter: bytes 34 12 give
// 0x1234.
inline std::uint16_t le16(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// p[0] is the lowest byte, p[3] the highest.
inline std::uint32_t le32(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// The first four bytes give the low half, the next four the high half.
inline std::uint64_t le64(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

}  // namespace sheets

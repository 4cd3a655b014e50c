// Password-encrypted OOXML packages (MS-OFFCRYPTO 2.3.4): a compound file with an
// "EncryptionInfo" stream (ECMA-376 standard or agile encryption) and an
// "EncryptedPackage" stream holding the encrypted zip package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sheets/cfb/cfb.h"

namespace sheets::crypto {

// Largest EncryptionInfo stream read.
inline constexpr std::size_t kMaxEncryptionInfoSize = 1u << 20;
// Largest decrypted package (it is held in memory).
inline constexpr std::uint64_t kMaxDecryptedPackageSize = 1ull << 30;
// Largest hash iteration count of agile encryption (the application writes 100000).
inline constexpr std::uint32_t kMaxSpinCount = 1000000;

// True when the compound file holds an encrypted package.
bool is_encrypted_package(const cfb::File& file);

// The decrypted package (the bytes of a zip archive), or nullopt when password is
// not the package's. Throws Error when the encryption data is damaged or uses a
// method this reader does not know.
std::optional<std::string> decrypt_package(const cfb::File& file, std::string_view password);

}  // namespace sheets::crypto

// Key derivations of the encryption methods of workbooks, shared by the decryptors
// and by the test kit's encryptors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sheets/crypto/primitives.h"

namespace sheets::crypto {

// XOR obfuscation, method 1 (MS-OFFCRYPTO 2.3.7.1 to 2.3.7.3). The password is
// taken as single bytes (the low byte of each character) and at most 15 of them.
std::uint16_t xor_verifier(std::string_view password);
std::uint16_t xor_key(std::string_view password);
std::array<std::uint8_t, 16> xor_array(std::string_view password);
// Method 1 data transformation of one byte (MS-OFFCRYPTO 2.3.7.4) at array index i.
inline std::uint8_t xor_decrypt_byte(std::uint8_t v, std::uint8_t key) {
  v = static_cast<std::uint8_t>(v ^ key);
  return static_cast<std::uint8_t>((v << 3) | (v >> 5));
}
inline std::uint8_t xor_encrypt_byte(std::uint8_t v, std::uint8_t key) {
  v = static_cast<std::uint8_t>((v >> 3) | (v << 5));
  return static_cast<std::uint8_t>(v ^ key);
}

// RC4 encryption (MS-OFFCRYPTO 2.3.6.2): the intermediate key from the password and
// salt, and the RC4 key of one block.
std::string rc4_base_key(std::string_view password, std::string_view salt);
std::string rc4_block_key(std::string_view base, std::uint32_t block);

// RC4 CryptoAPI encryption (MS-OFFCRYPTO 2.3.5.2): the SHA-1 of salt and password,
// and the RC4 key of one block for a key of key_bits (40 bits padded to 128).
std::string cryptoapi_base_hash(std::string_view password, std::string_view salt);
std::string cryptoapi_block_key(std::string_view base, std::uint32_t block, std::uint32_t key_bits);

// ECMA-376 standard encryption (MS-OFFCRYPTO 2.3.4.7): the AES key of key_bits.
std::string standard_key(std::string_view password, std::string_view salt, std::uint32_t key_bits);

// ECMA-376 agile encryption (MS-OFFCRYPTO 2.3.4.11): the iterated password hash,
// and from it the key for one block key, cut or padded with 0x36 to key_bytes.
std::string agile_password_hash(HashAlg alg, std::string_view password, std::string_view salt, std::uint32_t spin);
std::string agile_key(HashAlg alg, std::string_view hashed, std::string_view block_key, std::size_t key_bytes);
// The initialisation vector of an agile data segment or of a key-encryptor block:
// hash of salt and block key, cut or padded with 0x36 to block_size.
std::string agile_iv(HashAlg alg, std::string_view salt, std::string_view block_key, std::size_t block_size);

// Block keys of the password key encryptor (MS-OFFCRYPTO 2.3.4.13).
inline constexpr std::string_view kVerifierInputBlock{"\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79", 8};
inline constexpr std::string_view kVerifierValueBlock{"\xd7\xaa\x0f\x6d\x30\x61\x34\x4e", 8};
inline constexpr std::string_view kKeyValueBlock{"\x14\x6e\x0b\xe7\xab\xac\xd0\xd6", 8};

// Block keys of the data integrity of an agile encrypted package (MS-OFFCRYPTO
// 2.3.4.14): the IVs of the encrypted HMAC key and of the encrypted HMAC value.
inline constexpr std::string_view kIntegrityKeyBlock{"\x5f\xb2\xad\x01\x0c\xb9\xe1\xf6", 8};
inline constexpr std::string_view kIntegrityValueBlock{"\xa0\x67\x7f\x02\xb2\x2c\x84\x33", 8};

// Size of the segments of an agile encrypted package.
inline constexpr std::size_t kAgileSegment = 4096;

}  // namespace sheets::crypto

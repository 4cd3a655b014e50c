// Thin wrappers over Nettle's primitives (hashes, RC4, AES) in the shapes the
// key derivations of encrypted workbooks need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sheets::crypto {

enum class HashAlg { Md5, Sha1, Sha256, Sha384, Sha512 };

std::size_t hash_size(HashAlg alg);
// The digest of the concatenation of the parts.
std::string hash(HashAlg alg, std::string_view a, std::string_view b = {});

// The password as UTF-16LE bytes (UTF-8 in).
std::string utf16le(std::string_view utf8);
std::string le32_bytes(std::uint32_t v);

// HMAC (RFC 2104) with one of the hashes, fed in pieces.
class Hmac {
 public:
  Hmac(HashAlg alg, std::string_view key);
  ~Hmac();
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;
  void update(const std::uint8_t* data, std::size_t n);
  std::string digest();

 private:
  struct State;
  State* s_;
};

class Rc4 {
 public:
  Rc4();
  ~Rc4();
  Rc4(const Rc4&) = delete;
  Rc4& operator=(const Rc4&) = delete;
  void set_key(std::string_view key);
  void crypt(std::uint8_t* data, std::size_t n);
  void skip(std::size_t n);

 private:
  struct State;
  State* s_;
};

// AES with a 128-, 192- or 256-bit key; data a multiple of 16 bytes. Throws
// sheets::Error for another key size.
void aes_ecb_decrypt(std::string_view key, std::uint8_t* data, std::size_t n);
void aes_cbc_decrypt(std::string_view key, std::string_view iv, std::uint8_t* data, std::size_t n);
void aes_ecb_encrypt(std::string_view key, std::uint8_t* data, std::size_t n);
void aes_cbc_encrypt(std::string_view key, std::string_view iv, std::uint8_t* data, std::size_t n);

}  // namespace sheets::crypto

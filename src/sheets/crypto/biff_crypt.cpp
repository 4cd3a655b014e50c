/*
 * Checks a FILEPASS record against a password and builds the matching BiffDecryptor for the BIFF
 * reader. make_biff_decryptor picks the XOR, RC4 or CryptoAPI parser by the record's length and
 * version fields. Each parser derives a key through derive.h, then decrypts the stored verifier
 * and compares it with its stored hash. A mismatch returns nullptr, and a malformed record throws.
 * The RC4 decryptors share one base class that keeps the keystream between calls and rekeys at
 * every 1024-byte block boundary of the stream.
 */
#include "sheets/crypto/biff_crypt.h"

#include <cstring>

#include "sheets/crypto/derive.h"
#include "sheets/crypto/primitives.h"
#include "sheets/error.h"
#include "sheets/little_endian.h"

namespace sheets::crypto {
namespace {

// RC4 keys change every 1024 bytes of the stream (MS-XLS 2.2.10).
constexpr std::uint64_t kRc4Block = 1024;


// Every structural failure goes through here, so messages read "the FILEPASS record ..." and
// parsers need no return after calling it.
[[noreturn]] void damaged(const std::string& what) { throw Error("the FILEPASS record " + what); }

class XorDecryptor : public BiffDecryptor {
 public:
  explicit XorDecryptor(std::string_view password) : array_(xor_array(password)) {}
  // Example: pos 100, len 10 gives start 110, so the first byte uses array_[14] and the third
  // wraps to array_[0].
  void decrypt(uint16_t, uint64_t pos, uint8_t* data, size_t len) override {
    // The array index starts at the data's position plus its length (MS-XLS 2.2.10).
    const std::uint64_t start = pos + len;
    for (size_t i = 0; i < len; ++i) data[i] = xor_decrypt_byte(data[i], array_[(start + i) % 16]);
  }

 private:
  std::array<std::uint8_t, 16> array_;
};

// RC4 in 1024-byte blocks of the stream, each block with its own key; the keystream
// is kept between calls so that reading in order costs no rekeying.
class Rc4Decryptor : public BiffDecryptor {
 public:
  // A call may cross block boundaries. Example: pos 1000, len 100 decrypts 24 bytes with block 0's
  // key, then rekeys and decrypts 76 bytes of block 1.
  void decrypt(uint16_t, uint64_t pos, uint8_t* data, size_t len) override {
    while (len > 0) {
      const std::uint64_t block = pos / kRc4Block;
      const std::uint64_t off = pos % kRc4Block;
      // Rekeying is also needed when the offset goes backwards, because the stored keystream can
      // only be advanced, not rewound.
      if (!keyed_ || block != block_ || off < offset_) {
        rc4_.set_key(block_key(static_cast<std::uint32_t>(block)));
        keyed_ = true;
        block_ = block;
        offset_ = 0;
      }
      rc4_.skip(static_cast<std::size_t>(off - offset_));
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(len, kRc4Block - off));
      rc4_.crypt(data, take);
      offset_ = off + take;
      data += take;
      pos += take;
      len -= take;
    }
  }

 protected:
  virtual std::string block_key(std::uint32_t block) const = 0;

 private:
  Rc4 rc4_;
  bool keyed_ = false;
  // block_ is the key's block number and offset_ is how far into that block the keystream has been
  // consumed.
  std::uint64_t block_ = 0, offset_ = 0;
};

// RC4 encryption, header version 1.1 (MS-OFFCRYPTO 2.3.6).
class PlainRc4Decryptor : public Rc4Decryptor {
 public:
  explicit PlainRc4Decryptor(std::string base) : base_(std::move(base)) {}

 protected:
  std::string block_key(std::uint32_t block) const override { return rc4_block_key(base_, block); }

 private:
  std::string base_;
};

// RC4 CryptoAPI encryption (MS-OFFCRYPTO 2.3.5).
class CryptoApiDecryptor : public Rc4Decryptor {
 public:
  CryptoApiDecryptor(std::string base, std::uint32_t bits) : base_(std::move(base)), bits_(bits) {}

 protected:
  std::string block_key(std::uint32_t block) const override { return cryptoapi_block_key(base_, block, bits_); }

 private:
  std::string base_;
  std::uint32_t bits_;
};

// Copies raw bytes into a std::string so they can be compared with the strings that hash()
// returns.
std::string bytes(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// RC4 encryption header and verifier (MS-OFFCRYPTO 2.3.6.1, 2.3.6.4).
std::unique_ptr<BiffDecryptor> rc4(const uint8_t* p, size_t len, std::string_view password) {
  // 48 bytes are the 16-byte salt, the 16-byte encrypted verifier and its 16-byte encrypted MD5.
  if (len < 48) damaged("is too short for its RC4 header");
  const std::string base = rc4_base_key(password, bytes(p, 16));
  Rc4 r;
  r.set_key(rc4_block_key(base, 0));
  uint8_t v[32];
  std::memcpy(v, p + 16, 32);
  // Verifier and hash are decrypted as one run of block 0's keystream, so the hash uses keystream
  // bytes 16 to 31.
  r.crypt(v, 32);
  if (hash(HashAlg::Md5, bytes(v, 16)) != bytes(v + 16, 16)) return nullptr;
  return std::make_unique<PlainRc4Decryptor>(base);
}

// RC4 CryptoAPI encryption header and verifier (MS-OFFCRYPTO 2.3.5.1, 2.3.2, 2.3.3).
std::unique_ptr<BiffDecryptor> cryptoapi(const uint8_t* p, size_t len, std::string_view password) {
  // Flags, header size, then the header.
  if (len < 8) damaged("is too short for its CryptoAPI header");
  const std::uint32_t header_size = le32(p + 4);
  // Checking against len - 8 cannot underflow, because len >= 8 was checked above.
  if (header_size < 32 || header_size > len - 8) damaged("has a wrong CryptoAPI header size");
  const uint8_t* h = p + 8;
  const std::uint32_t alg = le32(h + 8);
  std::uint32_t bits = le32(h + 16);
  // Only these two cipher ids are accepted; any other value throws.
  if (alg != 0 && alg != 0x6801) damaged("names an unsupported cipher");
  // A zero key size is taken as 40 bits.
  if (bits == 0) bits = 40;
  if (bits < 40 || bits > 128 || bits % 8 != 0) damaged("has an unsupported key size");
  const uint8_t* v = h + header_size;
  const std::size_t rest = len - 8 - header_size;
  // 60 bytes: salt size, salt, verifier, verifier-hash size, and the 20-byte SHA-1 verifier hash.
  if (rest < 4 + 16 + 16 + 4 + 20) damaged("is too short for its verifier");
  const std::uint32_t salt_size = le32(v);
  if (salt_size != 16) damaged("has a wrong salt size");
  const std::string base = cryptoapi_base_hash(password, bytes(v + 4, 16));
  Rc4 r;
  r.set_key(cryptoapi_block_key(base, 0, bits));
  uint8_t ver[16], vh[20];
  std::memcpy(ver, v + 20, 16);
  // The hash is at v + 40, which skips the 4-byte hash size at v + 36 without checking it.
  std::memcpy(vh, v + 40, 20);
  r.crypt(ver, 16);
  r.crypt(vh, 20);
  if (hash(HashAlg::Sha1, bytes(ver, 16)) != bytes(vh, 20)) return nullptr;
  return std::make_unique<CryptoApiDecryptor>(base, bits);
}

std::unique_ptr<BiffDecryptor> xor_obfuscation(const uint8_t* p, std::string_view password) {
  const std::uint16_t key = le16(p), verifier = le16(p + 2);
  if (xor_key(password) != key || xor_verifier(password) != verifier) return nullptr;
  return std::make_unique<XorDecryptor>(password);
}

}  // namespace

// FILEPASS (MS-XLS 2.4.117): BIFF8 names the method first; the 4-byte BIFF5 form is
// always XOR obfuscation.
std::unique_ptr<BiffDecryptor> make_biff_decryptor(const uint8_t* p, size_t len, std::string_view password) {
  // In the 4-byte form the record holds only the XOR key and verifier, with no method field.
  if (len == 4) return xor_obfuscation(p, password);
  if (len < 6) damaged("is too short");
  const std::uint16_t type = le16(p);
  // Type 0 puts the 4-byte XOR key and verifier after the type, and len >= 6 guarantees they are
  // there.
  if (type == 0) return xor_obfuscation(p + 2, password);
  if (type != 1) damaged("names an unknown encryption method (" + std::to_string(type) + ")");
  const std::uint16_t major = le16(p + 2), minor = le16(p + 4);
  if (major == 1 && minor == 1) return rc4(p + 6, len - 6, password);
  if ((major == 2 || major == 3 || major == 4) && minor == 2) return cryptoapi(p + 6, len - 6, password);
  damaged("names an unsupported encryption version (" + std::to_string(major) + "." + std::to_string(minor) + ")");
}

}  // namespace sheets::crypto

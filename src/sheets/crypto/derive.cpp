#include "sheets/crypto/derive.h"

#include <algorithm>

namespace sheets::crypto {
namespace {

// MS-OFFCRYPTO 2.3.7.2.
constexpr std::uint16_t kInitialCode[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                            0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
constexpr std::uint16_t kXorMatrix[105] = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
    0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
    0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
    0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
    0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
    0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
    0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
// MS-OFFCRYPTO 2.3.7.3.
constexpr std::uint8_t kPad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                   0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

// The password's bytes for XOR obfuscation: the low byte of each UTF-16 unit, at most 15.
std::string xor_bytes(std::string_view password) {
  const std::string u = utf16le(password);
  std::string out;
  // Stops at the last whole UTF-16 unit; a character outside the BMP contributes the low bytes of
  // both of its surrogate units.
  for (std::size_t i = 0; i + 1 < u.size() && out.size() < 15; i += 2) out += u[i];
  return out;
}

std::uint8_t xor_ror(std::uint8_t a, std::uint8_t b) {
  const std::uint8_t v = static_cast<std::uint8_t>(a ^ b);
  return static_cast<std::uint8_t>((v >> 1) | (v << 7));
}

// Truncates h to n bytes, or pads it with 0x36 bytes when the hash is shorter than n.
std::string fit(std::string h, std::size_t n) {
  h.resize(n, '\x36');
  return h;
}

}  // namespace

std::uint16_t xor_verifier(std::string_view password) {
  const std::string p = xor_bytes(password);
  std::uint16_t v = 0;
  // A byte holding the password length is put in front, and the loop below runs from the last
  // password byte back to this length byte.
  std::string bytes = std::string(1, static_cast<char>(p.size())) + p;
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    // Bit 14 is moved to bit 0 and the rest shift left within 15 bits, so v never has its top bit
    // set before the final xor.
    const std::uint16_t i1 = (v & 0x4000) ? 1 : 0;
    const std::uint16_t i2 = static_cast<std::uint16_t>((v * 2) & 0x7FFF);
    v = static_cast<std::uint16_t>((i1 | i2) ^ static_cast<std::uint8_t>(*it));
  }
  return static_cast<std::uint16_t>(v ^ 0xCE4B);
}

std::uint16_t xor_key(std::string_view password) {
  const std::string p = xor_bytes(password);
  if (p.empty()) return 0;
  // The starting value depends only on the password length, which is 1 to 15 here.
  std::uint16_t key = kInitialCode[p.size() - 1];
  // 0x68 is the last index of kXorMatrix. Each password byte uses 7 entries, walking down from the
  // last byte of the password, so 15 bytes use all 105 entries.
  int element = 0x68;
  for (auto it = p.rbegin(); it != p.rend(); ++it) {
    std::uint8_t c = static_cast<std::uint8_t>(*it);
    for (int k = 0; k < 7; ++k) {
      // The bits of c are tested from bit 6 down to bit 0 as c is doubled.
      if (c & 0x40) key ^= kXorMatrix[element];
      c = static_cast<std::uint8_t>(c * 2);
      --element;
    }
  }
  return key;
}

std::array<std::uint8_t, 16> xor_array(std::string_view password) {
  const std::string p = xor_bytes(password);
  const std::uint16_t key = xor_key(password);
  const std::uint8_t hi = static_cast<std::uint8_t>(key >> 8), lo = static_cast<std::uint8_t>(key & 0xFF);
  std::array<std::uint8_t, 16> a{};
  int index = static_cast<int>(p.size());
  auto pb = [&](int i) { return static_cast<std::uint8_t>(p[static_cast<std::size_t>(i)]); };
  // Even positions are xored with the key's low byte and odd positions with its high byte. For a
  // 3-byte password, a[3] gets kPad[0] and a[2] gets the last password byte.
  if (index % 2 == 1) {
    a[static_cast<std::size_t>(index)] = xor_ror(kPad[0], hi);
    --index;
    a[static_cast<std::size_t>(index)] = xor_ror(pb(static_cast<int>(p.size()) - 1), lo);
  }
  while (index > 0) {
    --index;
    a[static_cast<std::size_t>(index)] = xor_ror(pb(index), hi);
    --index;
    a[static_cast<std::size_t>(index)] = xor_ror(pb(index), lo);
  }
  // The pad fills from the end backwards. For length 3, a[15] down to a[4] take kPad[12] down to
  // kPad[1], after the kPad[0] already placed at a[3].
  index = 15;
  int pad = 15 - static_cast<int>(p.size());
  while (pad > 0) {
    a[static_cast<std::size_t>(index)] = xor_ror(kPad[pad], hi);
    --index;
    --pad;
    a[static_cast<std::size_t>(index)] = xor_ror(kPad[pad], lo);
    --index;
    --pad;
  }
  return a;
}

std::string rc4_base_key(std::string_view password, std::string_view salt) {
  // Only the first 5 bytes of the password's MD5 are kept.
  const std::string h0 = hash(HashAlg::Md5, utf16le(password)).substr(0, 5);
  std::string buf;
  // With a 16-byte salt the buffer is 16 × 21 = 336 bytes.
  for (int i = 0; i < 16; ++i) {
    buf += h0;
    buf += salt;
  }
  return hash(HashAlg::Md5, buf).substr(0, 5);
}

std::string rc4_block_key(std::string_view base, std::uint32_t block) {
  // The key is the full 16-byte MD5 of the base followed by the block number.
  return hash(HashAlg::Md5, base, le32_bytes(block));
}

std::string cryptoapi_base_hash(std::string_view password, std::string_view salt) {
  return hash(HashAlg::Sha1, salt, utf16le(password));
}

std::string cryptoapi_block_key(std::string_view base, std::uint32_t block, std::uint32_t key_bits) {
  std::string k = hash(HashAlg::Sha1, base, le32_bytes(block)).substr(0, key_bits / 8);
  // Example: 40 bits gives 5 hash bytes padded with zeros to 16. 56 bits gives 7 bytes and no
  // padding.
  if (key_bits == 40) k.resize(16, '\0');
  return k;
}

std::string standard_key(std::string_view password, std::string_view salt, std::uint32_t key_bits) {
  std::string h = hash(HashAlg::Sha1, salt, utf16le(password));
  // The 50000 rounds each hash the round number before the previous hash.
  for (std::uint32_t i = 0; i < 50000; ++i) h = hash(HashAlg::Sha1, le32_bytes(i), h);
  h = hash(HashAlg::Sha1, h, le32_bytes(0));
  // h is 20 bytes, so only the first 20 bytes of each 64-byte buffer are xored.
  std::string b1(64, '\x36'), b2(64, '\x5c');
  for (std::size_t i = 0; i < h.size(); ++i) {
    b1[i] = static_cast<char>(b1[i] ^ h[i]);
    b2[i] = static_cast<char>(b2[i] ^ h[i]);
  }
  const std::string x = hash(HashAlg::Sha1, b1) + hash(HashAlg::Sha1, b2);
  // The two SHA-1 digests give 40 bytes. A 128-bit key takes 16 of them, and sizes above 320 bits
  // are capped at 40.
  return x.substr(0, std::min<std::size_t>(key_bits / 8, x.size()));
}

std::string agile_password_hash(HashAlg alg, std::string_view password, std::string_view salt, std::uint32_t spin) {
  std::string h = hash(alg, salt, utf16le(password));
  // spin comes from the caller, and zero leaves the salted hash unchanged.
  for (std::uint32_t i = 0; i < spin; ++i) h = hash(alg, le32_bytes(i), h);
  return h;
}

std::string agile_key(HashAlg alg, std::string_view hashed, std::string_view block_key, std::size_t key_bytes) {
  // Example: a 20-byte SHA-1 for a 32-byte key gets 12 bytes of 0x36 appended; a 16-byte key
  // truncates it.
  return fit(hash(alg, hashed, block_key), key_bytes);
}

std::string agile_iv(HashAlg alg, std::string_view salt, std::string_view block_key, std::size_t block_size) {
  return fit(hash(alg, salt, block_key), block_size);
}

}  // namespace sheets::crypto

/*
 * Wraps Nettle's hashes, HMAC, RC4 and AES. All hashes go through one template that feeds two
 * parts into a fresh context. Hmac and Rc4 keep their Nettle state in a heap-allocated State that
 * their destructors free. Each AES call checks that the data is whole 16-byte blocks, builds an
 * Aes context for the key's size, and hands the matching Nettle function to Nettle's ECB loop or
 * CBC mode, working in place.
 */
#include "sheets/crypto/primitives.h"

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/hmac.h>
#include <nettle/nettle-meta.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <cstring>
#include <vector>

#include "platform/text.h"
#include "sheets/error.h"

namespace sheets::crypto {
namespace {

// Hashes a and then b into one digest. Size must be what Digest writes; SHA-384, for example, runs
// on a sha512_ctx but writes 48 bytes.
template <class Ctx, void (*Init)(Ctx*), void (*Update)(Ctx*, size_t, const uint8_t*),
          void (*Digest)(Ctx*, size_t, uint8_t*), std::size_t Size>
std::string digest(std::string_view a, std::string_view b) {
  Ctx ctx;
  Init(&ctx);
  Update(&ctx, a.size(), reinterpret_cast<const uint8_t*>(a.data()));
  Update(&ctx, b.size(), reinterpret_cast<const uint8_t*>(b.data()));
  std::string out(Size, '\0');
  Digest(&ctx, Size, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// Nettle's AES function of one key size in the shape of its generic cipher function.
template <class Ctx, void (*F)(const Ctx*, size_t, uint8_t*, const uint8_t*)>
void call(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src) {
  F(static_cast<const Ctx*>(ctx), n, dst, src);
}

// One AES context for any of the three key sizes.
struct Aes {
  // Only the member that matches bits is keyed, and fn picks the Nettle function for that same
  // member.
  union {
    aes128_ctx k128;
    aes192_ctx k192;
    aes256_ctx k256;
  } ctx;
  std::size_t bits = 0;
  Aes(std::string_view key, bool decrypt) {
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    // Set before the switch so that the error can report the rejected size; for example, a 20-byte
    // key reports 160 bits.
    bits = key.size() * 8;
    switch (key.size()) {
      case 16: decrypt ? aes128_set_decrypt_key(&ctx.k128, k) : aes128_set_encrypt_key(&ctx.k128, k); break;
      case 24: decrypt ? aes192_set_decrypt_key(&ctx.k192, k) : aes192_set_encrypt_key(&ctx.k192, k); break;
      case 32: decrypt ? aes256_set_decrypt_key(&ctx.k256, k) : aes256_set_encrypt_key(&ctx.k256, k); break;
      default: throw Error("the encryption uses an unsupported AES key size (" + std::to_string(bits) + " bits)");
    }
  }
  // Any size other than 128 or 192 gets the 256-bit function; the constructor has already rejected
  // other sizes.
  nettle_cipher_func* fn(bool decrypt) const {
    if (bits == 128) return decrypt ? call<aes128_ctx, aes128_decrypt> : call<aes128_ctx, aes128_encrypt>;
    if (bits == 192) return decrypt ? call<aes192_ctx, aes192_decrypt> : call<aes192_ctx, aes192_encrypt>;
    return decrypt ? call<aes256_ctx, aes256_decrypt> : call<aes256_ctx, aes256_encrypt>;
  }
};

void check_blocks(std::size_t n) {
  if (n % 16 != 0) throw Error("encrypted data is not a whole number of AES blocks");
}

// Copies the IV into a 16-byte buffer for Nettle to update in place. Longer IVs are cut and
// shorter ones padded with zero bytes, and the caller's IV stays as it was.
std::string iv_block(std::string_view iv) {
  std::string out(iv.substr(0, 16));
  out.resize(16, '\0');
  return out;
}

}  // namespace

std::size_t hash_size(HashAlg alg) {
  switch (alg) {
    case HashAlg::Md5: return MD5_DIGEST_SIZE;
    case HashAlg::Sha1: return SHA1_DIGEST_SIZE;
    case HashAlg::Sha256: return SHA256_DIGEST_SIZE;
    case HashAlg::Sha384: return SHA384_DIGEST_SIZE;
    case HashAlg::Sha512: return SHA512_DIGEST_SIZE;
  }
  // Reached only for a value outside the enumeration, since every enumerator returns above.
  return 0;
}

std::string hash(HashAlg alg, std::string_view a, std::string_view b) {
  switch (alg) {
    case HashAlg::Md5: return digest<md5_ctx, md5_init, md5_update, md5_digest, MD5_DIGEST_SIZE>(a, b);
    case HashAlg::Sha1: return digest<sha1_ctx, sha1_init, sha1_update, sha1_digest, SHA1_DIGEST_SIZE>(a, b);
    case HashAlg::Sha256:
      return digest<sha256_ctx, sha256_init, sha256_update, sha256_digest, SHA256_DIGEST_SIZE>(a, b);
    case HashAlg::Sha384:
      return digest<sha512_ctx, sha384_init, sha512_update, sha384_digest, SHA384_DIGEST_SIZE>(a, b);
    case HashAlg::Sha512:
      return digest<sha512_ctx, sha512_init, sha512_update, sha512_digest, SHA512_DIGEST_SIZE>(a, b);
  }
  return {};
}

std::string utf16le(std::string_view s) {
  std::string out;
  // Each UTF-16 unit becomes two bytes, low byte first; for example, 'A' gives 0x41 0x00.
  for (char16_t u : platform::text::utf8_to_utf16(s)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string le32_bytes(std::uint32_t v) {
  std::string out(4, '\0');
  // Little-endian; for example, 1 gives the bytes 01 00 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

struct Hmac::State {
  // Nettle's descriptor of the chosen hash, which gives the context and digest sizes used below.
  const nettle_hash* hash = nullptr;
  // Nettle's generic HMAC keeps three hash contexts: outer, inner, running.
  std::vector<std::uint64_t> outer, inner, state;
};

Hmac::Hmac(HashAlg alg, std::string_view key) : s_(new State) {
  switch (alg) {
    case HashAlg::Md5: s_->hash = &nettle_md5; break;
    case HashAlg::Sha1: s_->hash = &nettle_sha1; break;
    case HashAlg::Sha256: s_->hash = &nettle_sha256; break;
    case HashAlg::Sha384: s_->hash = &nettle_sha384; break;
    case HashAlg::Sha512: s_->hash = &nettle_sha512; break;
  }
  // The contexts are stored as 64-bit words, so their storage has that alignment. The byte size is
  // rounded up; for example, 100 bytes take 13 words.
  const std::size_t words = (s_->hash->context_size + 7) / 8;
  s_->outer.resize(words);
  s_->inner.resize(words);
  s_->state.resize(words);
  hmac_set_key(s_->outer.data(), s_->inner.data(), s_->state.data(), s_->hash, key.size(),
               reinterpret_cast<const uint8_t*>(key.data()));
}

Hmac::~Hmac() { delete s_; }

void Hmac::update(const std::uint8_t* data, std::size_t n) { hmac_update(s_->state.data(), s_->hash, n, data); }

std::string Hmac::digest() {
  std::string out(s_->hash->digest_size, '\0');
  hmac_digest(s_->outer.data(), s_->inner.data(), s_->state.data(), s_->hash, out.size(),
              reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

struct Rc4::State {
  arcfour_ctx ctx;
};

Rc4::Rc4() : s_(new State) {}
Rc4::~Rc4() { delete s_; }

void Rc4::set_key(std::string_view key) {
  arcfour_set_key(&s_->ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
}

// Encrypts and decrypts alike, in place, going on with the keystream where the previous call
// stopped.
void Rc4::crypt(std::uint8_t* data, std::size_t n) { arcfour_crypt(&s_->ctx, n, data, data); }

// Advances the keystream by n bytes without touching any data, by encrypting a scratch buffer at
// most 256 bytes at a time.
void Rc4::skip(std::size_t n) {
  uint8_t junk[256];
  while (n > 0) {
    const std::size_t k = n < sizeof junk ? n : sizeof junk;
    arcfour_crypt(&s_->ctx, k, junk, junk);
    n -= k;
  }
}

void aes_ecb_decrypt(std::string_view key, std::uint8_t* data, std::size_t n) {
  check_blocks(n);
  Aes aes(key, true);
  // The block function runs over all n bytes in one call, each 16-byte block on its own, which is
  // ECB.
  aes.fn(true)(&aes.ctx, n, data, data);
}

void aes_ecb_encrypt(std::string_view key, std::uint8_t* data, std::size_t n) {
  check_blocks(n);
  Aes aes(key, false);
  aes.fn(false)(&aes.ctx, n, data, data);
}

void aes_cbc_decrypt(std::string_view key, std::string_view iv, std::uint8_t* data, std::size_t n) {
  check_blocks(n);
  Aes aes(key, true);
  std::string v = iv_block(iv);
  // v carries the chaining value from block to block and is dropped afterwards, so each call
  // starts again from the given IV.
  cbc_decrypt(&aes.ctx, aes.fn(true), 16, reinterpret_cast<uint8_t*>(v.data()), n, data, data);
}

void aes_cbc_encrypt(std::string_view key, std::string_view iv, std::uint8_t* data, std::size_t n) {
  check_blocks(n);
  Aes aes(key, false);
  std::string v = iv_block(iv);
  cbc_encrypt(&aes.ctx, aes.fn(false), 16, reinterpret_cast<uint8_t*>(v.data()), n, data, data);
}

}  // namespace sheets::crypto

/*
 * Decrypts a password-encrypted OOXML package. decrypt_package reads the EncryptionInfo stream and
 * picks standard or agile encryption by its version. Each path derives a key from the password,
 * checks it against the stored verifier, and only then decrypts the EncryptedPackage stream
 * through read_package. A wrong password gives nullopt, while damaged or unknown encryption data
 * throws Error. For agile encryption, AgileHandler parses the XML descriptor into two
 * CipherParams, one for the package's own key data and one for the password key encryptor, and an
 * HMAC over the stored stream, when the descriptor gives one, is checked after the package is
 * read.
 */
#include "sheets/crypto/ooxml_crypt.h"

#include <nettle/base64.h>

#include <cstring>
#include <functional>
#include <vector>

#include "sheets/crypto/derive.h"
#include "sheets/crypto/primitives.h"
#include "sheets/little_endian.h"
#include "sheets/xml/sax.h"

namespace sheets::crypto {
namespace {


// Every message is built after "the encryption data", so what is passed reads as its continuation,
// such as "is truncated".
[[noreturn]] void damaged(const std::string& what) { throw Error("the encryption data " + what); }

// Takes data by value, transforms that copy in place through f and returns it, so the caller's
// string is left as it was.
std::string decrypted(std::string data, const std::function<void(std::uint8_t*, std::size_t)>& f) {
  f(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
  return data;
}

// Reads the EncryptedPackage stream: its size, then the ciphertext in pieces of
// `segment` bytes, each decrypted by f(segment index, bytes, length). With mac,
// every byte of the stream as stored goes through it as well.
std::string read_package(const cfb::File& file, std::size_t segment,
                         const std::function<void(std::uint32_t, std::uint8_t*, std::size_t)>& f, Hmac* mac = nullptr) {
  const cfb::Entry* e = file.find("EncryptedPackage");
  auto in = file.stream(*e);
  char head[8];
  // The first 8 bytes are the little-endian plaintext size; the ciphertext after them is padded to
  // whole blocks, so it may be longer than size.
  if (in->read(head, 8) != 8) damaged("has a truncated package");
  const std::uint64_t size = le64(head);
  if (size > kMaxDecryptedPackageSize)
    throw Error("the encrypted package is larger than " + std::to_string(kMaxDecryptedPackageSize >> 20) + " MB");
  // Rejects a size the rest of the stream cannot hold before memory is reserved for it.
  if (size > in->size() - 8) damaged("declares a package larger than its stream");
  if (mac) mac->update(reinterpret_cast<const std::uint8_t*>(head), 8);
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  std::vector<std::uint8_t> buf(segment);
  // Each pass reads one segment, and i is the segment index handed to f. Only whole 16-byte blocks
  // are decrypted, and the last segment's output is cut to size. For example, size 5000 with
  // 4096-byte segments is stored as 5008 bytes: segment 0 adds 4096, and segment 1 reads and
  // decrypts 912 but adds only 904. A read with no whole block means the ciphertext ended too
  // early.
  for (std::uint32_t i = 0; out.size() < size; ++i) {
    std::size_t n = in->read(buf.data(), segment);
    // The HMAC takes the bytes as stored, before the rounding and the in-place decryption below
    // drop or change any.
    if (mac) mac->update(buf.data(), n);
    n -= n % 16;
    if (n == 0) damaged("has a truncated package");
    f(i, buf.data(), n);
    out.append(reinterpret_cast<const char*>(buf.data()), std::min<std::size_t>(n, static_cast<std::size_t>(size) - out.size()));
  }
  // The check covers what the stream holds after the package's last block too.
  while (mac) {
    const std::size_t n = in->read(buf.data(), segment);
    if (n == 0) break;
    mac->update(buf.data(), n);
  }
  return out;
}

// ECMA-376 standard encryption (MS-OFFCRYPTO 2.3.4.5, 2.3.4.7, 2.3.4.9).
std::optional<std::string> standard(const cfb::File& file, const std::string& info, std::string_view password) {
  // info holds the version, 4 bytes of flags and the 4-byte header size, and the header starts at
  // offset 12.
  if (info.size() < 12) damaged("is truncated");
  const std::uint32_t header_size = le32(info.data() + 8);
  // At least 32 bytes, so that the fields read at h, h+8 and h+16 lie inside the header; the
  // subtraction cannot wrap after the check above.
  if (header_size < 32 || header_size > info.size() - 12) damaged("has a wrong header size");
  const char* h = info.data() + 12;
  const std::uint32_t alg = le32(h + 8), bits = le32(h + 16);
  // AlgID 0 leaves the cipher to the flags: fAES means AES with the given key size.
  const bool aes_flag = (le32(h) & 0x20) != 0;
  if (!(alg == 0 && aes_flag) && alg != 0x660E && alg != 0x660F && alg != 0x6610)
    throw Error("the workbook is encrypted with a method this engine cannot read (algorithm " + std::to_string(alg) + ")");
  if (bits != 128 && bits != 192 && bits != 256) damaged("has an unsupported key size");
  const char* v = h + header_size;
  const std::size_t rest = info.size() - 12 - header_size;
  if (rest < 4 + 16 + 16 + 4 + 32) damaged("has a truncated verifier");
  if (le32(v) != 16) damaged("has a wrong salt size");
  const std::string key = standard_key(password, std::string(v + 4, 16), bits);
  auto aes = [&](std::uint8_t* p, std::size_t n) { aes_ecb_decrypt(key, p, n); };
  // The verifier holds a 4-byte salt size, the 16-byte salt, the 16-byte encrypted verifier, a
  // 4-byte hash size and the 32-byte encrypted hash, hence the 72 bytes checked above.
  const std::string verifier = decrypted(std::string(v + 20, 16), aes);
  const std::string vhash = decrypted(std::string(v + 40, 32), aes);
  // The SHA-1 is 20 bytes and its encrypted form is padded to two AES blocks, so only the first 20
  // decrypted bytes are compared. A mismatch means a wrong password, not damage.
  if (hash(HashAlg::Sha1, verifier) != vhash.substr(0, 20)) return std::nullopt;
  // ECB needs no IV, so the segment index is ignored and kAgileSegment only sets the read size.
  return read_package(file, kAgileSegment, [&](std::uint32_t, std::uint8_t* p, std::size_t n) { aes(p, n); });
}

// The parameters of agile encryption's XML descriptor (MS-OFFCRYPTO 2.3.4.10).
struct CipherParams {
  HashAlg alg = HashAlg::Sha1;
  std::uint32_t key_bits = 0, block_size = 0, hash_size = 0, spin = 0;
  std::string salt;
  std::string verifier_input, verifier_value, key_value;
  // Set by read_params once the element's attributes have passed their checks; AgileHandler uses
  // it to keep only the first keyData and the first password encryptedKey.
  bool seen = false;
};

// Decodes an attribute with Nettle. A missing attribute gives an empty string, which callers treat
// as absent. BASE64_DECODE_LENGTH is an upper bound, so the result is shrunk to the decoded count
// n.
std::string base64(const char* s) {
  if (!s) return {};
  const std::size_t len = std::strlen(s);
  std::string out(BASE64_DECODE_LENGTH(len), '\0');
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  std::size_t n = out.size();
  if (!base64_decode_update(&ctx, &n, reinterpret_cast<std::uint8_t*>(out.data()), len, s) ||
      !base64_decode_final(&ctx))
    damaged("holds a value that is not base64");
  out.resize(n);
  return out;
}

// Accepts only decimal digits, with no sign or spaces. The check before each step keeps v far
// below 2^64, and the one after the loop catches a last digit that pushes it past 32 bits. For
// example, "4294967296" passes every check in the loop and fails the last one.
std::uint32_t number(const char* s, const char* what) {
  if (!s || !*s) damaged(std::string("lacks its ") + what);
  std::uint64_t v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9' || v > 0xFFFFFFFFull) damaged(std::string("has a wrong ") + what);
    v = v * 10 + static_cast<unsigned>(*p - '0');
  }
  if (v > 0xFFFFFFFFull) damaged(std::string("has a wrong ") + what);
  return static_cast<std::uint32_t>(v);
}

void read_params(const xml::Attrs& a, CipherParams& p) {
  const char* alg = a.get("hashAlgorithm");
  // A missing attribute becomes an empty name, which falls through to the unknown-hash error.
  const std::string name = alg ? alg : "";
  if (name == "SHA1" || name == "SHA-1") p.alg = HashAlg::Sha1;
  else if (name == "SHA256") p.alg = HashAlg::Sha256;
  else if (name == "SHA384") p.alg = HashAlg::Sha384;
  else if (name == "SHA512") p.alg = HashAlg::Sha512;
  else throw Error("the workbook is encrypted with a hash this engine cannot read (" + name + ")");
  const char* cipher = a.get("cipherAlgorithm");
  const char* chaining = a.get("cipherChaining");
  if (!cipher || std::string_view(cipher) != "AES" || !chaining || std::string_view(chaining) != "ChainingModeCBC")
    throw Error("the workbook is encrypted with a cipher this engine cannot read");
  p.key_bits = number(a.get("keyBits"), "key size");
  p.block_size = number(a.get("blockSize"), "block size");
  p.hash_size = number(a.get("hashSize"), "hash size");
  if (p.key_bits != 128 && p.key_bits != 192 && p.key_bits != 256) damaged("has an unsupported key size");
  if (p.block_size != 16) damaged("has a wrong block size");
  // The declared hash size must be the chosen hash's digest size, such as 64 for SHA512.
  if (p.hash_size != hash_size(p.alg)) damaged("has a wrong hash size");
  p.salt = base64(a.get("saltValue"));
  if (p.salt.empty()) damaged("lacks its salt");
  p.seen = true;
}

// SAX handler that fills the CipherParams and the integrity values from the attributes of elements
// as they start. It keeps only the first keyData, the first dataIntegrity and the first
// encryptedKey met while in_password_ is set.
class AgileHandler : public xml::Handler {
 public:
  CipherParams data, password;
  std::string hmac_key, hmac_value;  // dataIntegrity, encrypted; empty when absent
  void start(std::string_view name, const xml::Attrs& a) override {
    if (name == "keyData" && !data.seen) {
      read_params(a, data);
    } else if (name == "dataIntegrity" && hmac_key.empty() && hmac_value.empty()) {
      hmac_key = base64(a.get("encryptedHmacKey"));
      hmac_value = base64(a.get("encryptedHmacValue"));
    } else if (name == "keyEncryptor") {
      const char* uri = a.get("uri");
      // Every keyEncryptor start sets the flag anew, so an encryptedKey counts only when the most
      // recent keyEncryptor had the password URI.
      in_password_ = uri && std::string_view(uri) == "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
    } else if (name == "encryptedKey" && in_password_ && !password.seen) {
      read_params(a, password);
      // The spin count and the three encrypted values are read only for the password encryptor;
      // keyData's CipherParams keeps them empty.
      password.spin = number(a.get("spinCount"), "spin count");
      password.verifier_input = base64(a.get("encryptedVerifierHashInput"));
      password.verifier_value = base64(a.get("encryptedVerifierHashValue"));
      password.key_value = base64(a.get("encryptedKeyValue"));
    }
  }

 private:
  bool in_password_ = false;
};

// ECMA-376 agile encryption with the password key encryptor (MS-OFFCRYPTO 2.3.4.10
// to 2.3.4.15).
std::optional<std::string> agile(const cfb::File& file, const std::string& info, std::string_view password) {
  AgileHandler x;
  // Some writers leave padding after the descriptor's last element.
  std::string_view xml_text = std::string_view(info).substr(8);
  // The 8 bytes skipped come before the XML; the first 4 are the version decrypt_package reads.
  xml_text = xml_text.substr(0, xml_text.rfind('>') + 1);
  xml::parse(xml_text, "EncryptionInfo", x);
  if (!x.data.seen) damaged("lacks its key data");
  if (!x.password.seen) return std::nullopt;  // only a certificate opens it
  const CipherParams& p = x.password;
  // Caps the iteration count before agile_password_hash does any hashing.
  if (p.spin > kMaxSpinCount) damaged("asks for too many hash iterations");
  const std::size_t key_bytes = p.key_bits / 8;
  const std::string h = agile_password_hash(p.alg, password, p.salt, p.spin);
  // Decrypts one of the password encryptor's values. Each gets its own key from the password hash
  // and its block key, and all of them use the encryptor's salt as the CBC IV, which
  // aes_cbc_decrypt cuts or pads to 16 bytes.
  auto dec = [&](std::string_view block, const std::string& data) {
    if (data.empty() || data.size() % 16 != 0) damaged("has a wrong encrypted value size");
    const std::string key = agile_key(p.alg, h, block, key_bytes);
    return decrypted(data, [&](std::uint8_t* b, std::size_t n) { aes_cbc_decrypt(key, p.salt, b, n); });
  };
  const std::string input = dec(kVerifierInputBlock, p.verifier_input);
  const std::string value = dec(kVerifierValueBlock, p.verifier_value);
  // The decrypted values are padded to whole blocks, so the input is compared by its first
  // salt-size bytes and the value by its first hash_size bytes. For example, SHA512 with a 16-byte
  // salt compares 16 bytes of input and 64 of value.
  if (value.size() < p.hash_size || input.size() < p.salt.size()) damaged("has a wrong verifier size");
  if (hash(p.alg, input.substr(0, p.salt.size())) != value.substr(0, p.hash_size)) return std::nullopt;
  const std::string secret_full = dec(kKeyValueBlock, p.key_value);
  // The package key's length comes from keyData; the password encryptor's key_bits only sized the
  // key that decrypted it.
  const std::size_t secret_bytes = x.data.key_bits / 8;
  if (secret_full.size() < secret_bytes) damaged("has a wrong key size");
  const std::string secret = secret_full.substr(0, secret_bytes);
  const CipherParams& d = x.data;
  // Data integrity (MS-OFFCRYPTO 2.3.4.14): an HMAC of the whole EncryptedPackage
  // stream, its key and value encrypted with the package's key. A writer that
  // leaves the element out leaves the package unchecked.
  std::optional<Hmac> mac;
  std::string expected;
  // Either value being present turns the check on; if the other is missing, dec_integrity then
  // fails it as a wrong size.
  if (!x.hmac_key.empty() || !x.hmac_value.empty()) {
    auto dec_integrity = [&](std::string_view block, const std::string& data) {
      if (data.empty() || data.size() % 16 != 0) damaged("has a wrong integrity check size");
      std::string out = decrypted(data, [&](std::uint8_t* b, std::size_t n) {
        // Unlike the password encryptor's values, these use keyData's parameters: the package key,
        // and an IV hashed from keyData's salt and the block key.
        aes_cbc_decrypt(secret, agile_iv(d.alg, d.salt, block, d.block_size), b, n);
      });
      if (out.size() < d.hash_size) damaged("has a wrong integrity check size");
      // Cuts off the block padding, leaving an HMAC key and an expected value of the hash size.
      out.resize(d.hash_size);
      return out;
    };
    mac.emplace(d.alg, dec_integrity(kIntegrityKeyBlock, x.hmac_key));
    expected = dec_integrity(kIntegrityValueBlock, x.hmac_value);
  }
  std::string package = read_package(
      file, kAgileSegment,
      [&](std::uint32_t seg, std::uint8_t* b, std::size_t n) {
        // Each segment has its own IV, made from keyData's salt and the segment index as 4
        // little-endian bytes.
        aes_cbc_decrypt(secret, agile_iv(d.alg, d.salt, le32_bytes(seg), d.block_size), b, n);
      },
      mac ? &*mac : nullptr);
  // Compared only after the whole stream has gone through the HMAC, trailing bytes included; a
  // mismatch throws instead of returning the package.
  if (mac && mac->digest() != expected)
    throw Error("the encrypted package is damaged: its integrity check (HMAC) does not match its contents");
  return package;
}

}  // namespace

bool is_encrypted_package(const cfb::File& file) {
  const cfb::Entry* info = file.find("EncryptionInfo");
  const cfb::Entry* package = file.find("EncryptedPackage");
  // Both names must exist and be streams, not storages.
  return info && package && info->type == cfb::EntryType::Stream && package->type == cfb::EntryType::Stream;
}

// EncryptionInfo: its version tells standard (x.2) from agile (4.4) encryption
// (MS-OFFCRYPTO 2.3.4.5, 2.3.4.10).
std::optional<std::string> decrypt_package(const cfb::File& file, std::string_view password) {
  if (!is_encrypted_package(file)) damaged("is missing");
  const std::string info = file.read(*file.find("EncryptionInfo"), kMaxEncryptionInfoSize);
  if (info.size() < 8) damaged("is truncated");
  // The version is two little-endian 16-bit numbers. Minor 2 with major 2, 3 or 4 means standard
  // encryption, and every version other than these and 4.4 throws.
  const std::uint16_t major = le16(info.data()), minor = le16(info.data() + 2);
  if (major == 4 && minor == 4) return agile(file, info, password);
  if ((major == 2 || major == 3 || major == 4) && minor == 2) return standard(file, info, password);
  throw Error("the workbook is encrypted with a method this engine cannot read (version " + std::to_string(major) +
              "." + std::to_string(minor) + ")");
}

}  // namespace sheets::crypto

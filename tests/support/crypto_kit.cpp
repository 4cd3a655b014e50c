/*
 * Builds encrypted test inputs with the engine's own key derivations and ciphers. It produces
 * FILEPASS record data for the XOR, RC4 and CryptoAPI schemes, and a BIFF stream encryptor that
 * walks records and encrypts those after FILEPASS. It also produces ECMA-376 standard and agile
 * encrypted packages, which CfbWriter wraps into a compound file. Salts, verifiers and the agile
 * package secret and HMAC key are fixed strings or fixed byte patterns. BiffEncryptor chooses XOR
 * or RC4 from the FILEPASS data it is given. The helpers at the top do little-endian packing, zero
 * padding to the AES block size and base64.
 */
#include "support/crypto_kit.h"

#include <nettle/base64.h>

#include <cstring>
#include <stdexcept>

#include "sheets/crypto/biff_crypt.h"
#include "sheets/crypto/derive.h"
#include "sheets/crypto/primitives.h"
#include "support/cfb_writer.h"

namespace testkit {
namespace {

using namespace sheets::crypto;

// Two bytes, low byte first: 0x1234 gives 0x34 then 0x12.
std::string le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Keys a fresh RC4 state on each call, so every blob starts at the beginning of its keystream;
// works on a copy of data.
std::string rc4_crypt(std::string_view key, std::string data) {
  Rc4 r;
  r.set_key(key);
  r.crypt(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
  return data;
}

// The string is sized exactly by BASE64_ENCODE_RAW_LENGTH, four characters per started three
// bytes, so no terminating NUL is stored: a 16-byte salt gives 24 characters.
std::string base64(std::string_view s) {
  std::string out(BASE64_ENCODE_RAW_LENGTH(s.size()), '\0');
  base64_encode_raw(reinterpret_cast<char*>(out.data()), s.size(), reinterpret_cast<const std::uint8_t*>(s.data()));
  return out;
}

// Zero-pads up to the next multiple of 16 for the AES block functions: 20 bytes become 32, 16 stay
// 16, and an empty string stays empty.
std::string pad16(std::string s) {
  s.resize((s.size() + 15) / 16 * 16, '\0');
  return s;
}

// Pads first, so the result can be longer than the input and the padding zeros are encrypted too.
std::string aes_cbc(std::string_view key, std::string_view iv, std::string data) {
  data = pad16(std::move(data));
  aes_cbc_encrypt(key, iv, reinterpret_cast<std::uint8_t*>(data.data()), data.size());
  return data;
}

std::string aes_ecb(std::string_view key, std::string data) {
  data = pad16(std::move(data));
  aes_ecb_encrypt(key, reinterpret_cast<std::uint8_t*>(data.data()), data.size());
  return data;
}

// Eight bytes, low 32 bits first; used for the plaintext size that precedes each EncryptedPackage
// stream.
std::string le64(std::uint64_t v) { return le32_bytes(static_cast<std::uint32_t>(v)) + le32_bytes(static_cast<std::uint32_t>(v >> 32)); }

// The compound file holds exactly these two streams, EncryptionInfo then EncryptedPackage.
std::string wrap(const std::string& info, const std::string& package) {
  CfbWriter w;
  w.add("EncryptionInfo", info).add("EncryptedPackage", package);
  return w.finish();
}

// Exact, case-sensitive match on the names that encrypt_agile also writes into the XML; any other
// name, such as "sha1", throws before anything is derived.
HashAlg hash_alg(std::string_view name) {
  if (name == "SHA1") return HashAlg::Sha1;
  if (name == "SHA256") return HashAlg::Sha256;
  if (name == "SHA384") return HashAlg::Sha384;
  if (name == "SHA512") return HashAlg::Sha512;
  throw std::invalid_argument("unknown hash " + std::string(name));
}

}  // namespace

// The BIFF8 form prepends a zero 16-bit field, giving 6 bytes against 4 for BIFF5; that size or
// leading zero is what BiffEncryptor's constructor tests to choose XOR.
std::string filepass_xor(std::string_view password, bool biff5) {
  std::string fp = le16(xor_key(password)) + le16(xor_verifier(password));
  return biff5 ? fp : le16(0) + fp;
}

// The 16-byte verifier and its 16-byte MD5 hash are encrypted as one 32-byte run under the block 0
// key, so the hash continues the verifier's keystream. With a 16-byte salt the result is 6 + 16 +
// 32 = 54 bytes.
std::string filepass_rc4(std::string_view password, std::string_view salt) {
  const std::string verifier = "the verifier 16b";
  const std::string base = rc4_base_key(password, salt);
  const std::string enc = rc4_crypt(rc4_block_key(base, 0), verifier + hash(HashAlg::Md5, verifier));
  return le16(1) + le16(1) + le16(1) + std::string(salt) + enc;
}

// Builds the encryption header, then the salt, the verifier and its SHA-1 hash. The verifier and
// hash are RC4-encrypted as one 36-byte run under the block 0 key, then split 16/20 with their
// size fields.
std::string filepass_cryptoapi(std::string_view password, std::uint32_t key_bits, std::string_view salt) {
  std::string header;
  header += le32_bytes(0x04);                    // flags: CryptoAPI
  header += le32_bytes(0);                       // size extra
  header += le32_bytes(0x6801);                  // RC4
  header += le32_bytes(0x8004);                  // SHA-1
  // A 40-bit key is written as key size 0; every other size is written as given.
  header += le32_bytes(key_bits == 40 ? 0 : key_bits);
  header += le32_bytes(1);                       // provider type
  header += le32_bytes(0) + le32_bytes(0);
  header += utf16le(std::string("Microsoft Enhanced Cryptographic Provider v1.0") + '\0');
  const std::string verifier = "verifier-bytes16";
  const std::string base = cryptoapi_base_hash(password, salt);
  const std::string enc = rc4_crypt(cryptoapi_block_key(base, 0, key_bits), verifier + hash(HashAlg::Sha1, verifier));
  std::string fp = le16(1) + le16(4) + le16(2);
  // The header size field counts the eight 32-bit fields (32 bytes) plus the UTF-16 provider name
  // with its terminator.
  fp += le32_bytes(0x04) + le32_bytes(static_cast<std::uint32_t>(header.size())) + header;
  fp += le32_bytes(16) + std::string(salt) + enc.substr(0, 16) + le32_bytes(20) + enc.substr(16);
  return fp;
}

// XOR is chosen when the data is 4 bytes or starts with a zero 16-bit field, as filepass_xor
// writes. Anything else goes to make_biff_decryptor, and a null result for this password throws.
BiffEncryptor::BiffEncryptor(const std::string& filepass, std::string_view password) : password_(password) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(filepass.data());
  xor_ = filepass.size() == 4 || (filepass.size() >= 2 && p[0] == 0 && p[1] == 0);
  if (!xor_) {
    rc4_ = make_biff_decryptor(p, filepass.size(), password);
    if (!rc4_) throw std::invalid_argument("the FILEPASS data is not for this password");
  }
}

BiffEncryptor::~BiffEncryptor() = default;

// pos is the stream offset of data[0]. For RC4 the decryptor's keystream XOR encrypts the bytes as
// well. The XOR path rebuilds the 16-entry password array on every call and picks entries by (pos
// + len + i) % 16: for pos 100 and len 4, the first byte uses entry 8.
void BiffEncryptor::encrypt(std::uint64_t pos, std::uint8_t* data, std::size_t len) {
  if (rc4_) {
    rc4_->decrypt(0, pos, data, len);
    return;
  }
  const auto a = xor_array(password_);
  for (std::size_t i = 0; i < len; ++i) data[i] = xor_encrypt_byte(data[i], a[(pos + len + i) % 16]);
}

// Works on a copy of the stream and returns it. Each record is a 4-byte header (type, length,
// little-endian) followed by its data, encrypted in place. The loop advances by 4 + length, so a
// record at 0 with length 16 puts the next at 20. Trailing bytes shorter than a header are left
// unchanged.
std::string encrypt_biff_stream(std::string stream, const std::string& filepass, std::string_view password) {
  BiffEncryptor enc(filepass, password);
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(stream[at]) | (static_cast<unsigned char>(stream[at + 1]) << 8));
  };
  bool after_filepass = false;
  // The first record's data starts at offset 4, and a 0x0600 field there marks BIFF8; shorter
  // streams count as BIFF5.
  const bool biff8 = stream.size() >= 6 && u16(4) == 0x0600;
  for (std::size_t pos = 0; pos + 4 <= stream.size();) {
    const std::uint16_t type = u16(pos), len = u16(pos + 2);
    // A record length that runs past the end throws instead of encrypting a partial record.
    if (pos + 4 + len > stream.size()) throw std::invalid_argument("a record runs past the end of the stream");
    auto* data = reinterpret_cast<std::uint8_t*>(stream.data() + pos + 4);
    switch (type) {
      // This type sets after_filepass but is itself left clear; only records after it are
      // encrypted.
      case 0x002F:
        after_filepass = true;
        break;
      case 0x0009: case 0x0209: case 0x0409: case 0x0809:  // BOF
      // These types stay in the clear wherever they appear, even after FILEPASS.
      case 0x0194: case 0x0195: case 0x00E1: case 0x0196: case 0x0138:
        break;
      case 0x0085:  // BOUNDSHEET: the stream position stays in the clear
        if (!after_filepass) break;
        // BIFF8 skips the 4-byte stream position and encrypts the rest at its own offset, pos + 8.
        if (biff8) {
          enc.encrypt(pos + 8, data + 4, len - 4u);
        } else {
          // BIFF5 encrypts the whole data so the later bytes get their full-record key positions,
          // then restores the saved 4 position bytes.
          std::string offset(reinterpret_cast<char*>(data), 4);
          enc.encrypt(pos + 4, data, len);
          std::memcpy(data, offset.data(), 4);
        }
        break;
      default:
        if (after_filepass) enc.encrypt(pos + 4, data, len);
        break;
    }
    pos += 4u + len;
  }
  return stream;
}

// The algorithm id is chosen from key_bits 128 and 192, with any other size taking the third id.
// The key comes from standard_key with the fixed salt.
std::string encrypt_standard(std::string_view package, std::string_view password, std::uint32_t key_bits) {
  const std::string salt = "standard-salt-16";
  std::string header;
  header += le32_bytes(0x24);  // flags: CryptoAPI, AES
  header += le32_bytes(0);
  header += le32_bytes(key_bits == 128 ? 0x660E : key_bits == 192 ? 0x660F : 0x6610);
  header += le32_bytes(0x8004);
  header += le32_bytes(key_bits);
  header += le32_bytes(0x18);
  header += le32_bytes(0) + le32_bytes(0);
  header += utf16le(std::string("Microsoft Enhanced RSA and AES Cryptographic Provider") + '\0');
  const std::string key = standard_key(password, salt, key_bits);
  const std::string verifier = "standard-verify!";
  std::string info = le16(4) + le16(2) + le32_bytes(0x24) + le32_bytes(static_cast<std::uint32_t>(header.size())) + header;
  // The 20-byte SHA-1 verifier hash is padded to 32 before ECB encryption, while its size field
  // still says 20.
  info += le32_bytes(16) + salt + aes_ecb(key, verifier) + le32_bytes(20) + aes_ecb(key, hash(HashAlg::Sha1, verifier));
  // EncryptedPackage is the 8-byte plaintext size followed by the ECB-encrypted, zero-padded
  // package: 1000 bytes give 8 + 1008.
  return wrap(info, le64(package.size()) + aes_ecb(key, std::string(package)));
}

std::string encrypt_agile(std::string_view package, std::string_view password, std::string_view hash_name,
                          std::uint32_t key_bits, std::uint32_t spin) {
  const HashAlg alg = hash_alg(hash_name);
  const std::size_t hsize = hash_size(alg);
  const std::string key_salt = "agile-key-salt16", pw_salt = "agile-pw-salt-16";
  // The package secret is key_bits / 8 bytes of the pattern i * 37 + 11 cut to a byte: 256 bits
  // give 32 bytes starting 11, 48, 85.
  std::string secret(key_bits / 8, '\0');
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<char>(i * 37 + 11);
  const std::string verifier_input = "agile-verifier16";
  const std::string h = agile_password_hash(alg, password, pw_salt, spin);
  // Each password-side blob gets a key derived from the spun password hash and that blob's block
  // constant, with pw_salt as the CBC IV.
  auto enc = [&](std::string_view block, const std::string& data) {
    return aes_cbc(agile_key(alg, h, block, key_bits / 8), pw_salt, data);
  };
  std::string data = le64(package.size());
  // Each segment of up to kAgileSegment bytes is encrypted on its own, with an IV from key_salt
  // and the little-endian segment index. Only the last segment can need zero padding to 16 bytes.
  for (std::size_t off = 0, seg = 0; off < package.size(); off += kAgileSegment, ++seg) {
    const std::string iv = agile_iv(alg, key_salt, le32_bytes(static_cast<std::uint32_t>(seg)), 16);
    data += aes_cbc(secret, iv, std::string(package.substr(off, kAgileSegment)));
  }
  // Data integrity: an HMAC of the whole EncryptedPackage stream.
  std::string hmac_key(hsize, '\0');
  // hsize bytes of the pattern i * 13 + 5; the HMAC covers the full EncryptedPackage stream,
  // including its 8-byte size prefix.
  for (std::size_t i = 0; i < hmac_key.size(); ++i) hmac_key[i] = static_cast<char>(i * 13 + 5);
  Hmac mac(alg, hmac_key);
  mac.update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  const std::string hmac_value = mac.digest();
  // The HMAC key and value are encrypted with the package secret, not a password key, using an IV
  // from key_salt and the block constant, then base64-encoded.
  auto integrity = [&](std::string_view block, const std::string& v) {
    return base64(aes_cbc(secret, agile_iv(alg, key_salt, block, 16), v));
  };
  // Shared by keyData and p:encryptedKey, so both name the same cipher, key size and hash.
  const std::string attrs = " saltSize=\"16\" blockSize=\"16\" keyBits=\"" + std::to_string(key_bits) +
                            "\" hashSize=\"" + std::to_string(hsize) +
                            "\" cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"" +
                            std::string(hash_name) + "\"";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
      "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<keyData" + attrs + " saltValue=\"" + base64(key_salt) + "\"/>"
      "<dataIntegrity encryptedHmacKey=\"" + integrity(kIntegrityKeyBlock, hmac_key) +
      "\" encryptedHmacValue=\"" + integrity(kIntegrityValueBlock, hmac_value) + "\"/>"
      "<keyEncryptors><keyEncryptor uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<p:encryptedKey spinCount=\"" + std::to_string(spin) + "\"" + attrs + " saltValue=\"" + base64(pw_salt) +
      "\" encryptedVerifierHashInput=\"" + base64(enc(kVerifierInputBlock, verifier_input)) +
      "\" encryptedVerifierHashValue=\"" + base64(enc(kVerifierValueBlock, hash(alg, verifier_input))) +
      "\" encryptedKeyValue=\"" + base64(enc(kKeyValueBlock, secret)) + "\"/>"
      "</keyEncryptor></keyEncryptors></encryption>";
  // Two 16-bit fields of 4 and a 32-bit flags word of 0x40 precede the XML, which has no length
  // field of its own.
  const std::string info = le16(4) + le16(4) + le32_bytes(0x40) + xml;
  return wrap(info, data);
}

}  // namespace testkit

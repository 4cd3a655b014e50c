// Encryptors for tests: the FILEPASS record data of an encrypted BIFF8 (or BIFF5)
// workbook stream with the matching encryptor of record data, and password-encrypted
// OOXML packages (ECMA-376 standard and agile encryption, the latter with its data
// integrity HMAC) wrapped in a compound file.
// They use the engine's key derivations and the same crypto library.
//
//   auto fp = testkit::filepass_rc4("VelvetSweatshop");
//   testkit::BiffEncryptor enc(fp, "VelvetSweatshop");
//   enc.encrypt(stream_pos_of_record_data, data, len);   // whole record data per call
//
//   std::string file = testkit::encrypt_agile(xlsx_bytes, "VelvetSweatshop");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sheets::crypto {
class BiffDecryptor;
}

namespace testkit {

// FILEPASS record data (without the record header).
std::string filepass_xor(std::string_view password, bool biff5 = false);
std::string filepass_rc4(std::string_view password, std::string_view salt = "0123456789abcdef");
std::string filepass_cryptoapi(std::string_view password, std::uint32_t key_bits = 128,
                               std::string_view salt = "fedcba9876543210");

// Encrypts a whole BIFF8 (or BIFF5) workbook stream whose globals already hold the
// FILEPASS record (XlsWriter::raw_global), the way the reader decrypts it: the data
// of every record after FILEPASS except those that stay in the clear (BOF, FILEPASS,
// INTERFACEHDR, ...), and of BOUNDSHEET all but its stream position (BIFF8).
std::string encrypt_biff_stream(std::string stream, const std::string& filepass, std::string_view password);

// Encrypts record data the way the matching decryptor reads it back.
class BiffEncryptor {
 public:
  BiffEncryptor(const std::string& filepass, std::string_view password);
  ~BiffEncryptor();
  void encrypt(std::uint64_t stream_pos, std::uint8_t* data, std::size_t len);

 private:
  bool xor_ = false;
  std::string password_;
  std::unique_ptr<sheets::crypto::BiffDecryptor> rc4_;  // RC4 is its own inverse
};

// A compound file with "EncryptionInfo" and "EncryptedPackage" holding the package.
std::string encrypt_standard(std::string_view package, std::string_view password, std::uint32_t key_bits = 128);
// hash is "SHA512" or "SHA1"; key_bits 128 or 256.
std::string encrypt_agile(std::string_view package, std::string_view password, std::string_view hash = "SHA512",
                          std::uint32_t key_bits = 256, std::uint32_t spin = 100000);

}  // namespace testkit

// Decryption of BIFF8 workbook streams protected by a FILEPASS record (MS-XLS
// 2.4.117): XOR obfuscation (method 1), RC4 (MS-OFFCRYPTO 2.3.6) and RC4 CryptoAPI
// (MS-OFFCRYPTO 2.3.5).
//
// The BIFF reader decides which records and bytes stay in the clear (BOF, FILEPASS,
// the record headers, the stream position of BOUNDSHEET and so on) and passes the
// rest here; the decryptor keys every byte by its absolute position in the stream
// (RC4: 1024-byte blocks; XOR: the position in the 16-byte key array), so records
// may be decrypted in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "sheets/crypto/password.h"

namespace sheets::crypto {

class BiffDecryptor {
 public:
  virtual ~BiffDecryptor() = default;
  // Decrypts in place `len` bytes of record data beginning at absolute stream
  // offset `stream_pos`. XOR obfuscation keys each byte by the record's data
  // position plus its length, so pass the whole data of a record in one call
  // (restore bytes that stay in the clear afterwards); RC4 accepts any piece.
  virtual void decrypt(uint16_t record_type, uint64_t stream_pos, uint8_t* data, size_t len) = 0;
};

// FILEPASS record data; nullptr when `password` is not the workbook's password
// (the reader then fails with throw_protected(file name), see password.h);
// throws sheets::Error for a damaged or unsupported FILEPASS.
std::unique_ptr<BiffDecryptor> make_biff_decryptor(const uint8_t* filepass, size_t len, std::string_view password);

}  // namespace sheets::crypto

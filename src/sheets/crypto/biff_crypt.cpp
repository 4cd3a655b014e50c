#include "sheets/crypto/biff_crypt.h"

#include "sheets/error.h"

namespace sheets::crypto {

std::unique_ptr<BiffDecryptor> make_biff_decryptor(const uint8_t*, size_t, std::string_view) {
  throw Error("the workbook's encryption cannot be read yet");
}

}  // namespace sheets::crypto

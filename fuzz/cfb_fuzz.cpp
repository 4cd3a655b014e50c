// Fuzz harness: arbitrary bytes as a compound file. Opens it, then reads every
// stream from the start in pieces and once more from its middle; last opens the
// bytes as a workbook (an encrypted package is decrypted with the default
// password) and converts its first sheets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sheets/cfb/cfb.h"
#include "sheets/engine.h"

namespace {

// Most bytes read from one stream (the reader's own limits apply too).
constexpr std::uint64_t kStreamBudget = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sheets::cfb;
  std::unique_ptr<File> file;
  try {
    file = File::open_memory(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const sheets::Error&) {
    return 0;
  }
  std::vector<char> buf(3001);
  for (const Entry& e : file->entries()) {
    if (e.type != EntryType::Stream) continue;
    try {
      auto in = file->stream(e);
      std::uint64_t total = 0;
      for (std::size_t n; total < kStreamBudget && (n = in->read(buf.data(), buf.size())) > 0;) total += n;
      in->seek(in->size() / 2);
      in->read(buf.data(), buf.size());
    } catch (const sheets::Error&) {
    }
  }
  for (const char* name : {"Workbook", "Book", "EncryptionInfo", "EncryptedPackage"}) {
    if (const Entry* e = file->find(name)) {
      try {
        file->read(*e, kStreamBudget);
      } catch (const sheets::Error&) {
      }
    }
  }
  file.reset();
  try {
    auto wb = sheets::Workbook::open_memory(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xlsx");
    for (int i = 0; i < static_cast<int>(wb->sheets().size()) && i < 8; ++i) {
      std::string out;
      try {
        wb->write_csv(i, out);
      } catch (const sheets::Error&) {
      }
    }
  } catch (const sheets::Error&) {
  }
  return 0;
}

// Fuzz harness: arbitrary bytes as ODF spreadsheet content, through the content
// scanner (listing and reading passes), the style collector and the CSV writer.
#include <cstddef>
#include <cstdint>

#include "sheets/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sheets::fuzz::ods_input(data, size);
  return 0;
}

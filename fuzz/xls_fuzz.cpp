// Fuzz harness: arbitrary bytes as a binary workbook stream (BIFF2 to BIFF8).
#include <cstddef>
#include <cstdint>

#include "sheets/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sheets::fuzz::xls_input(data, size);
  return 0;
}

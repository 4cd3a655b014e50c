// Fuzz harness: arbitrary bytes as one record part of a binary workbook (the first
// byte chooses the part), through its reader and, for a sheet, the CSV writer.
#include <cstddef>
#include <cstdint>

#include "sheets/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sheets::fuzz::xlsb_records_input(data, size);
  return 0;
}

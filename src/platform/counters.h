// Process-wide running totals: the spreadsheet engine adds to them, the unattended
// run reads them for its summary. Safe from any thread.
#pragma once

#include <cstdint>

namespace platform::counters {

// CSV rows in files that the engine completed (renamed into place).
void add_csv_rows(std::uint64_t Rows);
std::uint64_t csv_rows();

}  // namespace platform::counters

// Deterministic benchmark workbooks: mixed columns of text (commas, quotes, line
// breaks, non-ASCII), integers, decimals with number formats, dates and Booleans.
// The same cells can be written in every format the engine reads.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct WorkloadShape {
  uint32_t rows = 100;
  uint32_t cols = 10;  // 1..12
  uint64_t seed = 1;
};

enum class WorkloadFormat {
  Xlsx,  // one sheet; texts as shared strings
  Xls,   // BIFF8 "Workbook" stream in a compound file: texts as shared strings,
         // numbers as RK records where they fit; since a BIFF8 sheet ends at row
         // 65,536, the rows fill sheets of 60,000 each
  Xlsb,  // one sheet part of records; texts as shared strings
  Ods,   // one table in content.xml; dates as date values, data styles for the formats
};

// The file name extension of a format (".xlsx" ...).
const char* extension(WorkloadFormat format);

// Writes one workbook of the given shape; returns false (with a message on
// stderr) when it cannot be written.
bool write_workload(const std::string& path, const WorkloadShape& shape,
                    WorkloadFormat format = WorkloadFormat::Xlsx);

}  // namespace bench

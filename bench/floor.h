// The floor a sheet reader is measured against: inflating a sheet's XML out of the
// package and passing it through a bare expat parse that only counts elements (xlsx,
// and content.xml of ods); for a binary sheet (xlsb), inflating it and stepping from
// record header to record header; for xls, the records of the workbook stream.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct FloorResult {
  uint64_t xml_bytes = 0;  // inflated size of the sheet XML
  uint64_t elements = 0;   // start tags seen by expat
  bool ok = false;
  std::string error;
};

// Inflates the entry `entry` of the zip package at `path` in chunks and parses it.
FloorResult inflate_and_count(const std::string& path,
                              const std::string& entry = "xl/worksheets/sheet1.xml");

// The binary (xlsb) floor: inflates the sheet part in chunks and walks its record
// headers, doing nothing with the records (elements counts the records).
FloorResult inflate_and_walk_records(const std::string& path,
                                     const std::string& entry = "xl/worksheets/sheet1.bin");

// Only the inflated size of the entry (from the central directory), 0 when absent.
uint64_t entry_size(const std::string& path,
                    const std::string& entry = "xl/worksheets/sheet1.xml");

// The floor of the binary workbook reader: the "Workbook" stream of the compound
// file at `path` read through the container reader in chunks, its records walked
// by their headers and nothing done with them. xml_bytes: the stream's size;
// elements: its records.
FloorResult read_xls_records(const std::string& path);

}  // namespace bench

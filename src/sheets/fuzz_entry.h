// Entry points for the fuzz harnesses: each takes arbitrary bytes, runs them
// through one reader and swallows the engine's own failures (which are the
// expected outcome for most inputs). Anything else escaping is a fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sheets::fuzz {

// Opens the bytes as a zip archive and reads every entry, then opens them as a
// workbook and converts its first sheets.
void zip_input(const std::uint8_t* data, std::size_t size);
// Scans the bytes as worksheet XML (in pieces, as a large sheet arrives) and
// writes the CSV text, against small shared-string and style tables.
void sheet_xml_input(const std::uint8_t* data, std::size_t size);
// Scans the bytes as ODF spreadsheet content (a flat .fods document, or content.xml)
// in pieces: the listing pass, its style fragments, then every table (up to a few)
// into the CSV writer.
void ods_input(const std::uint8_t* data, std::size_t size);

// Opens the bytes as a binary workbook stream (BIFF8, BIFF5, bare BIFF2-4) and
// converts its first sheets.
void xls_input(const std::uint8_t* data, std::size_t size);

// Reads the bytes as one record part of a binary workbook: the first byte chooses
// the part (a sheet, through the CSV writer; the workbook; the styles; the shared
// strings; the comments), the rest arrives in small pieces.
void xlsb_records_input(const std::uint8_t* data, std::size_t size);

}  // namespace sheets::fuzz

// The binary spreadsheet formats as a source of the cell model: the BIFF8
// "Workbook" stream and the BIFF5/7 "Book" stream of a compound file, and the bare
// BIFF2, BIFF3 and BIFF4 worksheet files. The workbook globals (sheets, code page,
// date system, number formats, cell styles, shared strings) are read when the
// workbook opens; each sheet is streamed from its own offset when it is read, so
// that only the globals are held in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sheets/model.h"
#include "sheets/xls/biff.h"

namespace sheets::xls {

// Rows of a sheet held back at a time, so that cells written slightly out of row
// order still reach their row.
inline constexpr std::size_t kRowWindow = 64;
// Opens the workbook stream that opener yields (each call a new reader of the same
// bytes). bare_sheet_name names the only sheet of a bare BIFF2-4 file (the file's
// name without folder and extension). An encrypted workbook is opened with the
// first of passwords that fits. Throws Error (crypto::PasswordError when none does).
std::unique_ptr<WorkbookSource> open_stream(StreamOpener opener, std::string bare_sheet_name,
                                            std::vector<std::string> passwords);

}  // namespace sheets::xls

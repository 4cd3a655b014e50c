// The binary workbook (xlsb) as a source of the cell model. It lives in the same
// zip container as xlsx, with the same package relationships; its parts are record
// streams: workbook.bin (sheets, 1904 dates, the active tab), styles.bin (number
// formats of the cell styles), sharedStrings.bin, one part per sheet and the
// comment parts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sheets/model.h"
#include "sheets/xlsb/records.h"
#include "sheets/xlsx/package.h"
#include "sheets/zip/zip.h"

namespace sheets::xlsb {

// What workbook.bin says.
using WorkbookInfo = xlsx::WorkbookInfo;

// Most sheets one workbook may list.
inline constexpr std::size_t kMaxSheets = 1u << 16;

// Readers of the small parts, each over the records of its part. Throw Error.
void read_workbook_records(ByteInput& in, const std::string& part, WorkbookInfo& info);
void read_styles_records(ByteInput& in, const std::string& part, Styles& styles);
void read_shared_string_records(ByteInput& in, const std::string& part, std::uint64_t size, SharedStrings& sst);
// Calls f(row, col) (0-based) for the first cell of every comment.
void read_comment_records(ByteInput& in, const std::string& part,
                          const std::function<void(std::uint32_t, std::uint32_t)>& f);

class Package : public xlsx::PackageBase {
 public:
  // Reads the package structure; throws Error with what is wrong.
  explicit Package(std::unique_ptr<zip::Archive> archive);

  void read_sheet(int index, RowSink& sink) const override;
};

// True when the package's workbook part is a binary one (workbook.bin).
bool is_binary_package(const zip::Archive& archive);

}  // namespace sheets::xlsb

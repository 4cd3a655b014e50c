// The spreadsheet engine: opens a workbook and writes its sheets in CSV file format
// 6, the text the spreadsheet application writes for a sheet saved as CSV with US
// English conventions. The reader is chosen by the file's content (a zip package,
// a compound file, a bare BIFF stream), never by its extension; every reader is a
// source of the cell model (sheets/model.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sheets/error.h"
#include "sheets/model.h"

namespace sheets {

namespace cfb {
class File;
}
namespace xls {
class ByteStream;
}

class Workbook {
 public:
  // Opens a workbook; throws Error with a text the user can act on (a missing
  // file, a file that is not a workbook or is damaged, an encrypted workbook that
  // neither the supplied password nor the default one opens).
  static std::unique_ptr<Workbook> open(const std::string& path, const std::optional<std::string>& password = {});
  // The same over the bytes of a workbook file (tests, fuzzing); name stands in messages.
  static std::unique_ptr<Workbook> open_memory(std::string data, const std::string& name,
                                               const std::optional<std::string>& password = {});
  ~Workbook();

  const std::vector<SheetInfo>& sheets() const { return source_->sheets(); }
  int active_sheet() const { return source_->active_sheet(); }  // 0-based
  bool date1904() const { return source_->date1904(); }
  bool has_vba_project() const { return source_->has_vba_project(); }
  const std::string& path() const { return path_; }

  // Writes sheet index (0-based) as CSV file format 6 to target (temporary name,
  // renamed into place). Throws Error.
  void save_csv(int index, const std::string& target) const;
  // The same bytes, into memory (tests, benchmarks).
  void write_csv(int index, std::string& out) const;

 private:
  Workbook() = default;
  // A compound file's workbook: an encrypted package or a binary workbook.
  void open_compound(const std::function<std::unique_ptr<cfb::File>()>& open);
  // A bare BIFF2-4 worksheet file; open is called anew for every sheet read.
  void open_bare_biff(const std::function<std::unique_ptr<xls::ByteStream>()>& open);
  void check_sheet(int index) const;
  [[noreturn]] void damaged(const std::string& why) const;

  std::string path_;
  std::vector<std::string> passwords_;  // tried in order on an encrypted workbook
  std::unique_ptr<WorkbookSource> source_;
};

// The engine's own version text (a number such as "16.0").
const char* engine_version();

// Registers the engine's application object under the ProgID "Excel.Application".
void register_excel_application();

}  // namespace sheets

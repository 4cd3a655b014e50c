// A writer of binary workbooks (xlsb) for tests, fuzz seeds and benchmarks, beside
// the xlsx builder and through the same zip writer. The parts are record streams
// laid out as the spreadsheet application writes them: workbook.bin, styles.bin,
// sharedStrings.bin, one part per sheet, comment parts. Rows and columns are
// 1-based, as in XlsxBuilder, and a sheet takes the same calls as a SheetBuilder
// (number, text, boolean, error, formula_*, merge, ...) so that one template can
// write the same content into both formats.
//
//   testkit::XlsbBuilder b;
//   b.add_sheet("Data").text(1, 1, "Name").number(1, 2, 3.5, "0.00");
//   b.save("/tmp/x.xlsb");
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/xlsx_builder.h"

namespace testkit {

// One record: the type and size as variable-length header, then the body.
std::string xlsb_record(uint32_t type, std::string_view body = {});
// Little-endian fields and an XLWideString (UTF-8 given, UTF-16LE written).
void xlsb_u8(std::string& s, uint8_t v);
void xlsb_u16(std::string& s, uint16_t v);
void xlsb_u32(std::string& s, uint32_t v);
void xlsb_f64(std::string& s, double v);
void xlsb_wide(std::string& s, std::string_view utf8);

class XlsbBuilder;

// Writes a sheet's rows in order straight into the package (rows and cells ascending).
class XlsbRowWriter {
 public:
  void begin_row(uint32_t row, bool hidden = false);
  void begin_row_spans(uint32_t row, uint32_t first_col, uint32_t last_col);
  void end_row() {}
  void number(uint32_t col, double v, StyleId s = 0);
  void text(uint32_t col, std::string_view text, StyleId s = 0);  // shared string
  void inline_text(uint32_t col, std::string_view text, StyleId s = 0);
  void boolean(uint32_t col, bool v, StyleId s = 0);

 private:
  friend class XlsbBuilder;
  XlsbRowWriter(XlsbBuilder& b, ZipWriter& z) : b_(b), z_(z) {}
  void flush_if_full();
  XlsbBuilder& b_;
  ZipWriter& z_;
  std::string buf_;
};

class XlsbSheet {
 public:
  XlsbSheet& number(uint32_t row, uint32_t col, double v, const Fmt& f = {});
  XlsbSheet& text(uint32_t row, uint32_t col, std::string_view text, const Fmt& f = {});
  XlsbSheet& inline_text(uint32_t row, uint32_t col, std::string_view text, const Fmt& f = {});
  XlsbSheet& boolean(uint32_t row, uint32_t col, bool v, const Fmt& f = {});
  // code: "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"
  XlsbSheet& error(uint32_t row, uint32_t col, std::string_view code, const Fmt& f = {});
  // Formulas by their cached results (the formula itself is not written).
  XlsbSheet& formula_number(uint32_t row, uint32_t col, std::string_view formula, double cached, const Fmt& f = {});
  XlsbSheet& formula_text(uint32_t row, uint32_t col, std::string_view formula, std::string_view cached,
                          const Fmt& f = {});
  XlsbSheet& formula_bool(uint32_t row, uint32_t col, std::string_view formula, bool cached, const Fmt& f = {});
  XlsbSheet& formula_error(uint32_t row, uint32_t col, std::string_view formula, std::string_view cached,
                           const Fmt& f = {});
  XlsbSheet& styled_empty(uint32_t row, uint32_t col, const Fmt& f);
  // Any record bytes as the cell's records (col only orders it in the row).
  XlsbSheet& raw_cell(uint32_t row, uint32_t col, std::string records);

  XlsbSheet& merge(std::string_view range);  // "A1:C2"
  XlsbSheet& hide_row(uint32_t row);
  XlsbSheet& row_format(uint32_t row, const Fmt& f);  // a format of the row's own
  XlsbSheet& hide_column(uint32_t col);
  XlsbSheet& column_format(uint32_t first, uint32_t last, const Fmt& f);
  XlsbSheet& comment(uint32_t row, uint32_t col, std::string_view text);
  // Any records placed just before or after the sheet data.
  XlsbSheet& records_before_data(std::string records);
  XlsbSheet& records_after_data(std::string records);

 private:
  friend class XlsbBuilder;
  explicit XlsbSheet(XlsbBuilder& b) : b_(b) {}
  XlsbSheet& put(uint32_t row, uint32_t col, std::string records);
  std::string cell_head(uint32_t col, const Fmt& f);
  std::string bytes() const;

  XlsbBuilder& b_;
  struct RowProps {
    bool hidden = false;
    StyleId style = 0;
  };
  std::map<uint32_t, std::map<uint32_t, std::string>> rows_;
  std::map<uint32_t, RowProps> row_props_;
  std::vector<std::string> merges_;  // BrtMergeCell records
  std::vector<std::string> cols_;    // BrtColInfo records
  std::vector<std::pair<uint32_t, uint32_t>> comments_;
  std::vector<std::string> comment_texts_;
  std::string before_, after_;
};

struct XlsbOptions {
  bool date1904 = false;
  int active_tab = 0;
  ZipOptions zip;
};

class XlsbBuilder {
 public:
  explicit XlsbBuilder(XlsbOptions options = {});
  ~XlsbBuilder();
  XlsbBuilder(const XlsbBuilder&) = delete;
  XlsbBuilder& operator=(const XlsbBuilder&) = delete;

  XlsbSheet& add_sheet(std::string_view name, Visibility v = Visibility::Visible);
  void add_chart_sheet(std::string_view name, Visibility v = Visibility::Visible);
  void add_streamed_sheet(std::string_view name, std::function<void(XlsbRowWriter&)> generator,
                          Visibility v = Visibility::Visible);
  void set_active_tab(int index) { options_.active_tab = index; }
  void set_date1904(bool on) { options_.date1904 = on; }

  StyleId style(const Fmt& f) { return styles_.style(f); }
  uint32_t intern(std::string_view text);  // shared string index

  // Replaces a part the builder would write (e.g. "xl/styles.bin") by these bytes.
  void replace_part(std::string_view path, std::string bytes);

  std::string to_string();
  void save(const std::string& path);

 private:
  friend class XlsbSheet;
  friend class XlsbRowWriter;
  using Sheet = BuiltSheet<XlsbSheet, XlsbRowWriter>;
  void write(ZipWriter& z);
  void emit(ZipWriter& z, const std::string& path, const std::string& bytes);
  std::string workbook_bin() const;
  std::string styles_bin() const;
  std::string shared_strings_bin() const;
  std::string package_xml(const std::string& which) const;

  XlsbOptions options_;
  std::vector<Sheet> sheets_;
  StyleTable styles_;
  SharedStringTable sst_;
  std::map<std::string, std::string> replaced_;
};

}  // namespace testkit

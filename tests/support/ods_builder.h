// A writer of OpenDocument spreadsheets for tests, fuzz seeds and benchmarks: the
// zip package (mimetype stored first, META-INF/manifest.xml, content.xml,
// styles.xml, settings.xml) or the flat XML form (.fods). Rows and cells are given
// as ODF XML through the cell helpers below, so that tests can also write what a
// sound writer never would.
//
//   testkit::OdsBuilder b;
//   b.automatic_styles(testkit::ods::cell_style("ce1", "N2") + "<number:number-style style:name=\"N2\">...");
//   auto& t = b.add_table("Data");
//   t.row(testkit::ods::text("Name") + testkit::ods::number(3.5, "ce1"));
//   std::string bytes = b.to_string();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/xlsx_builder.h"

namespace testkit {

namespace ods {
// <table:table-cell> elements. style "" writes no table:style-name; repeat 1 writes
// no table:number-columns-repeated.
std::string number(double v, std::string_view style = "", std::uint32_t repeat = 1);
std::string percentage(double v, std::string_view style = "");
std::string currency(double v, std::string_view currency_code, std::string_view style = "");
std::string text(std::string_view text, std::string_view style = "", std::uint32_t repeat = 1);
// Paragraph XML given as it stands (text:p elements and what they hold).
std::string text_xml(std::string_view paragraphs, std::string_view style = "");
std::string date(std::string_view iso, std::string_view style = "");
std::string time(std::string_view duration, std::string_view style = "");
std::string boolean(bool v, std::string_view style = "");
std::string error(std::string_view shown);  // a formula's error result as office suites write it
std::string empty(std::uint32_t repeat = 1, std::string_view style = "");
std::string covered(std::uint32_t repeat = 1);
// A cell with table:number-columns-spanned / table:number-rows-spanned around inner cell XML.
std::string spanned(std::string cell, std::uint32_t cols, std::uint32_t rows);
// A cell with a note (office:annotation) and the given text.
std::string noted(std::string_view text, std::string_view note);

// A cell style (automatic or common) with a data style.
std::string cell_style(std::string_view name, std::string_view data_style, std::string_view parent = "Default");
}  // namespace ods

class OdsTable {
 public:
  // Raw XML placed before the rows (table:table-column elements).
  OdsTable& columns(std::string_view xml);
  // One table:table-row holding the cells, optionally repeated or hidden.
  OdsTable& row(std::string_view cells, std::uint32_t repeat = 1, bool hidden = false);
  // Any XML inside the table after what came before.
  OdsTable& raw(std::string_view xml);

 private:
  friend class OdsBuilder;
  std::string columns_, body_;
};

struct OdsOptions {
  bool flat = false;          // one XML file (.fods) instead of the zip package
  std::string null_date;      // table:null-date, e.g. "1904-01-01"; empty: none written
  std::string active_table;   // ActiveTable of settings.xml; empty: none written
  ZipOptions zip;
};

class OdsBuilder {
 public:
  explicit OdsBuilder(OdsOptions options = {});
  OdsOptions& options() { return options_; }

  OdsTable& add_table(std::string_view name, bool hidden = false);
  // A table whose rows a generator writes while the package is written (large
  // tables for benchmarks); write(chunk) appends XML.
  void add_streamed_table(std::string_view name, std::string_view columns,
                          std::function<void(const std::function<void(std::string_view)>& write)> generator);
  // XML inside office:automatic-styles of content.xml and office:styles of styles.xml.
  void automatic_styles(std::string_view xml) { automatic_ += xml; }
  void common_styles(std::string_view xml) { common_ += xml; }
  // Replaces a package part by these bytes, or leaves it out (empty optional text).
  void replace_part(std::string_view name, std::string bytes);
  void omit_part(std::string_view name);

  std::string to_string();
  void save(const std::string& path);

 private:
  struct Table {
    std::string name;
    bool hidden = false;
    std::unique_ptr<OdsTable> cells;
    std::string columns;
    std::function<void(const std::function<void(std::string_view)>&)> generator;
  };
  void write(ZipWriter* z, std::string* flat);
  std::string content_head(bool flat) const;
  std::string styles_xml() const;
  std::string settings_inner() const;

  OdsOptions options_;
  std::vector<Table> tables_;
  std::string automatic_, common_;
  std::vector<std::pair<std::string, std::string>> replaced_;
  std::vector<std::string> omitted_;
};

}  // namespace testkit

// OpenDocument spreadsheet writer of the test kit.
#include "support/ods_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace testkit {

namespace {

// Namespaces and version shared by the root elements of styles.xml, settings.xml, content.xml and
// the flat document. dc is not among them, which is why noted declares it on its own element.
constexpr const char* kNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\""
    " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\""
    " office:version=\"1.3\"";
// Used as the stored mimetype part, as the manifest's root media type and as the flat document's
// office:mimetype.
constexpr const char* kMime = "application/vnd.oasis.opendocument.spreadsheet";

// An empty value writes no attribute at all, which is how the empty style defaults leave out
// table:style-name; non-empty values are escaped.
std::string attr(std::string_view name, std::string_view value) {
  if (value.empty()) return "";
  return " " + std::string(name) + "=\"" + xml_escape(value) + "\"";
}

// Only counts above 1 write the attribute, so 0 and 1 both give a single cell.
std::string repeat_attr(std::uint32_t repeat) {
  return repeat > 1 ? " table:number-columns-repeated=\"" + std::to_string(repeat) + "\"" : "";
}

// Always yields at least one text:p, so an empty string gives an empty paragraph. Tabs become
// text:tab and each word is escaped.
std::string paragraphs(std::string_view text) {
  // One text:p per line; runs of blanks as text:s so that they survive.
  std::string out = "<text:p>";
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      out += "</text:p><text:p>";
      ++i;
    } else if (c == '\t') {
      out += "<text:tab/>";
      ++i;
    } else if (c == ' ') {
      std::size_t j = i;
      while (j < text.size() && text[j] == ' ') ++j;
      // A run is at an edge when it starts or ends the text or touches a newline. i == 0 is tested
      // first, so text[i - 1] is never read at the start.
      const bool edge = i == 0 || j == text.size() || text[j] == '\n' || text[i - 1] == '\n';
      const std::size_t n = j - i;
      // Inside a line a single blank stays literal, and a longer run keeps one literal blank plus
      // text:s for the rest: "a  b" gives "a <text:s text:c="1"/>b". At an edge the whole run goes
      // into text:s.
      if (n == 1 && !edge) out += ' ';
      else if (edge) out += "<text:s text:c=\"" + std::to_string(n) + "\"/>";
      else out += " <text:s text:c=\"" + std::to_string(n - 1) + "\"/>";
      i = j;
    } else {
      std::size_t j = i;
      while (j < text.size() && text[j] != '\n' && text[j] != '\t' && text[j] != ' ') ++j;
      out += xml_escape(text.substr(i, j - i));
      i = j;
    }
  }
  return out + "</text:p>";
}

}  // namespace

namespace ods {

// The same number_text string is both office:value and the displayed paragraph.
std::string number(double v, std::string_view style, std::uint32_t repeat) {
  const std::string n = number_text(v);
  return "<table:table-cell" + attr("table:style-name", style) + repeat_attr(repeat) +
         " office:value-type=\"float\" office:value=\"" + n + "\" calcext:value-type=\"float\"><text:p>" + n +
         "</text:p></table:table-cell>";
}

// office:value holds the fraction, and the paragraph shows number_text(v * 100) with a percent
// sign, so 0.25 is displayed from 25.
std::string percentage(double v, std::string_view style) {
  return "<table:table-cell" + attr("table:style-name", style) + " office:value-type=\"percentage\" office:value=\"" +
         number_text(v) + "\"><text:p>" + number_text(v * 100) + "%</text:p></table:table-cell>";
}

// An empty currency code leaves out office:currency.
std::string currency(double v, std::string_view code, std::string_view style) {
  return "<table:table-cell" + attr("table:style-name", style) + " office:value-type=\"currency\"" +
         attr("office:currency", code) + " office:value=\"" + number_text(v) + "\"><text:p>" + number_text(v) +
         "</text:p></table:table-cell>";
}

std::string text(std::string_view t, std::string_view style, std::uint32_t repeat) {
  return "<table:table-cell" + attr("table:style-name", style) + repeat_attr(repeat) +
         " office:value-type=\"string\" calcext:value-type=\"string\">" + paragraphs(t) + "</table:table-cell>";
}

// paras goes in unescaped, so it must already be well-formed paragraph XML; unlike text, no
// calcext:value-type is written.
std::string text_xml(std::string_view paras, std::string_view style) {
  return "<table:table-cell" + attr("table:style-name", style) + " office:value-type=\"string\">" +
         std::string(paras) + "</table:table-cell>";
}

// An empty iso omits office:date-value but still writes an empty paragraph.
std::string date(std::string_view iso, std::string_view style) {
  return "<table:table-cell" + attr("table:style-name", style) + " office:value-type=\"date\"" +
         attr("office:date-value", iso) + "><text:p>" + xml_escape(iso) + "</text:p></table:table-cell>";
}

std::string time(std::string_view duration, std::string_view style) {
  return "<table:table-cell" + attr("table:style-name", style) + " office:value-type=\"time\"" +
         attr("office:time-value", duration) + "><text:p>" + xml_escape(duration) + "</text:p></table:table-cell>";
}

std::string boolean(bool v, std::string_view style) {
  return "<table:table-cell" + attr("table:style-name", style) + " office:value-type=\"boolean\" office:boolean-value=\"" +
         (v ? "true" : "false") + "\"><text:p>" + (v ? "TRUE" : "FALSE") + "</text:p></table:table-cell>";
}

// Takes no style. The cell carries a fixed division-by-zero formula, value 0 and the calcext error
// type, with shown as its displayed text.
std::string error(std::string_view shown) {
  return "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"float\" office:value=\"0\" "
         "calcext:value-type=\"error\"><text:p>" +
         xml_escape(shown) + "</text:p></table:table-cell>";
}

// A self-closing cell with no value type.
std::string empty(std::uint32_t repeat, std::string_view style) {
  return "<table:table-cell" + attr("table:style-name", style) + repeat_attr(repeat) + "/>";
}

std::string covered(std::uint32_t repeat) { return "<table:covered-table-cell" + repeat_attr(repeat) + "/>"; }

// Inserts the span attributes right after the first table:table-cell element name, ahead of the
// cell's own attributes. cols and rows are always written, even when 1.
std::string spanned(std::string cell, std::uint32_t cols, std::uint32_t rows) {
  const std::string spans = " table:number-columns-spanned=\"" + std::to_string(cols) +
                            "\" table:number-rows-spanned=\"" + std::to_string(rows) + "\"";
  const std::size_t at = cell.find("<table:table-cell") + std::string_view("<table:table-cell").size();
  cell.insert(at, spans);
  return cell;
}

// The creator is fixed as A. The note precedes the cell's paragraphs, and an empty t leaves only
// the annotation.
std::string noted(std::string_view t, std::string_view note) {
  return "<table:table-cell office:value-type=\"string\"><office:annotation><dc:creator "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">A</dc:creator><text:p>" +
         xml_escape(note) + "</text:p></office:annotation>" + (t.empty() ? "" : paragraphs(t)) + "</table:table-cell>";
}

// parent defaults to the Default style that styles_xml always writes; an empty name, parent or
// data_style drops its attribute.
std::string cell_style(std::string_view name, std::string_view data_style, std::string_view parent) {
  return "<style:style" + attr("style:name", name) + " style:family=\"table-cell\"" +
         attr("style:parent-style-name", parent) + attr("style:data-style-name", data_style) + "/>";
}

}  // namespace ods

// Appends; write emits all column XML ahead of the body, whatever order columns and row were
// called in.
OdsTable& OdsTable::columns(std::string_view xml) {
  columns_ += xml;
  return *this;
}

// Every row names ro1, the optimal-height row style that content_head defines; repeat above 1 adds
// number-rows-repeated, and hidden writes collapse.
OdsTable& OdsTable::row(std::string_view cells, std::uint32_t repeat, bool hidden) {
  body_ += "<table:table-row table:style-name=\"ro1\"";
  if (repeat > 1) body_ += " table:number-rows-repeated=\"" + std::to_string(repeat) + "\"";
  if (hidden) body_ += " table:visibility=\"collapse\"";
  body_ += ">";
  body_ += cells;
  body_ += "</table:table-row>";
  return *this;
}

// Goes into the body in call order, between the rows.
OdsTable& OdsTable::raw(std::string_view xml) {
  body_ += xml;
  return *this;
}

OdsBuilder::OdsBuilder(OdsOptions options) : options_(std::move(options)) {}

// The OdsTable lives behind a unique_ptr, so the returned reference stays valid when later tables
// grow tables_.
OdsTable& OdsBuilder::add_table(std::string_view name, bool hidden) {
  Table t;
  t.name = std::string(name);
  t.hidden = hidden;
  t.cells = std::make_unique<OdsTable>();
  tables_.push_back(std::move(t));
  return *tables_.back().cells;
}

// Leaves cells null; write checks generator first, so it never reads cells for this table.
void OdsBuilder::add_streamed_table(std::string_view name, std::string_view columns,
                                    std::function<void(const std::function<void(std::string_view)>&)> generator) {
  Table t;
  t.name = std::string(name);
  t.columns = std::string(columns);
  t.generator = std::move(generator);
  tables_.push_back(std::move(t));
}

// Duplicates are kept, but part writes only the first entry for a name, and an omitted name wins
// over its replacement. Flat output ignores both lists.
void OdsBuilder::replace_part(std::string_view name, std::string bytes) {
  replaced_.emplace_back(std::string(name), std::move(bytes));
}

void OdsBuilder::omit_part(std::string_view name) { omitted_.emplace_back(name); }

// ta1 and ta2 are the visible and hidden table styles that write refers to, and ro1 is the row
// style of OdsTable::row. User automatic styles follow them. flat does not change the result.
std::string OdsBuilder::content_head(bool flat) const {
  std::string s = "<office:automatic-styles>"
                  "<style:style style:name=\"ta1\" style:family=\"table\"><style:table-properties "
                  "table:display=\"true\"/></style:style>"
                  "<style:style style:name=\"ta2\" style:family=\"table\"><style:table-properties "
                  "table:display=\"false\"/></style:style>"
                  "<style:style style:name=\"ro1\" style:family=\"table-row\"><style:table-row-properties "
                  "style:use-optimal-row-height=\"true\"/></style:style>";
  s += automatic_;
  s += "</office:automatic-styles><office:body><office:spreadsheet>";
  if (!options_.null_date.empty())
    s += "<table:calculation-settings><table:null-date table:date-value=\"" + xml_escape(options_.null_date) +
         "\"/></table:calculation-settings>";
  (void)flat;
  return s;
}

std::string OdsBuilder::styles_xml() const {
  return "<office:styles><style:style style:name=\"Default\" style:family=\"table-cell\"/>" + common_ +
         "</office:styles>";
}

// Empty when no active table is set; write then leaves out settings.xml as well.
std::string OdsBuilder::settings_inner() const {
  if (options_.active_table.empty()) return "";
  return "<office:settings><config:config-item-set config:name=\"ooo:view-settings\">"
         "<config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry>"
         "<config:config-item config:name=\"ViewId\" config:type=\"string\">view1</config:config-item>"
         "<config:config-item config:name=\"ActiveTable\" config:type=\"string\">" +
         xml_escape(options_.active_table) +
         "</config:config-item></config:config-item-map-entry></config:config-item-map-indexed>"
         "</config:config-item-set></office:settings>";
}

// Exactly one of z and flat is used. Flat mode appends one document with settings and styles ahead
// of the content. Package mode adds the small parts whole, then streams content.xml into an open
// entry.
void OdsBuilder::write(ZipWriter* z, std::string* flat) {
  const bool is_flat = flat != nullptr;
  // Omitted names are skipped; otherwise the first replacement for the name is written, with the
  // same compression method.
  auto part = [&](const std::string& name, const std::string& bytes, ZipMethod m = ZipMethod::Deflated) {
    if (std::find(omitted_.begin(), omitted_.end(), name) != omitted_.end()) return;
    for (const auto& [n, b] : replaced_)
      if (n == name) return z->add(name, b, m);
    z->add(name, bytes, m);
  };
  std::string buf;
  // In package mode the content is buffered and handed to the open entry once the buffer reaches
  // 64 KiB (1 << 16), so large streamed tables are never held as one string.
  auto put = [&](std::string_view s) {
    if (is_flat) {
      *flat += s;
      return;
    }
    buf += s;
    if (buf.size() >= (1u << 16)) {
      z->write(buf);
      buf.clear();
    }
  };
  if (is_flat) {
    *flat += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document";
    *flat += kNamespaces;
    *flat += std::string(" office:mimetype=\"") + kMime + "\">";
    *flat += settings_inner();
    *flat += styles_xml();
  } else {
    // The mimetype is stored uncompressed and added before any other part.
    part("mimetype", kMime, ZipMethod::Stored);
    part("META-INF/manifest.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
         "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
         "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
             std::string(kMime) +
             "\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
             "</manifest:manifest>");
    part("styles.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles") + kNamespaces +
                           ">" + styles_xml() + "</office:document-styles>");
    if (!options_.active_table.empty())
      part("settings.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-settings") +
                               kNamespaces + ">" + settings_inner() + "</office:document-settings>");
    bool replaced = false;
    for (const auto& [n, b] : replaced_)
      if (n == "content.xml") replaced = true;
    // A replaced or omitted content.xml goes through part, which writes the replacement or
    // nothing; the tables are then not written at all.
    if (replaced || std::find(omitted_.begin(), omitted_.end(), "content.xml") != omitted_.end()) {
      part("content.xml", "");
      return;
    }
    // From here until end_entry every put targets this entry, so no other part can be added in
    // between.
    z->begin_entry("content.xml");
    put(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content") + kNamespaces + ">");
  }
  put(content_head(is_flat));
  for (Table& t : tables_) {
    put("<table:table table:name=\"" + xml_escape(t.name) + "\" table:style-name=\"" + (t.hidden ? "ta2" : "ta1") +
        "\">");
    // Streamed tables write their column XML, then whatever the generator passes to its callback,
    // through the same buffering.
    if (t.generator) {
      put(t.columns);
      t.generator([&](std::string_view s) { put(s); });
    } else {
      put(t.cells->columns_);
      put(t.cells->body_);
    }
    put("</table:table>");
  }
  put("</office:spreadsheet></office:body>");
  put(is_flat ? "</office:document>" : "</office:document-content>");
  if (!is_flat) {
    // Flushes any remainder below the 64 KiB threshold before closing the entry.
    if (!buf.empty()) z->write(buf);
    z->end_entry();
  }
}

// The zip form is built in memory and returned by ZipWriter::finish.
std::string OdsBuilder::to_string() {
  if (options_.flat) {
    std::string out;
    write(nullptr, &out);
    return out;
  }
  ZipWriter z(options_.zip);
  write(&z, nullptr);
  return z.finish();
}

// The stream is checked only after writing, so a failed open or write throws runtime_error. The
// zip path writes straight to path instead.
void OdsBuilder::save(const std::string& path) {
  if (options_.flat) {
    std::ofstream f(path, std::ios::binary);
    f << to_string();
    if (!f) throw std::runtime_error("cannot write " + path);
    return;
  }
  ZipWriter z(path, options_.zip);
  write(&z, nullptr);
  z.finish();
}

}  // namespace testkit

/*
 * Streams the XML content of an ODF spreadsheet in chunks, in one of two modes: it lists the
 * tables and passes the raw text of style and settings elements to a callback, or it turns the
 * rows of one chosen table into cells for a RowSink. feed finds each tag and sends it to top_level
 * outside the chosen table and to in_table inside it. scan_row collects a row through scan_cell,
 * and emit_row hands that row out once for each repetition. When a parsing helper throws NeedMore,
 * feed reports how many bytes it has finished with, and only a final chunk makes the shortfall an
 * Error. Elements of no interest are passed over by begin_skip and skip, which search for the end
 * tag instead of parsing what lies between.
 */
#include "sheets/ods/content.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "sheets/ods/styles.h"
#include "sheets/xlsx/sheet_reader.h"
#include "sheets/xml/scan.h"

namespace sheets::ods {
namespace {

using namespace xml;

// Positions past the grid are counted up to here (so that sums never overflow).
constexpr std::uint64_t kPositionCap = 1ull << 40;

// A missing or malformed count, or a count of zero, reads as 1, and a count above kPositionCap is
// cut to it. For example "0" gives 1 and "5" gives 5.
std::uint64_t count_attr(std::string_view v) {
  std::uint64_t n = 0;
  if (!parse_uint(v, n) || n == 0) return 1;
  return std::min(n, kPositionCap);
}

// Narrows a 64-bit position to the last row or column of the grid, so a span running past the edge
// stops at that edge.
std::uint32_t clamp_row(std::uint64_t r) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(r, kMaxRows - 1)); }
std::uint32_t clamp_col(std::uint64_t c) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(c, kMaxColumns - 1)); }

}  // namespace

// Reads an ISO 8601 duration as a number of days by adding up seconds. For example "PT36H" gives
// 129600 s, which is 1.5 days, and "-P1DT12H" gives -1.5. Weeks and days must come before T;
// hours, minutes and seconds must come after it.
bool duration_to_days(std::string_view s, double& days) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() != 'P') return false;
  s.remove_prefix(1);
  bool time = false, any = false;
  double total = 0;  // seconds
  while (!s.empty()) {
    if (s.front() == 'T') {
      // A second T is malformed.
      if (time) return false;
      time = true;
      s.remove_prefix(1);
      continue;
    }
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    // A number that ends the string has no unit, and a sign inside a component is refused; only
    // the leading '-' gives a sign.
    if (r.ec != std::errc() || r.ptr == s.data() + s.size() || !std::isfinite(v) || v < 0) return false;
    // The character just after the number is its unit, and it is consumed along with the number.
    const char unit = *r.ptr;
    s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()) + 1);
    if (!time && unit == 'W') total += v * 7 * 86400;
    else if (!time && unit == 'D') total += v * 86400;
    else if (time && unit == 'H') total += v * 3600;
    else if (time && unit == 'M') total += v * 60;
    else if (time && unit == 'S') total += v;
    else return false;  // years and months have no fixed length
    any = true;
  }
  // "P" or "PT" on its own names no component and is refused.
  if (!any) return false;
  days = (negative ? -total : total) / 86400.0;
  return std::isfinite(days);
}

ContentScanner::ContentScanner(std::function<void(std::string_view)> fragment) : fragment_(std::move(fragment)) {}

ContentScanner::ContentScanner(int table, RowSink& sink, const StyleCollector& styles, bool date1904)
    : target_(table), sink_(&sink), styles_(&styles), date1904_(date1904) {}

// Returns kStop once the scan is done. Otherwise it returns the count of bytes fully handled;
// consumed stays at the '<' of a tag that is cut off, so that tag is seen again with more data.
std::size_t ContentScanner::feed(const char* data, std::size_t len, bool final) {
  if (done_) return kStop;
  const char* p = data;
  const char* e = data + len;
  std::size_t consumed = 0;
  try {
    while (true) {
      if (skipping_) {
        if (!skip(p, e)) {
          if (final) throw Error("the document content is truncated or damaged");
          // The bytes up to p have been searched; any tail that might hold a split tag is left
          // over.
          return static_cast<std::size_t>(p - data);
        }
        consumed = static_cast<std::size_t>(p - data);
        continue;
      }
      const char* q = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(e - p)));
      if (!q) {
        // Outside the chosen table, leftover text is not an error even in the final chunk.
        if (final && in_target_) throw Error("the document content is truncated or damaged");
        return len;
      }
      p = q;
      consumed = static_cast<std::size_t>(p - data);
      p = in_target_ ? in_table(p, e) : top_level(p, e);
      if (done_) return kStop;
    }
  } catch (const NeedMore&) {
    if (final) throw Error("the document content is truncated or damaged");
    return consumed;
  }
}

// "<name" finds nested openings of the same element, and "</name>" finds its end.
void ContentScanner::begin_skip(std::string_view qname) {
  skip_start_ = "<" + std::string(qname);
  skip_end_ = "</" + std::string(qname) + ">";
  skipping_ = true;
  skip_nest_ = 0;
}

// Moves p past the end tag of the element being skipped, counting elements of the
// same name nested in it; false (p at the point up to which all is seen) when the
// end is not in the data yet.
bool ContentScanner::skip(const char*& p, const char* e) {
  // Number of trailing bytes left unsearched when no end tag is found, because they could hold a
  // pattern split by the chunk edge. For qname "table:table", the end pattern has 14 bytes and the
  // start pattern 12+1, so 13 bytes are kept.
  const std::size_t keep = std::max(skip_end_.size(), skip_start_.size() + 1) - 1;
  while (true) {
    const std::size_t avail = static_cast<std::size_t>(e - p);
    const char* end = static_cast<const char*>(memmem(p, avail, skip_end_.data(), skip_end_.size()));
    const char* limit = end ? end : e - std::min(avail, keep);
    std::uint64_t nested = 0;
    for (const char* x = p; x < limit;) {
      x = static_cast<const char*>(memmem(x, static_cast<std::size_t>(e - x), skip_start_.data(), skip_start_.size()));
      if (!x || x >= limit) break;
      // Checking the byte after the name means "<table:table-row" is not counted as a nested
      // "<table:table".
      if (name_end(x[skip_start_.size()])) ++nested;
      x += skip_start_.size();
    }
    skip_nest_ += nested;
    if (!end) {
      p = limit;
      return false;
    }
    p = end + skip_end_.size();
    if (skip_nest_ == 0) {
      skipping_ = false;
      return true;
    }
    // Each end tag that is found closes one nested element first; the search then goes on past it.
    --skip_nest_;
  }
}

const char* ContentScanner::top_level(const char* p, const char* e) {
  const char* start = p;
  std::string_view name, qname;
  const TagKind kind = next_tag<NeedMore>(p, e, name, &qname);
  if (kind == TagKind::End) {
    // Nothing of a spreadsheet follows its body.
    if (name == "spreadsheet") done_ = true;
    return p;
  }
  if (kind != TagKind::Start) return p;
  bool sc = false;
  // In listing mode these elements go to the callback as they stand, from their '<' up to the
  // first end tag of the same name.
  if (fragment_ && (name == "automatic-styles" || name == "styles" || name == "settings")) {
    p = skip_attrs<NeedMore>(p, e, sc);
    if (!sc) {
      const std::string end = "</" + std::string(qname) + ">";
      p = find_str<NeedMore>(p, e, end) + end.size();
    }
    fragment_(std::string_view(start, static_cast<std::size_t>(p - start)));
    return p;
  }
  if (name == "null-date") {
    p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
      // Only the first 64 bytes of the value are kept.
      if (an == "date-value") null_date_ = std::string(v.substr(0, 64));
    });
    return p;
  }
  if (name != "table") return skip_attrs<NeedMore>(p, e, sc);
  TableEntry t;
  p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
    if (an == "name") {
      t.name.clear();
      decode_xml(v.data(), v.data() + v.size(), t.name);
    } else if (an == "style-name") {
      t.style = std::string(v);
    }
  });
  // Tables are numbered in document order, and that index is what target_ is compared with.
  if (table_index_ >= static_cast<int>(kMaxTables)) throw Error("the document holds more tables than allowed");
  const int index = table_index_++;
  // In listing mode each table is recorded and its body skipped; in sink mode only the chosen
  // table is entered, and a self-closing one has no rows, so the scan ends.
  if (!sink_) {
    tables_.push_back(std::move(t));
    if (!sc) begin_skip(qname);
  } else if (index == target_) {
    found_ = true;
    if (sc) done_ = true;
    else in_target_ = true;
  } else if (!sc) {
    begin_skip(qname);
  }
  return p;
}

const char* ContentScanner::in_table(const char* p, const char* e) {
  std::string_view name, qname;
  const TagKind kind = next_tag<NeedMore>(p, e, name, &qname);
  if (kind == TagKind::End) {
    if (name == "table") done_ = true;
    return p;
  }
  if (kind != TagKind::Start) return p;
  if (name == "table-row") return scan_row(p, e);
  if (name == "table-column") return scan_column(p, e);
  bool sc = false;
  p = skip_attrs<NeedMore>(p, e, sc);
  // Drawings (which may hold tables of their own) and tables nested in the table.
  if (!sc && (name == "shapes" || name == "table")) begin_skip(qname);
  return p;
}

// Consecutive cells often name the same style, so the last lookup is cached.
std::uint32_t ContentScanner::style_index(std::string_view name) {
  if (name != last_style_name_) {
    last_style_name_ = std::string(name);
    last_style_ = styles_->cell_style(name);
  }
  return last_style_;
}

// columns_ is in ascending order because scan_column appends runs as next_column_ grows.
// upper_bound finds the first run starting after col, and the run before it covers col if col <=
// last. With runs [0-2] and [5-9], col 3 falls through to the document default.
std::uint32_t ContentScanner::column_default(std::uint64_t col) const {
  auto it = std::upper_bound(columns_.begin(), columns_.end(), col,
                             [](std::uint64_t c, const ColumnRun& r) { return c < r.first; });
  if (it != columns_.begin() && col <= (it - 1)->last) return (it - 1)->style;
  return styles_->default_style();
}

const char* ContentScanner::scan_column(const char* p, const char* e) {
  std::uint64_t repeat = 1;
  std::string_view style;
  bool has_style = false, hidden = false, sc = false;
  p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
    if (an == "number-columns-repeated") repeat = count_attr(v);
    else if (an == "default-cell-style-name") has_style = true, style = v;
    else if (an == "visibility") hidden = v == "collapse" || v == "filter";
  });
  const std::uint64_t first = next_column_;
  // The column counter advances even past the grid, and it is capped.
  next_column_ = std::min(next_column_ + repeat, kPositionCap);
  if (first >= kMaxColumns) return p;
  const std::uint32_t last = clamp_col(first + repeat - 1);
  if (has_style) columns_.push_back(ColumnRun{static_cast<std::uint32_t>(first), last, style_index(style)});
  // Hidden columns are reported with style 0.
  if (hidden) sink_->column_style(static_cast<std::uint32_t>(first), last, 0, true);
  return p;
}

const char* ContentScanner::scan_row(const char* p, const char* e) {
  std::uint64_t repeat = 1;
  bool hidden = false, sc = false;
  // Reset before the attributes are read, so a row without the attribute does not inherit the
  // previous row's default.
  row_has_default_ = false;
  p = attributes<NeedMore>(p, e, sc, [&](std::string_view an, std::string_view v) {
    if (an == "number-rows-repeated") repeat = count_attr(v);
    else if (an == "visibility") hidden = v == "collapse" || v == "filter";
    else if (an == "default-cell-style-name") {
      row_has_default_ = true;
      row_default_ = style_index(v);
    }
  });
  // The per-row buffers are cleared here because emit_row sends them out and they are reused for
  // the next row.
  row_.cells.clear();
  row_.text.clear();
  row_merges_.clear();
  row_notes_.clear();
  col_ = 0;
  content_in_row_ = false;
  if (!sc) {
    std::string_view name;
    while (next_child<NeedMore>(p, e, "table-row", name)) {
      if (name == "table-cell") {
        p = scan_cell(p, e, false);
      } else if (name == "covered-table-cell") {
        p = scan_cell(p, e, true);
      } else {
        // Children other than cells only have their attributes passed over.
        bool s2 = false;
        p = skip_attrs<NeedMore>(p, e, s2);
      }
    }
  }
  emit_row(repeat, hidden);
  return p;
}

const char* ContentScanner::scan_cell(const char* p, const char* e, bool covered) {
  std::uint64_t repeat = 1, spanned_cols = 1, spanned_rows = 1;
  std::string_view style, type, ext_type, value, date_value, time_value, bool_value, string_value;
  bool has_style = false, has_string = false, sc = false;
  p = attributes_q<NeedMore>(p, e, sc, [&](std::string_view qn, std::string_view v) {
    const std::string_view an = local_name(qn);
    if (an == "value-type") {
      // The calcext value type is kept apart; only its "error" value is acted on.
      if (qn.substr(0, 8) == "calcext:") ext_type = v;
      else type = v;
    } else if (an == "value") value = v;
    else if (an == "style-name") has_style = true, style = v;
    else if (an == "number-columns-repeated") repeat = count_attr(v);
    else if (an == "date-value") date_value = v;
    else if (an == "time-value") time_value = v;
    else if (an == "boolean-value") bool_value = v;
    else if (an == "string-value") has_string = true, string_value = v;
    else if (an == "number-columns-spanned") spanned_cols = count_attr(v);
    else if (an == "number-rows-spanned") spanned_rows = count_attr(v);
  });
  // The cell's content: paragraphs (text:p, text:h) joined by LF, with the white
  // space of ODF text (runs of blanks shown as one, text:s, text:tab,
  // text:line-break); notes and drawings are not part of the text.
  bool has_para = false, has_note = false;
  text_.clear();
  if (!sc) {
    // depth counts open elements inside the cell, para is the depth of the open paragraph and
    // skipped the depth of an ignored element; -1 means none is open.
    int depth = 0, para = -1, skipped = -1;
    // Starting as if after a blank drops leading white space.
    bool last_space = true;
    auto add = [&](char c) {
      if (text_.size() >= kMaxElementBytes) throw Error("a cell of the document holds more text than allowed");
      text_ += c;
    };
    while (true) {
      const char* q = find<NeedMore>(p, e, '<');
      if (para >= 0 && skipped < 0 && q > p) {
        decoded_.clear();
        decode_xml(p, q, decoded_);
        for (char c : decoded_) {
          if (is_space(c)) {
            if (!last_space) add(' ');
            last_space = true;
          } else {
            add(c);
            last_space = false;
          }
        }
      }
      p = q;
      std::string_view name;
      const TagKind kind = next_tag<NeedMore>(p, e, name);
      if (kind == TagKind::Other) continue;
      if (kind == TagKind::End) {
        if (depth == 0) break;  // the cell's own end tag
        --depth;
        if (skipped == depth) skipped = -1;
        if (para == depth) para = -1;
        continue;
      }
      std::uint64_t spaces = 1;
      bool s2 = false;
      p = attributes<NeedMore>(p, e, s2, [&](std::string_view an, std::string_view v) {
        // The "c" attribute gives the number of spaces for text:s, capped at kMaxElementBytes.
        if (an == "c") spaces = std::min<std::uint64_t>(count_attr(v), kMaxElementBytes);
      });
      if (skipped < 0) {
        if (name == "annotation") {
          has_note = true;
          skipped = depth;
        } else if (para < 0) {
          if (name == "p" || name == "h") {
            // Every paragraph after the first is preceded by LF.
            if (has_para) add('\n');
            has_para = true;
            last_space = true;
            para = depth;
          } else {
            // Anything outside a paragraph other than a paragraph or a note is ignored along with
            // its contents.
            skipped = depth;  // drawings, forms and the like
          }
        } else if (name == "s") {
          for (std::uint64_t i = 0; i < spaces; ++i) add(' ');
          // Spaces from text:s are kept as they are, and a blank that follows them in the text
          // still adds one more.
          last_space = false;
        } else if (name == "tab") {
          add('\t');
          last_space = false;
        } else if (name == "line-break") {
          add('\n');
          last_space = false;
        } else if (name == "note" || name == "frame") {
          skipped = depth;  // footnotes and pictures inside a paragraph
        }
      }
      // A self-closing element ends at once, so depth is not raised and any mark it set is
      // cleared.
      if (s2) {
        if (skipped == depth) skipped = -1;
        if (para == depth) para = -1;
      } else {
        ++depth;
      }
    }
  }
  const std::uint64_t col = col_;
  // Covered cells and cells past the grid still take up columns.
  col_ = std::min(col_ + repeat, kPositionCap);
  if (covered || col >= kMaxColumns) return p;

  Cell c;
  c.col = static_cast<std::uint32_t>(col);
  // The style comes from the cell itself, then from the row's default, then from the column's.
  c.style = has_style ? style_index(style) : row_has_default_ ? row_default_ : column_default(col);
  bool text_cell = false;
  std::string_view text = text_;
  if (ext_type == "error") {
    c.type = CellType::Error;
    text_cell = true;
  } else if (type == "float" || type == "percentage" || type == "currency") {
    // A number that does not parse falls back to the cell's paragraph text, if it has any.
    if (parse_double(value, c.number)) c.type = CellType::Number;
    else text_cell = has_para;
  } else if (type == "date") {
    std::string iso;
    decode_xml(date_value.data(), date_value.data() + date_value.size(), iso);
    if (xlsx::iso_to_serial(iso, date1904_, c.number)) {
      c.type = CellType::Number;
      if (!styles_->has_format(c.style))
        c.style = iso.find('T') != std::string::npos ? StyleCollector::kDateTimeStyle : StyleCollector::kDateStyle;
    } else {
      text_cell = has_para;
    }
  } else if (type == "time") {
    if (duration_to_days(time_value, c.number)) {
      c.type = CellType::Number;
      if (!styles_->has_format(c.style)) c.style = StyleCollector::kTimeStyle;
    } else {
      text_cell = has_para;
    }
  } else if (type == "boolean") {
    c.type = CellType::Bool;
    c.number = bool_value == "true" || bool_value == "1" ? 1 : 0;
  } else if (type == "string" && has_string) {
    decoded_.clear();
    decode_xml(string_value.data(), string_value.data() + string_value.size(), decoded_);
    // The string-value attribute replaces the paragraph text.
    text = decoded_;
    text_cell = true;
  } else {
    text_cell = has_para || type == "string";
  }
  if (text_cell) {
    if (c.type != CellType::Error) c.type = CellType::Text;
    c.text_begin = static_cast<std::uint32_t>(row_.text.size());
    row_.text.append(text);
    if (row_.text.size() > kMaxElementBytes) throw Error("a row of the document holds more text than allowed");
    c.text_len = static_cast<std::uint32_t>(text.size());
  }
  // Repetitions are cut at the grid edge: at col kMaxColumns-2 with a repeat of 10, only 2 cells
  // are stored.
  const std::uint64_t count = std::min<std::uint64_t>(repeat, kMaxColumns - col);
  if (c.type != CellType::Blank) {
    content_in_row_ = true;
    // Extra copies are counted across the whole table against kMaxRepeatedCells.
    repeated_cells_ += count - 1;
    if (repeated_cells_ > kMaxRepeatedCells) throw Error("the table repeats more cells than allowed");
    for (std::uint64_t i = 0; i < count; ++i) {
      row_.cells.push_back(c);
      ++c.col;
    }
  } else if (has_style && c.style != column_default(col) && c.style != styles_->default_style() && c.style != 0) {
    // A formatted empty cell counts for the used range: its first and last
    // repetition are enough for that.
    row_.cells.push_back(c);
    if (count > 1) {
      c.col = static_cast<std::uint32_t>(col + count - 1);
      row_.cells.push_back(c);
    }
  }
  if (spanned_cols > 1 || spanned_rows > 1) {
    // The merge is stored relative to the row, with its first row at 0 and its last at span-1.
    // emit_row shifts it to each row, so a 3-row span starting at row 10 covers rows 10 to 12.
    row_merges_.push_back(Range{0, static_cast<std::uint32_t>(col), clamp_row(spanned_rows - 1), clamp_col(col + spanned_cols - 1)});
  }
  if (has_note) row_notes_.push_back(static_cast<std::uint32_t>(col));
  return p;
}

void ContentScanner::emit_row(std::uint64_t repeat, bool hidden) {
  const std::uint64_t first = row_index_;
  row_index_ = std::min(row_index_ + repeat, kPositionCap);
  // Rows past the grid still advance the counter but are not sent out.
  if (first >= kMaxRows) return;
  const bool content = content_in_row_ || !row_notes_.empty() || !row_merges_.empty();
  // A visible row that holds nothing is dropped, but it still takes up its row indices.
  if (row_.cells.empty() && !hidden && !content) return;
  const std::uint64_t last = std::min<std::uint64_t>(first + repeat - 1, kMaxRows - 1);
  row_.custom = hidden;
  row_.style = 0;
  // Formatted empty cells or hidden rows only: only the first and last row of the run are sent.
  if (!content) {
    // Formatted empty cells or hidden rows only: the first and last row of the run.
    row_.index = static_cast<std::uint32_t>(first);
    sink_->row(row_);
    if (last != first) {
      row_.index = static_cast<std::uint32_t>(last);
      sink_->row(row_);
    }
    return;
  }
  for (std::uint64_t r = first; r <= last; ++r) {
    if (r > first) {
      // Each extra copy counts its cells, notes and merges against the same limit.
      repeated_cells_ += row_.cells.size() + row_notes_.size() + row_merges_.size();
      if (repeated_cells_ > kMaxRepeatedCells) throw Error("the table repeats more cells than allowed");
    }
    row_.index = static_cast<std::uint32_t>(r);
    sink_->row(row_);
    for (const Range& m : row_merges_)
      sink_->merge(Range{static_cast<std::uint32_t>(r), m.c1, clamp_row(r + m.r2), m.c2});
    for (std::uint32_t col : row_notes_) sink_->note(static_cast<std::uint32_t>(r), col);
  }
}

}  // namespace sheets::ods

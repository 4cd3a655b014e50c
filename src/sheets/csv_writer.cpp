#include "sheets/csv_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/file.h"

#include <unistd.h>

namespace sheets {
namespace {

std::uint32_t get_u32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr char kQuoteTrigger[] = {',', '"', '\r', '\n', '\t'};
// The same as a table by byte.
constexpr std::array<bool, 256> kQuoteTable = [] {
  std::array<bool, 256> t{};
  for (char c : kQuoteTrigger) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool needs_quotes(std::string_view field) {
  for (char c : field)
    if (kQuoteTable[static_cast<unsigned char>(c)]) return true;
  return false;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view field) {
  if (!needs_quotes(field)) {
    out.append(field);
    return;
  }
  out += '"';
  std::size_t start = 0;
  while (true) {
    std::size_t q = field.find('"', start);
    if (q == std::string_view::npos) {
      out.append(field.substr(start));
      break;
    }
    out.append(field.substr(start, q + 1 - start));
    out += '"';
    start = q + 1;
  }
  out += '"';
}

const numfmt::Format* StyleFormats::get(std::uint32_t xf) {
  if (xf < known_.size() && known_[xf]) return by_xf_[xf];
  if (xf >= styles_.xf_numfmt.size()) return nullptr;  // unknown style: General
  if (known_.size() <= xf) {
    known_.resize(styles_.xf_numfmt.size(), false);
    by_xf_.resize(styles_.xf_numfmt.size(), nullptr);
  }
  int id = styles_.xf_numfmt[xf];
  const numfmt::Format* f = nullptr;
  auto it = by_id_.find(id);
  if (it != by_id_.end()) {
    f = it->second.get();
  } else {
    std::string_view code;
    auto c = styles_.custom.find(id);
    if (c != styles_.custom.end()) code = c->second;
    else code = numfmt::builtin_format(id);
    std::shared_ptr<const numfmt::Format> parsed;
    if (!code.empty()) {
      parsed = numfmt::Format::parse(code);
      if (parsed->is_general()) {
        // General numbers; keep it only when it has a text section of its own.
        std::string probe;
        parsed->render_text("x", probe);
        if (probe == "x") parsed.reset();
      }
    }
    by_id_[id] = parsed;
    f = parsed.get();
  }
  by_xf_[xf] = f;
  known_[xf] = true;
  return f;
}

CsvBuilder::CsvBuilder(const SharedStrings& sst, StyleFormats& formats, bool date1904, std::uint64_t max_bytes)
    : sst_(sst), formats_(formats), date1904_(date1904), max_bytes_(max_bytes) {}

void CsvBuilder::Span::add(std::uint32_t a, std::uint32_t b) {
  if (!any) {
    any = true;
    lo = a;
    hi = b;
  } else {
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
}

CsvBuilder::~CsvBuilder() {
  if (spill_) std::fclose(spill_);
}

void CsvBuilder::render(const Row& row, const Cell& c, std::string& out) {
  switch (c.type) {
    case CellType::Blank:
      return;
    case CellType::Number: {
      const numfmt::Format* f = formats_.get(c.style);
      if (f) f->render(c.number, date1904_, out);
      else numfmt::format_general(c.number, out);
      return;
    }
    case CellType::Bool:
      out += c.number != 0 ? "TRUE" : "FALSE";
      return;
    case CellType::Error:
      out.append(row.text_of(c));
      return;
    case CellType::SharedString:
    case CellType::Text: {
      std::string_view text;
      if (c.type == CellType::SharedString) {
        auto ix = static_cast<std::size_t>(c.number);
        if (ix >= sst_.size() && sst_.dropped()) return;  // the table was left out
        if (ix >= sst_.size())
          throw SheetError("refers to the shared string " + std::to_string(ix) + ", which does not exist (the workbook has " +
                           std::to_string(sst_.size()) + ")");
        text = sst_.get(ix);
      } else {
        text = row.text_of(c);
      }
      const numfmt::Format* f = formats_.get(c.style);
      if (f) f->render_text(text, out);
      else out.append(text);
      return;
    }
  }
}

void CsvBuilder::use(std::uint32_t row, std::uint32_t col) {
  if (!used_) {
    used_ = true;
    min_row_ = max_row_ = row;
    min_col_ = max_col_ = col;
  } else {
    min_row_ = std::min(min_row_, row);
    max_row_ = std::max(max_row_, row);
    min_col_ = std::min(min_col_, col);
    max_col_ = std::max(max_col_, col);
  }
}

void CsvBuilder::note(std::uint32_t row, std::uint32_t col) { use(row, col); }

void CsvBuilder::cells_used(std::uint32_t row, std::uint32_t first, std::uint32_t last) {
  use(row, first);
  use(row, last);
}

void CsvBuilder::column_style(std::uint32_t first, std::uint32_t last, std::uint32_t style, bool hidden) {
  if (style != 0) {
    styled_cols_by_style_[style].add(first, last);
    if (last + 1 < kMaxColumns) styled_cols_short_.add(first, last);
  }
  if (hidden) hidden_cols_.add(first, last);
}

void CsvBuilder::column_width(std::uint32_t first, std::uint32_t last) { width_cols_.add(first, last); }

void CsvBuilder::sheet_defaults(bool rows_hidden, bool columns_hidden) {
  rows_hidden_default_ = rows_hidden;
  columns_hidden_default_ = columns_hidden;
}

void CsvBuilder::row(const Row& row) {
  // A row counts by a property of its own, a format of its own, or a visibility
  // other than the sheet's default.
  if (row.custom || row.style != 0 || row.hidden != rows_hidden_default_) counted_rows_.add(row.index, row.index);
  if (row.own_format && row.style == 0) format_row_ = true;
  last_row_ = row.index;
  last_row_collapsed_ = row.hidden && row.outline_level > 0;
  // Where a row with a format of its own meets a column with the same format, the
  // cell counts as used.
  if (row.style != 0 && !styled_cols_by_style_.empty()) {
    if (auto it = styled_cols_by_style_.find(row.style); it != styled_cols_by_style_.end()) {
      use(row.index, it->second.lo);
      use(row.index, it->second.hi);
    }
  }
  const auto& cells = row.cells;
  if (cells.empty()) return;
  // Cells normally ascend; otherwise put them in order, the last of a column winning.
  order_.clear();
  bool sorted = true;
  for (std::size_t i = 1; i < cells.size(); ++i)
    if (cells[i].col <= cells[i - 1].col) sorted = false;
  if (!sorted) {
    order_.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) { return cells[a].col < cells[b].col; });
    std::size_t w = 0;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (w > 0 && cells[order_[w - 1]].col == cells[order_[i]].col) order_[w - 1] = order_[i];
      else order_[w++] = order_[i];
    }
    order_.resize(w);
  }
  const std::size_t n = sorted ? cells.size() : order_.size();
  // Room for the whole in-memory spool at once: growing it by doubling would copy
  // it again and again, each time into fresh pages.
  if (spool_.capacity() < kSpoolMemoryLimit && !spool_folder_.empty())
    spool_.reserve(kSpoolMemoryLimit + kSpillChunk + (64u << 10));
  // A row goes to the spool as its index, first and last column with text, and the
  // CSV text of the fields between them, separators included: written out, it only
  // takes the separators of the columns around it.
  const std::size_t header = spool_.size();
  spool_.append(16, '\0');
  const std::size_t text_at = spool_.size();
  bool any = false;
  std::uint32_t first = 0, last = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Cell& c = sorted ? cells[k] : cells[order_[k]];
    if (c.type == CellType::Blank && c.style == 0) continue;
    use(row.index, c.col);
    if (c.type == CellType::Blank) continue;
    const std::size_t before = spool_.size();
    if (any) spool_.append(c.col - last, ',');
    // The field's text rendered in place, enclosed in quotes afterwards where it
    // needs them, which is rare.
    const std::size_t field_at = spool_.size();
    render(row, c, spool_);
    if (spool_.size() == field_at) {
      spool_.resize(before);
      continue;
    }
    if (needs_quotes(std::string_view(spool_).substr(field_at))) {
      value_.assign(spool_, field_at);
      spool_.resize(field_at);
      append_csv_field(spool_, value_);
    }
    text_bytes_ += spool_.size() - field_at;
    if (!any) first = c.col;
    any = true;
    last = c.col;
  }
  if (!any) {
    spool_.resize(header);
  } else {
    const std::uint32_t head[4] = {row.index, first, last, static_cast<std::uint32_t>(spool_.size() - text_at)};
    std::memcpy(&spool_[header], head, sizeof head);
  }
  if (!spool_folder_.empty()) {
    // The first rows stay in memory; those after them are gathered behind them and
    // go to the scratch file a chunk at a time, which is made at once.
    if (head_ == 0 && spool_.size() >= kSpoolMemoryLimit) {
      head_ = spool_.size();
      spill();
    } else if (head_ != 0 && spool_.size() - head_ >= kSpillChunk) {
      spill();
    }
  }
}

void CsvBuilder::merge(const Range& range) {
  if (merges_.size() >= kMaxMergedRanges) throw SheetError("holds more than the " + std::to_string(kMaxMergedRanges) + " merged ranges allowed");
  merges_.push_back(range);
  // The cells of a merged range belong to the used range, written or not.
  use(range.r1, range.c1);
  use(range.r2, range.c2);
}

void CsvBuilder::spill() {
  if (!spill_) {
    int fd;
    try {
      fd = platform::file::open_scratch(spool_folder_, spool_folder_);
    } catch (const platform::FileError& e) {
      throw SpoolError(e.what(), e.code());
    }
    spill_ = ::fdopen(fd, "w+b");
    if (!spill_) {
      const int e = errno;
      ::close(fd);
      throw SpoolError(platform::system_error_text(e), e);
    }
  }
  const std::size_t n = spool_.size() - head_;
  if (n > 0 && std::fwrite(spool_.data() + head_, 1, n, spill_) != n)
    throw SpoolError(platform::system_error_text(errno), errno);
  // Written through now, so that a full disk fails the sheet at once.
  if (std::fflush(spill_) != 0) throw SpoolError(platform::system_error_text(errno), errno);
  spool_.resize(head_);
}

namespace {

// The end of the CSV field that starts at pos of a row's text.
std::size_t field_end(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '"') {
    // Enclosed in quotes: up to the quote that is not doubled.
    for (std::size_t q = pos + 1;; q += 2) {
      q = text.find('"', q);
      if (q == std::string_view::npos) return text.size();
      if (q + 1 >= text.size() || text[q + 1] != '"') return q + 1;
    }
  }
  std::size_t e = text.find(',', pos);
  return e == std::string_view::npos ? text.size() : e;
}

}  // namespace

void CsvBuilder::emit_row(CsvOutput& out, std::uint32_t index, std::uint32_t first, std::uint32_t last,
                          std::string_view text) {
  // Merged ranges that cover this row, ordered by their first column.
  // Ended ranges leave and new ones take their place in the order, so that a row
  // costs a pass over the ranges it meets, not a sort of them.
  bool changed = false;
  if (!active_.empty() && active_min_r2_ < index) {
    std::erase_if(active_, [&](const Range* r) { return r->r2 < index; });
    changed = true;
  }
  while (next_merge_ < merges_.size() && merges_[next_merge_].r1 <= index) {
    const Range* r = &merges_[next_merge_++];
    changed = true;
    if (r->r2 < index) continue;
    // Ranges of a sound sheet never overlap, so no row meets more of them than it has columns.
    if (active_.size() >= kMaxColumns) throw SheetError("has merged ranges that overlap");
    active_.insert(std::upper_bound(active_.begin(), active_.end(), r->c1,
                                    [](std::uint32_t c, const Range* x) { return c < x->c1; }),
                   r);
  }
  if (changed) {
    active_min_r2_ = 0xFFFFFFFFu;
    for (const Range* r : active_) active_min_r2_ = std::min(active_min_r2_, r->r2);
  }
  const std::size_t width = commas_.size() - 2;
  const std::size_t before = first - min_col_, after = max_col_ - last;
  if (before > 0) out.write(commas_.data(), before);
  if (active_.empty()) {
    out.write(text.data(), text.size());
  } else {
    // The cells a merged range covers, all but its first, show nothing.
    auto covered = [&](std::uint32_t c) {
      auto it = std::upper_bound(active_.begin(), active_.end(), c, [](std::uint32_t v, const Range* r) { return v < r->c1; });
      if (it == active_.begin()) return false;
      const Range* r = *(it - 1);
      return c <= r->c2 && !(c == r->c1 && index == r->r1);
    };
    line_.clear();
    std::uint32_t col = first;
    for (std::size_t pos = 0;; ++col) {
      const std::size_t end = field_end(text, pos);
      if (!covered(col)) line_.append(text.substr(pos, end - pos));
      if (end >= text.size()) break;
      line_ += ',';
      pos = end + 1;
    }
    out.write(line_.data(), line_.size());
  }
  out.write(commas_.data() + (width - after), after + 2);
}

// The used range beyond the cells, by the rows and columns that count.
void CsvBuilder::settle_range() {
  if (!used_) return;
  Span rows = counted_rows_;
  // A collapsed outline ends in a hidden row; the row after it, which shows the
  // outline's button, counts too.
  if (last_row_collapsed_ && last_row_ + 1 < kMaxRows) rows.add(last_row_ + 1, last_row_ + 1);
  Span cols;
  // A column counts where its visibility differs from the default: hidden ones only
  // where rows and columns are shown by default, ones with a width where columns
  // are hidden by default.
  if (!rows_hidden_default_ && !columns_hidden_default_ && hidden_cols_.any) cols.add(hidden_cols_.lo, hidden_cols_.hi);
  if (columns_hidden_default_ && width_cols_.any) cols.add(width_cols_.lo, width_cols_.hi);
  // A row marked with a format of its own of style 0 makes the columns with a style
  // count, except those reaching the last column.
  if (format_row_)
    if (styled_cols_short_.any) cols.add(styled_cols_short_.lo, styled_cols_short_.hi);
  if (rows.any) {
    use(rows.lo, min_col_);
    use(rows.hi, min_col_);
  }
  if (cols.any) {
    use(min_row_, cols.lo);
    use(min_row_, cols.hi);
  }
}

namespace {

std::string with_thousands(std::uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string column_letters(std::uint32_t col) {
  std::string s;
  for (std::uint32_t c = col + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

}  // namespace

void CsvBuilder::finish(CsvOutput& out) {
  settle_range();
  if (!used_) return;
  // Every row has its separators and line end; the fields add their text (merged
  // cells can only take some away).
  const std::uint64_t rows = static_cast<std::uint64_t>(max_row_) - min_row_ + 1;
  const std::uint64_t cols = static_cast<std::uint64_t>(max_col_) - min_col_ + 1;
  const std::uint64_t size = rows * (cols + 1) + text_bytes_;
  if (size > max_bytes_) {
    const std::string range = column_letters(min_col_) + std::to_string(min_row_ + 1) + ":" +
                              column_letters(max_col_) + std::to_string(max_row_ + 1);
    throw SheetError("spans " + range + ", whose CSV text would take " + with_thousands(size) +
                     " bytes, more than the " + with_thousands(max_bytes_) + " bytes allowed for one file");
  }

  std::sort(merges_.begin(), merges_.end(), [](const Range& a, const Range& b) { return a.r1 < b.r1; });
  commas_.assign(max_col_ - min_col_, ',');
  commas_ += "\r\n";
  std::uint32_t next = min_row_;
  auto rows_until = [&](std::uint32_t index) {
    for (; next < index; ++next) out.write(commas_.data(), commas_.size());
  };
  // The rows spooled between p and e, which holds whole ones.
  auto walk = [&](const char* p, const char* e) {
    while (p < e) {
      const std::uint32_t index = get_u32(p), first = get_u32(p + 4), last = get_u32(p + 8), len = get_u32(p + 12);
      rows_until(index);
      emit_row(out, index, first, last, std::string_view(p + 16, len));
      next = index + 1;
      p += 16 + len;
    }
  };
  walk(spool_.data(), spool_.data() + (spill_ ? head_ : spool_.size()));
  if (spill_) {
    spill();
    if (std::fflush(spill_) != 0 || std::fseek(spill_, 0, SEEK_SET) != 0)
      throw SpoolError(platform::system_error_text(errno), errno);
    // Read the spooled rows back in large blocks; a row cut at the end of a block
    // is completed by the next one.
    std::string buf;
    std::size_t have = 0;
    constexpr std::size_t kBlock = 1u << 20;
    buf.resize(kBlock);
    while (true) {
      if (buf.size() - have < kBlock / 2) buf.resize(have + kBlock);
      std::size_t n = std::fread(buf.data() + have, 1, buf.size() - have, spill_);
      if (n == 0) {
        if (std::ferror(spill_)) throw SpoolError(platform::system_error_text(errno), errno);
        if (have != 0) throw Error("a temporary file is damaged");
        break;
      }
      have += n;
      const char* p = buf.data();
      const char* e = p + have;
      while (e - p >= 16 && static_cast<std::size_t>(e - p - 16) >= get_u32(p + 12)) {
        const char* q = p + 16 + get_u32(p + 12);
        walk(p, q);
        p = q;
      }
      std::size_t used = static_cast<std::size_t>(p - buf.data());
      std::memmove(buf.data(), p, have - used);
      have -= used;
    }
  }
  rows_until(max_row_ + 1);
}

}  // namespace sheets

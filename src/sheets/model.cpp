/*
 * Out-of-line parts of the cell model: whole shared-string entries, error-code texts, and the
 * styled-column span written as the first row of a sheet without rows.
 */
#include "sheets/model.h"

#include <algorithm>

namespace sheets {

// Appends then closes, so s ends one new entry; text still open from append() becomes part of it.
void SharedStrings::add(std::string_view s) {
  append(s);
  close();
}

const char* error_code_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#N/A";
  }
}

void StyledColumns::add(std::uint32_t first, std::uint32_t last, std::uint32_t style) {
  // Ranges starting past the grid or with first > last are ignored; once work_ exceeds
  // kMaxStyledColumnWork the table is cleared and span answers false.
  if (grid_ == 0 || first >= grid_ || first > last || work_ > kMaxStyledColumnWork) return;
  last = std::min(last, grid_ - 1);
  work_ += last - first + 1;
  if (work_ > kMaxStyledColumnWork) {
    style_.clear();
    return;
  }
  if (style_.empty()) {
    if (style == 0) return;
    style_.assign(grid_, 0);
  }
  std::fill(style_.begin() + first, style_.begin() + last + 1, style);
}

bool StyledColumns::span(std::uint32_t& lo, std::uint32_t& hi) const {
  if (style_.empty() || work_ > kMaxStyledColumnWork) return false;
  std::uint32_t end = grid_;  // the columns before the run that reaches the end
  // For grid 6 and styles [0,3,3,0,4,4], end stops at 4, first at 1 and back at 2, so the span is
  // columns 1..2.
  if (const std::uint32_t last = style_[grid_ - 1]; last != 0) {
    while (end > 0 && style_[end - 1] == last) --end;
    if (end == 0) return false;  // one style across the whole row
  }
  std::uint32_t first = 0;
  while (first < end && style_[first] == 0) ++first;
  if (first == end) return false;
  std::uint32_t back = end - 1;
  while (style_[back] == 0) --back;
  if (back == 0) return false;  // the first column alone
  lo = first;
  hi = back;
  return true;
}

void StyledColumns::write_first_row(RowSink& sink) const {
  std::uint32_t lo = 0, hi = 0;
  if (span(lo, hi)) sink.cells_used(0, lo, hi);
}

}  // namespace sheets

// ODF data styles (number:number-style, currency-style, percentage-style,
// date-style, time-style, boolean-style, text-style; ODF 1.2 part 1, 16.27) turned
// into number-format codes of the spreadsheet application's own kind, so that the
// common renderer shows an ods cell as the same value with the equivalent format
// shows in an xlsx workbook.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sheets::ods {

// Attributes by local name (the prefix dropped).
using AttrList = std::vector<std::pair<std::string, std::string>>;

struct DataStyleElement {
  std::string name;  // local name: "number", "text", "day", "currency-symbol", ...
  AttrList attrs;
  std::string text;  // character content (number:text, number:currency-symbol)
  std::vector<std::pair<int, std::string>> embedded;  // number:embedded-text (position, text)
  const std::string* get(std::string_view local) const;
};

struct DataStyleMap {
  std::string condition;  // "value()>=0"
  std::string style;      // the data style applied when it holds
};

struct DataStyle {
  std::string kind;  // local name of the element: "number-style", "date-style", ...
  AttrList attrs;
  std::vector<DataStyleElement> parts;
  std::vector<DataStyleMap> maps;
  const std::string* get(std::string_view local) const;
};

using DataStyles = std::unordered_map<std::string, DataStyle>;

// The format code for a data style; the styles named by its style:map elements are
// looked up in all (one level deep). Never fails: what has no equivalent is left out.
std::string format_code(const DataStyle& style, const DataStyles& all);

}  // namespace sheets::ods

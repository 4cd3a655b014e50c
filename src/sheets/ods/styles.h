// What the ods reader takes from the document's styles and settings: cell styles
// with their data styles (turned into number formats of the cell model), the table
// styles that hide a table, and the active table of the first view.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "sheets/model.h"
#include "sheets/ods/data_style.h"
#include "sheets/xml/sax.h"

namespace sheets::ods {

// Most characters of style, settings and other small fragments read whole.
inline constexpr std::uint64_t kMaxStylesBytes = 64u << 20;
// Deepest chain of parent styles followed.
inline constexpr int kMaxStyleDepth = 32;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

// Collects styles and settings from any number of parses (styles.xml, the
// automatic styles of content.xml, settings.xml, or the sections of a flat file).
class StyleCollector : public xml::Handler {
 public:
  void start(std::string_view name, const xml::Attrs& attrs) override;
  void end(std::string_view name) override;
  void text(std::string_view s) override;

  // Builds the model's styles: index 0 General, then the fallbacks for dates and
  // times without a data style, then one index per cell style.
  void build(Styles& out);

  // The cell style of this name (0 when unknown) after build().
  std::uint32_t cell_style(std::string_view name) const;
  // The style used when a cell names none ("Default").
  std::uint32_t default_style() const { return default_style_; }
  // True when the cell style has a data style of its own or by inheritance.
  bool has_format(std::uint32_t style) const { return style < formatted_.size() && formatted_[style]; }
  bool table_hidden(std::string_view table_style) const { return hidden_tables_.count(std::string(table_style)) != 0; }
  const std::string& active_table() const { return active_table_; }

  static constexpr std::uint32_t kDateStyle = 1, kDateTimeStyle = 2, kTimeStyle = 3, kFirstCellStyle = 4;

 private:
  struct CellStyle {
    std::string parent, data_style;
  };
  std::string data_style_of(const std::string& name) const;

  NameMap<CellStyle> cell_styles_;
  NameMap<std::uint32_t> index_;
  DataStyles data_styles_;
  std::unordered_set<std::string> hidden_tables_;
  std::vector<bool> formatted_;
  std::uint32_t default_style_ = 0;
  std::string active_table_;

  // Parse state.
  DataStyle* data_ = nullptr;
  std::string data_name_;
  int data_depth_ = 0;  // elements open inside the data style
  DataStyleElement* part_ = nullptr;
  int embedded_position_ = -1;
  std::string embedded_text_;
  bool in_embedded_ = false;
  std::string table_style_;  // the table style being read
  bool in_active_item_ = false;
  bool active_seen_ = false;
  std::string active_text_;
  std::uint64_t text_bytes_ = 0;
};

}  // namespace sheets::ods

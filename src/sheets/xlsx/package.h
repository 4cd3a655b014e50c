// The OOXML spreadsheet package (xlsx, xlsm, xltx, xltm) as a source of the cell
// model: the workbook part found through the package relationships, its sheets,
// the styles' number formats and the shared strings; sheets stream through the
// worksheet scanner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sheets/model.h"
#include "sheets/zip/zip.h"

namespace sheets::xlsx {

// Limit on the small parts read whole (workbook, relationships, styles).
inline constexpr std::uint64_t kMaxSmallPartSize = 256u << 20;

struct SheetPart {
  std::string part;  // package part name, without leading "/"; empty when unknown
};

// What a workbook part says, in either form (workbook.xml or workbook.bin): its
// sheets by their relationship ids, the date system and the active tab.
struct WorkbookInfo {
  struct Sheet {
    std::string name, rid;
    int visibility = 0;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  int active = 0;
};

struct WorkbookLinks;

// What the xlsx and xlsb packages share: the container, the sheets with their
// parts, and what the workbook, styles and shared strings parts hold. Each form
// reads its own parts.
class PackageBase : public WorkbookSource {
 public:
  const zip::Archive& archive() const { return *archive_; }
  const std::vector<SheetPart>& parts() const { return parts_; }  // by sheet index

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  int active_sheet() const override { return active_; }
  bool date1904() const override { return date1904_; }
  bool has_vba_project() const override { return vba_; }
  const Styles& styles() const override { return styles_; }
  const SharedStrings& shared_strings() const override { return sst_; }

 protected:
  explicit PackageBase(std::unique_ptr<zip::Archive> archive) : archive_(std::move(archive)) {}
  // Takes the workbook part's sheets, their parts and kinds (through the part's
  // relationships), the date system and the active tab; throws Error when the
  // workbook lists no sheets.
  void take_workbook(WorkbookInfo& info, const WorkbookLinks& links, const std::string& workbook_part);

  std::unique_ptr<zip::Archive> archive_;
  std::vector<SheetInfo> sheets_;
  std::vector<SheetPart> parts_;
  int active_ = 0;
  bool date1904_ = false;
  bool vba_ = false;
  Styles styles_;
  SharedStrings sst_;
};

class Package : public PackageBase {
 public:
  // Reads the package structure; throws Error with what is wrong.
  explicit Package(std::unique_ptr<zip::Archive> archive);

  void read_sheet(int index, RowSink& sink) const override;

 private:
  void read_workbook(const std::string& part);
  void read_styles(const std::string& part);
  void read_shared_strings(const std::string& part);
};

// The package relationships, shared with the binary workbook (xlsb), which lives
// in the same container.
struct Relationship {
  std::string id, type, target;
  bool external = false;
};
// The relationships of a relationships part (none when the part is absent).
std::vector<Relationship> read_rels(const zip::Archive& archive, const std::string& rels_part);
// The workbook part named by the package's officeDocument relationship; empty when none.
std::string workbook_part(const zip::Archive& archive);
// What a workbook part's relationships name besides its sheets.
struct WorkbookLinks {
  std::vector<Relationship> rels;
  std::string styles, shared_strings;
  bool vba = false;
  // The part and kind (chart, dialog) of the sheet with that relationship id (part empty when none).
  void sheet(std::string_view workbook_part, std::string_view rid, SheetPart& part, SheetInfo& info) const;
};
WorkbookLinks read_workbook_links(const zip::Archive& archive, const std::string& workbook_part);
// The internal parts a part relates to with a relationship type ending in type_suffix.
std::vector<std::string> related_parts(const zip::Archive& archive, const std::string& part,
                                       std::string_view type_suffix);
bool ends_with(std::string_view s, std::string_view suffix);

// Calls f(row, col) (0-based) for every cell of the sheet that holds a note.
void read_sheet_notes(const zip::Archive& archive, const std::string& sheet_part,
                      const std::function<void(std::uint32_t, std::uint32_t)>& f);

// Resolves a relationship target against the folder of the part that holds it.
std::string resolve_target(std::string_view source_part, std::string_view target);
// The relationships part of a part ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels").
std::string rels_part(std::string_view part);
// Appends text with the _xHHHH_ escapes decoded.
void append_unescaped(std::string& out, std::string_view s);
// The same in place over n bytes (the text only shortens); returns the new length.
std::size_t unescape_in_place(char* text, std::size_t n);

}  // namespace sheets::xlsx

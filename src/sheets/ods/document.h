// The OpenDocument spreadsheet (ods, ots, and the flat XML form fods; ODF 1.2/1.3)
// as a source of the cell model. Opening lists the tables of content.xml (names,
// hidden ones), reads the styles (data styles become number formats) and the
// active table of settings.xml; each table is then streamed on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/model.h"
#include "sheets/ods/styles.h"
#include "sheets/xml/scan.h"
#include "sheets/zip/zip.h"

namespace sheets::ods {

// Largest manifest (META-INF/manifest.xml) looked through for encrypted parts.
inline constexpr std::uint64_t kMaxManifestBytes = 4u << 20;

inline constexpr std::string_view kMimeType = "application/vnd.oasis.opendocument.spreadsheet";
// The most bytes of a flat file looked at to tell its kind.
inline constexpr std::size_t kFlatProbeBytes = 64u << 10;

// True for a zip package whose mimetype entry names a spreadsheet document (or a
// spreadsheet template). Sets other_odf when it names another kind of document.
bool is_package(const zip::Archive& archive, std::string* other_odf = nullptr);
// True when the bytes start a flat ODF spreadsheet (office:document with the
// spreadsheet mimetype).
bool is_flat(std::string_view head);

class Document : public WorkbookSource {
 public:
  // Throw Error with what is wrong.
  static std::unique_ptr<Document> open_package(std::unique_ptr<zip::Archive> archive);
  static std::unique_ptr<Document> open_flat_file(const std::string& path);
  static std::unique_ptr<Document> open_flat_memory(std::string data);

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  int active_sheet() const override { return active_; }
  bool date1904() const override { return date1904_; }
  bool has_vba_project() const override { return false; }
  const SharedStrings& shared_strings() const override { return sst_; }
  const Styles& styles() const override { return styles_; }
  void read_sheet(int index, RowSink& sink) const override;

 private:
  Document() = default;
  void load();
  void load_done();
  // Runs the content (content.xml, or the flat file) through feed.
  void pump_content(const xml::FeedFn& feed) const;

  std::unique_ptr<zip::Archive> archive_;
  std::string flat_path_;
  std::string flat_data_;
  bool flat_ = false;
  bool in_memory_ = false;

  std::vector<SheetInfo> sheets_;
  std::vector<std::string> table_styles_;
  int active_ = 0;
  bool date1904_ = false;
  StyleCollector collector_;
  Styles styles_;
  SharedStrings sst_;
};

}  // namespace sheets::ods

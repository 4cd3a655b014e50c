// A small writer of binary spreadsheet streams for tests, fuzz seeds and the
// benchmark: the BIFF8 "Workbook" stream and the BIFF5 "Book" stream (globals with
// BOUNDSHEET, CODEPAGE, DATEMODE, WINDOW1, FORMAT, XF and, for BIFF8, the SST split
// over CONTINUE records as the application splits it), bare BIFF2, BIFF3 and BIFF4
// worksheet files, and BIFF4 workspaces of several sheets (each sheet a substream
// with its own formats and XFs after a BUNDLEHEADER record). Rows and columns are
// 0-based here, as in the records.
//
//   testkit::XlsWriter w;                       // BIFF8
//   int money = w.add_xf(w.add_format("0.00"));
//   auto& s = w.add_sheet("Data");
//   s.text(0, 0, "Name").number(0, 1, 3.5, money);
//   std::string stream = w.stream();            // the records, ready for a compound file
//
// Cells go out in the order they are added; raw() adds any record as it stands, so
// that tests can build damaged and hostile streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace testkit {

class XlsWriter {
 public:
  enum class Version { Biff8, Biff5, Biff4, Biff3, Biff2 };

  class Sheet {
   public:
    // A number (NUMBER record), or an RK record when rk is set and the value fits.
    Sheet& number(uint16_t row, uint16_t col, double v, uint16_t xf = kDefault);
    Sheet& rk(uint16_t row, uint16_t col, double v, uint16_t xf = kDefault);
    // RK numbers of consecutive columns in one MULRK record.
    Sheet& mulrk(uint16_t row, uint16_t first_col, const std::vector<double>& values, uint16_t xf = kDefault);
    // A text: LABELSST in BIFF8 (shared string), LABEL in older versions.
    Sheet& text(uint16_t row, uint16_t col, std::string_view utf8, uint16_t xf = kDefault);
    // A LABEL record (BIFF8: Unicode string; older: bytes as given, in the code page).
    Sheet& label(uint16_t row, uint16_t col, std::string_view text, uint16_t xf = kDefault);
    Sheet& boolean(uint16_t row, uint16_t col, bool v, uint16_t xf = kDefault);
    Sheet& error(uint16_t row, uint16_t col, uint8_t code, uint16_t xf = kDefault);
    Sheet& blank(uint16_t row, uint16_t col, uint16_t xf);
    Sheet& mulblank(uint16_t row, uint16_t first_col, uint16_t last_col, uint16_t xf);
    // A formula (its tokens a constant) with its cached result.
    Sheet& formula_number(uint16_t row, uint16_t col, double v, uint16_t xf = kDefault);
    Sheet& formula_text(uint16_t row, uint16_t col, std::string_view utf8, uint16_t xf = kDefault);
    Sheet& formula_bool(uint16_t row, uint16_t col, bool v, uint16_t xf = kDefault);
    Sheet& formula_error(uint16_t row, uint16_t col, uint8_t code, uint16_t xf = kDefault);
    Sheet& formula_empty(uint16_t row, uint16_t col, uint16_t xf = kDefault);
    // A ROW record: a format of its own (fGhostDirty), hidden, a height of its own.
    // BIFF2: the row's cell attributes and XF index; hidden rows are not known.
    Sheet& row_format(uint16_t row, uint16_t xf, bool hidden = false, bool custom_height = false);
    Sheet& column_info(uint16_t first, uint16_t last, uint16_t xf, bool hidden = false);
    Sheet& merge(uint16_t r1, uint16_t c1, uint16_t r2, uint16_t c2);
    Sheet& note(uint16_t row, uint16_t col);
    // Any record, data as given.
    Sheet& raw(uint16_t type, std::string_view data);

   private:
    friend class XlsWriter;
    Sheet(XlsWriter& w, std::string name, int visibility, int type)
        : w_(&w), name_(std::move(name)), visibility_(visibility), type_(type) {}
    // BIFF2: an XF index above 62 goes into an IXFE record before the cell record.
    void cell_head(std::string& d, uint16_t row, uint16_t col, uint16_t xf);
    std::string substream() const;
    void biff2_attributes(std::string& d, uint16_t xf) const;
    Sheet& formula(uint16_t row, uint16_t col, const std::string& value8, uint16_t xf);

    XlsWriter* w_;
    std::string name_;
    int visibility_;
    int type_;
    std::string records_;
  };

  static constexpr uint16_t kDefault = 0xFFFF;  // the default cell XF

  explicit XlsWriter(Version v = Version::Biff8);

  // A number format code; returns its id (164 and on in BIFF5/8, the position in
  // BIFF2-4).
  int add_format(std::string_view code);
  // A cell XF with that number format id; returns its index.
  uint16_t add_xf(int format_id);
  void set_date1904(bool on) { date1904_ = on; }
  void set_codepage(uint16_t cp) { codepage_ = cp; }
  void set_active_sheet(uint16_t index) { active_ = index; }
  // Adds a record to the globals after the others (FILEPASS, damaged records ...).
  void raw_global(uint16_t type, std::string_view data) { extra_globals_.push_back({type, std::string(data)}); }

  // visibility 0 visible, 1 hidden, 2 very hidden; type 0 worksheet, 1 macro sheet,
  // 2 chart, 6 VBA module. BIFF2 and BIFF3 files hold one worksheet; BIFF4 files of
  // several sheets are workspaces (sheet visibility is not written there).
  Sheet& add_sheet(std::string name, int visibility = 0, int type = 0);

  // The whole stream.
  std::string stream() const;

  Version version() const { return v_; }

 private:
  uint32_t sst_index(std::string_view utf8);
  std::string sst_records() const;
  std::string bof(uint16_t dt) const;
  std::string globals(const std::vector<uint32_t>& offsets) const;
  std::string workspace() const;
  uint16_t default_xf() const;

  Version v_;
  bool date1904_ = false;
  uint16_t codepage_ = 0;
  uint16_t active_ = 0;
  std::vector<std::string> formats_;  // in order; ids from format_base()
  std::vector<int> xfs_;              // cell XFs after the defaults: format ids
  std::vector<std::string> sst_;
  std::unordered_map<std::string, uint32_t> sst_lookup_;
  uint32_t sst_total_ = 0;
  std::vector<std::pair<uint16_t, std::string>> extra_globals_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
};

// Appends one record (type, length, data) to out.
void append_biff_record(std::string& out, uint16_t type, std::string_view data);

}  // namespace testkit

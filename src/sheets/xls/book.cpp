#include "sheets/xls/book.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string_view>

#include "sheets/crypto/biff_crypt.h"
#include "sheets/crypto/password.h"
#include "sheets/little_endian.h"

namespace sheets::xls {
namespace {

enum class Biff { v2 = 2, v3 = 3, v4 = 4, v5 = 5, v8 = 8 };

// BOF substream types (MS-XLS 2.4.21, dt).
constexpr std::uint16_t kGlobals = 0x0005, kWorksheet = 0x0010, kChart = 0x0020, kMacro = 0x0040,
                        kWorkspace = 0x0100;
// Largest number of sheets, number formats and cell styles of one workbook.
constexpr std::size_t kMaxSheets = 1u << 16;
// Records read at the start of a sheet while looking for its WSBOOL record.
constexpr int kDialogProbeRecords = 64;
constexpr std::size_t kMaxFormats = 1u << 16;

// An RK number (MS-XLS 2.5.217 RkNumber).
double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 0x01) ? v / 100 : v;
}

struct Xf {
  int ifmt = 0;
  bool style = false;
};

// A cell style beyond every table (General, yet a style of its own).
constexpr std::uint32_t kUnknownStyle = 0xFFFFFFFEu;

// How the XF indexes of a sheet's records become the model's cell styles. The
// default cell XF trades places with style 0, so that 0 means "no format of its
// own". A BIFF4 workspace holds an XF table in each sheet: their styles follow one
// another after style 0 (base), and a sheet's default XF is style 0 only where its
// number format is that of the first sheet's.
struct XfMap {
  bool shared = true;       // the workbook's only table: styles are XF indexes
  std::uint32_t base = 0;   // not shared: style of the sheet's XF 0
  std::uint32_t count = 0;  // not shared: the sheet's XFs
  std::uint32_t dflt = 0;   // the default cell XF
  bool dflt_zero = true;    // the default cell XF is style 0
  std::uint32_t style(std::uint32_t ixfe) const {
    if (ixfe == dflt && dflt_zero) return 0;
    if (shared) return ixfe == 0 ? dflt : ixfe;
    return ixfe < count ? base + ixfe : kUnknownStyle;
  }
};

// What the globals substream (or the header of a bare BIFF2-4 sheet) holds.
struct Globals {
  Biff biff = Biff::v8;
  CodePage codepage;
  bool date1904 = false;
  int active_tab = 0;
  bool seen_window = false;
  std::string filepass;  // the FILEPASS record data, empty when not encrypted
  std::vector<Xf> xfs;
  int next_format = 0;  // BIFF2-4: formats are numbered in their order
  std::unordered_map<int, std::string> formats;
};

// The text of a BIFF5-or-older byte string, or of a BIFF8 Unicode string.
void read_text(Cursor& c, Biff biff, bool short_count, const CodePage& cp, std::string& out) {
  if (biff == Biff::v8) {
    c.unicode_string(short_count, out);
    return;
  }
  std::size_t n = short_count ? c.u8() : c.u16();
  cp.append(c.bytes(n), n, out);
}

// SST (MS-XLS 2.4.265) read as its records come: the strings run on through the
// CONTINUE records after it, in pieces of about kSstWindow bytes, so that a large
// table is never held twice (as record data and as strings).
class SstReader {
 public:
  explicit SstReader(SharedStrings& sst) : sst_(sst) {}
  bool open() const { return open_; }
  // The SST record; stream_left bounds the strings it can hold.
  void begin(const Record& r, std::uint64_t stream_left);
  // A CONTINUE record after it.
  void add(const Record& r);
  // The end of the SST's records: a string cut short fails the workbook.
  void finish();

 private:
  static constexpr std::size_t kSstWindow = 256u << 10;
  void parse(bool last);

  SharedStrings& sst_;
  bool open_ = false;
  std::uint32_t left_ = 0;  // strings still to read
  std::vector<std::uint8_t> buf_;
  std::vector<std::size_t> bounds_;  // where a CONTINUE record starts in buf_
  std::size_t next_parse_ = kSstWindow;
  std::string s_;
};

class Book : public WorkbookSource {
 public:
  Book(StreamOpener opener, std::string bare_name, std::vector<std::string> passwords);

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  int active_sheet() const override { return active_; }
  bool date1904() const override { return g_.date1904; }
  bool has_vba_project() const override { return vba_; }
  const SharedStrings& shared_strings() const override { return sst_; }
  const Styles& styles() const override { return styles_; }
  void read_sheet(int index, RowSink& sink) const override;

  // The XF indexes of a sheet's records as cell styles of the model.
  const XfMap& xf_map(int sheet) const {
    return workspace_ ? sheet_maps_[static_cast<std::size_t>(sheet)] : map_;
  }
  // BIFF2: the cell style of a cell's attributes (MS-XLS has no BIFF2; the BIFF2
  // cell attributes give the XF index in the low six bits of the first byte, 63
  // meaning "the one of the IXFE record", and the number format in those of the
  // second). xf is the XF index, or -1 when there is none; a file without XF
  // records, or an XF index it does not hold, goes by the number format.
  std::uint32_t biff2_style(std::int32_t xf, std::uint8_t format) const {
    if (xf >= 0 && static_cast<std::size_t>(xf) < g_.xfs.size()) return map_.style(static_cast<std::uint32_t>(xf));
    return static_cast<std::uint32_t>(g_.xfs.size()) + (format & 0x3F);
  }
  Biff biff() const { return g_.biff; }
  const CodePage& codepage() const { return g_.codepage; }
  std::unique_ptr<crypto::BiffDecryptor> decryptor() const;

 private:
  bool global_record(const Record& r);
  void read_workspace(RecordReader& reader);
  void bundled_sheet(RecordReader& reader, const Record& bof, std::string name);
  void mark_dialog_sheets(RecordReader& reader);
  void finish_styles();

  StreamOpener opener_;
  std::vector<std::string> passwords_;  // tried in order on an encrypted workbook
  std::string password_;                // the one that opened it
  Globals g_;
  std::vector<SheetInfo> sheets_;
  std::vector<std::uint64_t> offsets_;  // stream offset of each sheet's BOF
  int active_ = 0;
  bool vba_ = false;
  bool bare_ = false;
  bool workspace_ = false;  // a BIFF4 workspace: sheets with their own XF tables
  int bound_sheets_ = 0, window_tab_ = 0;
  XfMap map_;
  std::vector<XfMap> sheet_maps_;  // workspace: each sheet's
  std::uint32_t globals_xfs_ = 0;  // workspace: XFs of the globals
  bool seen_shown_ = false;        // workspace: the sheet shown in the window is known
  int selected_tab_ = -1;          // workspace: the first selected sheet
  SharedStrings sst_;
  Styles styles_;
};

std::unique_ptr<crypto::BiffDecryptor> Book::decryptor() const {
  if (g_.filepass.empty()) return nullptr;
  auto d = crypto::make_biff_decryptor(reinterpret_cast<const std::uint8_t*>(g_.filepass.data()), g_.filepass.size(),
                                       password_);
  if (!d) throw crypto::PasswordError("the workbook is protected by a password");
  return d;
}

// The version a BOF record announces (MS-XLS 2.4.21 BOF; the older BOF records
// 0x0009, 0x0209, 0x0409 of BIFF2, BIFF3, BIFF4).
Biff bof_version(const Record& r) {
  switch (r.type) {
    case rt::kBof2: return Biff::v2;
    case rt::kBof3: return Biff::v3;
    case rt::kBof4: return Biff::v4;
    default: break;
  }
  Cursor c(r, "BOF");
  std::uint16_t vers = c.u16();
  if (vers == 0x0600) return Biff::v8;
  if (vers == 0x0500) return Biff::v5;
  return r.size >= 16 ? Biff::v8 : Biff::v5;
}

std::uint16_t bof_type(const Record& r) {
  Cursor c(r, "BOF");
  c.u16();
  return c.u16();
}

bool is_bof(std::uint16_t type) {
  return type == rt::kBof || type == rt::kBof2 || type == rt::kBof3 || type == rt::kBof4;
}

Book::Book(StreamOpener opener, std::string bare_name, std::vector<std::string> passwords)
    : opener_(std::move(opener)), passwords_(std::move(passwords)) {
  auto in = opener_();
  RecordReader reader(*in);
  Record r;
  if (!reader.next(r) || !is_bof(r.type)) throw Error("the workbook stream does not start with a BOF record");
  g_.biff = bof_version(r);
  std::uint16_t dt = bof_type(r);
  std::unique_ptr<crypto::BiffDecryptor> dec;
  if (g_.biff == Biff::v4 && dt == kWorkspace) {
    workspace_ = true;
    read_workspace(reader);
  } else if (g_.biff <= Biff::v4 || dt != kGlobals) {
    // A bare BIFF2-4 worksheet (or a BIFF5 worksheet stream): one sheet, named
    // after the file, with its formats and styles in its own header.
    bare_ = true;
    sheets_.push_back(SheetInfo{bare_name, dt == kChart, 0});
    offsets_.push_back(0);
    while (reader.next(r)) {
      if (r.type == rt::kFilePass) throw Error("the worksheet is encrypted, which only BIFF8 workbooks support");
      global_record(r);
      if (r.type == rt::kEof) break;
    }
  } else {
    int depth = 0;
    SstReader sst(sst_);
    if (g_.biff == Biff::v8) reader.set_unjoined(rt::kSst);
    while (reader.next(r)) {
      if (sst.open()) {
        if (r.type == rt::kContinue) {
          sst.add(r);
          continue;
        }
        sst.finish();
      }
      if (is_bof(r.type)) {
        ++depth;  // an embedded substream
        continue;
      }
      if (r.type == rt::kEof) {
        if (depth-- == 0) break;
        continue;
      }
      if (depth > 0) continue;
      if (r.type == rt::kFilePass) {
        // FilePass (MS-XLS 2.4.117): every later record is encrypted. The BIFF5 record
        // holds only the key and verifier of the XOR obfuscation, which BIFF8 writes
        // after an encryption type of 0.
        g_.filepass.clear();
        if (g_.biff != Biff::v8) g_.filepass.assign(2, '\0');
        g_.filepass.append(reinterpret_cast<const char*>(r.data), r.size);
        dec.reset();
        for (const std::string& password : passwords_) {
          dec = crypto::make_biff_decryptor(reinterpret_cast<const std::uint8_t*>(g_.filepass.data()),
                                            g_.filepass.size(), password);
          if (dec) {
            password_ = password;
            break;
          }
        }
        if (!dec) throw crypto::PasswordError("the workbook is protected by a password");
        reader.set_decryptor(dec.get());
        reader.set_clear_sheet_offsets(g_.biff == Biff::v8);
        continue;
      }
      if (r.type == rt::kSst && g_.biff == Biff::v8) {
        sst.begin(r, reader.stream_size() - std::min(reader.stream_size(), r.pos));
        continue;
      }
      global_record(r);
    }
    if (sst.open()) sst.finish();
    reader.set_unjoined(0x10000);
    mark_dialog_sheets(reader);
  }
  if (sheets_.empty()) throw Error("the workbook has no sheets");
  if (g_.active_tab >= 0 && g_.active_tab < static_cast<int>(sheets_.size())) active_ = g_.active_tab;
  finish_styles();
}

// A dialog sheet is a worksheet to BOUNDSHEET; the WSBOOL record among the first
// records of its substream tells.
void Book::mark_dialog_sheets(RecordReader& reader) {
  Record r;
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].chart || offsets_[i] >= reader.stream_size()) continue;
    try {
      reader.seek(offsets_[i]);
      if (!reader.next(r) || !is_bof(r.type)) continue;
      for (int n = 0; n < kDialogProbeRecords && reader.next(r); ++n) {
        if (r.type == 0x0081) {  // WsBool (MS-XLS 2.4.351): fDialog is bit 4 of its first byte
          sheets_[i].dialog = r.size >= 1 && (r.data[0] & 0x10) != 0;
          break;
        }
        if (r.type == rt::kEof || is_bof(r.type) || r.type == 0x0200) break;  // no WSBOOL before DIMENSIONS
      }
    } catch (const Error&) {
      // A damaged sheet says so when it is read.
    }
  }
}

// Handles one record of the workbook globals; false when it is not one of them.
bool Book::global_record(const Record& r) {
  const Biff v = g_.biff;
  switch (r.type) {
    case 0x0042: {  // CodePage (MS-XLS 2.4.52): the code page of BIFF5 and older text
      Cursor c(r, "CODEPAGE");
      unsigned cp = c.u16();
      if (v != Biff::v8) g_.codepage.set(cp == 1200 ? 1252 : cp);
      return true;
    }
    case 0x0022: {  // Date1904 (MS-XLS 2.4.77)
      Cursor c(r, "DATEMODE");
      g_.date1904 = c.u16() != 0;
      return true;
    }
    case 0x003D: {  // Window1 (MS-XLS 2.4.345): the active tab (BIFF5 and later)
      if (g_.seen_window || bare_ || v < Biff::v5) return true;
      Cursor c(r, "WINDOW1");
      c.skip(10);
      g_.active_tab = window_tab_ = c.u16();
      g_.seen_window = true;
      return true;
    }
    case rt::kBoundSheet: {  // BoundSheet8 (MS-XLS 2.4.28): sheet offset, visibility, type and name
      // Only the globals of a BIFF5-8 workbook list sheets this way; one inside a
      // sheet (of a bare file or of a workspace) lists nothing.
      if (bare_ || workspace_) return true;
      Cursor c(r, "BOUNDSHEET");
      std::uint32_t pos = c.u32();
      std::uint8_t state = c.u8();
      std::uint8_t type = c.u8();
      std::string name;
      read_text(c, v, true, g_.codepage, name);
      const int position = bound_sheets_++;
      if (type == 6) {
        vba_ = true;  // a VBA module, not a sheet of the workbook
        if (position < window_tab_) --g_.active_tab;
        return true;
      }
      if (sheets_.size() >= kMaxSheets) throw Error("the workbook has more sheets than allowed");
      sheets_.push_back(SheetInfo{std::move(name), type == 2, std::min(state & 0x03, 2)});
      offsets_.push_back(pos);
      return true;
    }
    case 0x01BA:  // CodeName (MS-XLS 2.4.51) of the workbook: it has a VBA project
      if (!bare_) vba_ = true;
      return true;
    case 0x001E:    // Format (BIFF2-3 layout): the next format code
    case 0x041E: {  // Format (MS-XLS 2.4.126): a number format code with its id
      Cursor c(r, "FORMAT");
      int id;
      std::string code;
      if (r.type == 0x041E && v >= Biff::v5) {
        id = c.u16();
        read_text(c, v, v != Biff::v8, g_.codepage, code);
      } else {
        if (r.type == 0x041E) c.skip(2);
        id = g_.next_format++;
        read_text(c, v, true, g_.codepage, code);
      }
      if (g_.formats.size() >= kMaxFormats) throw Error("the workbook has more number formats than allowed");
      g_.formats[id] = std::move(code);
      return true;
    }
    case 0x0043:    // XF (BIFF2 layout): font, number format in the low six bits of byte 2
    case 0x0243:    // XF (BIFF3 layout)
    case 0x0443:    // XF (BIFF4 layout)
    case 0x00E0: {  // XF (MS-XLS 2.4.353): the number format of a cell or style XF
      Cursor c(r, "XF");
      Xf xf;
      if (r.type == 0x00E0) {
        c.u16();
        xf.ifmt = c.u16();
        xf.style = (c.u16() & 0x0004) != 0;
      } else if (r.type == 0x0043) {
        c.skip(2);
        xf.ifmt = c.u8() & 0x3F;
      } else {
        c.u8();
        xf.ifmt = c.u8();
        xf.style = (c.u8() & 0x04) != 0;
      }
      if (g_.xfs.size() >= kMaxStyles) throw Error("the workbook has more cell formats than allowed");
      g_.xfs.push_back(xf);
      return true;
    }
    case 0x00FC:  // SST (MS-XLS 2.4.265): the shared strings, read by the globals' loop
      return true;
    default:
      return false;
  }
}

// Record types of a BIFF4 workspace (BIFF4W), which MS-XLS does not describe: in
// the workbook globals (BOF type 0x0100) a BOUNDSHEET record holds only the name of
// a sheet, BUNDLEOFFSET the stream position of the first sheet; each sheet follows
// as a substream of its own (BOF to EOF, with its own number formats and XFs) after
// a BUNDLEHEADER record with the substream's size and the sheet's name.
constexpr std::uint16_t kBundleOffset = 0x008E, kBundleHeader = 0x008F;
// WINDOW2 of BIFF3 and BIFF4 (MS-XLS 2.4.346 Window2 has the same first field):
// fSelected, the sheet's tab is selected; fPaged, the sheet is shown in the window.
constexpr std::uint16_t kWindow2Biff34 = 0x023E, kWindow2Selected = 0x0200, kWindow2Paged = 0x0400;

void Book::read_workspace(RecordReader& reader) {
  std::vector<std::string> names;  // of the globals' BOUNDSHEET records
  std::string header_name;         // of the BUNDLEHEADER before a sheet
  bool have_header_name = false;
  bool globals_ended = false;
  Record r;
  while (reader.next(r)) {
    if (is_bof(r.type)) {
      if (sheets_.empty()) globals_xfs_ = static_cast<std::uint32_t>(g_.xfs.size());
      std::string name;
      if (have_header_name) name = std::move(header_name);
      else if (sheets_.size() < names.size()) name = names[sheets_.size()];
      else name = "Sheet" + std::to_string(sheets_.size() + 1);
      have_header_name = false;
      bundled_sheet(reader, r, std::move(name));
      continue;
    }
    if (r.type == kBundleHeader) {  // BUNDLEHEADER: substream size, then the sheet's name
      Cursor c(r, "BUNDLEHEADER");
      c.u32();
      header_name.clear();
      read_text(c, g_.biff, true, g_.codepage, header_name);
      have_header_name = true;
      continue;
    }
    // Whatever follows the globals' EOF other than sheets ends the workspace.
    if (globals_ended) break;
    switch (r.type) {
      case rt::kEof:
        globals_ended = true;
        break;
      case rt::kFilePass:
        throw Error("the workspace is encrypted, which only BIFF8 workbooks support");
      case rt::kBoundSheet: {  // BOUNDSHEET of BIFF4W: the sheet's name only
        Cursor c(r, "BOUNDSHEET");
        std::string name;
        read_text(c, g_.biff, true, g_.codepage, name);
        if (names.size() >= kMaxSheets) throw Error("the workbook has more sheets than allowed");
        names.push_back(std::move(name));
        break;
      }
      case kBundleOffset:  // BUNDLEOFFSET: the sheets are found by walking the stream
        break;
      default:
        global_record(r);
        break;
    }
  }
  // Without a sheet marked as shown, the first selected one is the active sheet.
  if (!seen_shown_ && selected_tab_ >= 0) g_.active_tab = selected_tab_;
}

// One sheet of a workspace, from its BOF to its EOF: its place, its kind, and its
// number formats and XFs, which join the workbook's tables after those before.
void Book::bundled_sheet(RecordReader& reader, const Record& bof, std::string name) {
  if (sheets_.size() >= kMaxSheets) throw Error("the workbook has more sheets than allowed");
  const std::uint16_t dt = bof_type(bof);
  const std::size_t xf_begin = g_.xfs.size();
  const int format_begin = g_.next_format;
  bool shown = false, selected = false;
  int depth = 0;
  Record r;
  while (true) {
    if (!reader.next(r)) throw Error("the sheet \"" + name + "\" ends without its EOF record");
    if (is_bof(r.type)) {
      ++depth;
      continue;
    }
    if (r.type == rt::kEof) {
      if (depth-- == 0) break;
      continue;
    }
    if (depth > 0) continue;
    if (r.type == rt::kFilePass) throw Error("the workspace is encrypted, which only BIFF8 workbooks support");
    if (r.type == kWindow2Biff34 && r.size >= 2) {
      const unsigned flags = r.data[0] | (r.data[1] << 8);
      shown = shown || (flags & kWindow2Paged) != 0;
      selected = selected || (flags & kWindow2Selected) != 0;
      continue;
    }
    global_record(r);
  }
  // A sheet without number formats of its own uses those of the globals, and one
  // without XFs the globals' XFs.
  if (g_.next_format > format_begin)
    for (std::size_t i = xf_begin; i < g_.xfs.size(); ++i) g_.xfs[i].ifmt += format_begin;
  // Style 0 stays the default: the styles of the XFs are one above their place.
  XfMap m;
  m.shared = false;
  std::size_t first = 0;
  if (g_.xfs.size() > xf_begin) {
    first = xf_begin;
    m.count = static_cast<std::uint32_t>(g_.xfs.size() - xf_begin);
  } else {
    m.count = globals_xfs_;
  }
  m.base = static_cast<std::uint32_t>(first + 1);
  while (m.dflt < m.count && g_.xfs[first + m.dflt].style) ++m.dflt;
  if (m.dflt == m.count) m.dflt = 0;
  if (shown && !seen_shown_) {
    g_.active_tab = static_cast<int>(sheets_.size());
    seen_shown_ = true;
  }
  if (selected && selected_tab_ < 0) selected_tab_ = static_cast<int>(sheets_.size());
  sheet_maps_.push_back(m);
  sheets_.push_back(SheetInfo{std::move(name), dt == kChart, 0});
  offsets_.push_back(bof.pos);
}

void SstReader::begin(const Record& r, std::uint64_t stream_left) {
  Cursor c(r, "SST");
  c.u32();
  left_ = c.u32();
  if (left_ > kMaxSharedStrings) throw Error("the workbook holds more shared strings than allowed");
  // Each string takes at least three bytes.
  sst_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(left_, stream_left / 3)));
  // Room for the text at once (address space; only what the text fills is taken),
  // so that it is not copied again and again into fresh memory as it grows.
  if (left_ > 0) sst_.reserve_text(static_cast<std::size_t>(std::min<std::uint64_t>(stream_left, kMaxSharedStringBytes)));
  buf_.assign(r.data + c.pos(), r.data + r.size);
  bounds_.clear();
  next_parse_ = kSstWindow;
  open_ = true;
}

void SstReader::add(const Record& r) {
  if (left_ == 0) return;
  if (buf_.size() + r.size > kMaxJoinedRecordBytes) throw Error("a record with its CONTINUE records is larger than allowed");
  bounds_.push_back(buf_.size());
  buf_.insert(buf_.end(), r.data, r.data + r.size);
  if (buf_.size() >= next_parse_) parse(false);
}

void SstReader::finish() {
  parse(true);
  open_ = false;
  buf_ = {};
  bounds_ = {};
}

void SstReader::parse(bool last) {
  Cursor c(buf_.data(), buf_.size(), &bounds_, "SST");
  std::size_t done = 0;  // bytes of the strings read
  while (left_ > 0 && c.left() > 0) {
    s_.clear();
    if (last) {
      c.unicode_string(false, s_);
    } else {
      // A string that runs on into records still to come is read again with them.
      try {
        c.unicode_string(false, s_);
      } catch (const Error&) {
        break;
      }
    }
    sst_.add(s_);
    if (sst_.text_bytes() > kMaxSharedStringBytes) throw Error("the workbook holds more shared text than allowed");
    --left_;
    done = c.pos();
  }
  if (last) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(done));
  // A CONTINUE record that starts where the next string starts is no longer a break in it.
  auto keep = std::upper_bound(bounds_.begin(), bounds_.end(), done);
  bounds_.erase(bounds_.begin(), keep);
  for (std::size_t& b : bounds_) b -= done;
  // A string longer than a window waits for twice what is held, which keeps the
  // reading linear.
  next_parse_ = buf_.size() + std::max(kSstWindow, buf_.size());
}

void Book::finish_styles() {
  const std::size_t n = g_.xfs.size();
  if (workspace_) {
    // Each sheet's XFs one above their place; style 0 is the first sheet's default
    // XF, and the default of each later sheet whose number format is the same.
    auto code = [&](int id) {
      auto it = g_.formats.find(id);
      return it == g_.formats.end() ? std::string_view("General") : std::string_view(it->second);
    };
    styles_.xf_numfmt.assign(n + 1, 0);
    bool zero_set = false;
    for (XfMap& m : sheet_maps_) {
      const std::size_t first = m.base - 1;
      if (m.count == 0) continue;
      const int dflt_format = g_.xfs[first + m.dflt].ifmt;
      if (!zero_set) {
        styles_.xf_numfmt[0] = dflt_format;
        zero_set = true;
      } else {
        m.dflt_zero = code(dflt_format) == code(styles_.xf_numfmt[0]);
      }
      for (std::uint32_t i = 0; i < m.count; ++i)
        if (std::uint32_t st = m.style(i); st != 0) styles_.xf_numfmt[st] = g_.xfs[first + i].ifmt;
    }
  } else {
    // The default cell XF: the first one after the style XFs (15 in files the
    // application writes); BIFF2 knows no style XFs.
    map_.dflt = 0;
    if (g_.biff != Biff::v2) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!g_.xfs[i].style) {
          map_.dflt = static_cast<std::uint32_t>(i);
          break;
        }
      }
    }
    styles_.xf_numfmt.resize(n);
    for (std::size_t i = 0; i < n; ++i) styles_.xf_numfmt[map_.style(static_cast<std::uint32_t>(i))] = g_.xfs[i].ifmt;
    if (g_.biff == Biff::v2) {
      // BIFF2 cells without an XF of the file go by their own number format.
      styles_.xf_numfmt.resize(n + 64);
      for (int i = 0; i < 64; ++i) styles_.xf_numfmt[n + static_cast<std::size_t>(i)] = i;
    }
  }
  styles_.custom = std::move(g_.formats);
  if (g_.biff <= Biff::v4) {
    // The formats of BIFF2-4 are numbered by their order, not by the built-in ids;
    // one that a file leaves out is General.
    for (int id : styles_.xf_numfmt)
      if (!styles_.custom.count(id)) styles_.custom[id] = "General";
  }
}

// A BLANK record makes a cell of the sheet even in the default format, and such a
// cell counts for the used range: it gets a style other than 0 (a blank shows
// nothing, whatever its number format).
constexpr std::uint32_t kDefaultBlank = 0xFFFFFFFFu;
std::uint32_t blank_style(std::uint32_t style) { return style != 0 ? style : kDefaultBlank; }

// Streams the cells of one sheet substream into a sink, a row at a time.
class SheetReader {
 public:
  SheetReader(const Book& book, int sheet, RowSink& sink)
      : book_(book), xf_(book.xf_map(sheet)), sink_(sink), v_(book.biff()) {}
  // Reads records from the sheet's BOF to its EOF.
  void run(RecordReader& reader);

 private:
  Row& row(std::uint32_t index);
  Cell& add(std::uint32_t r, std::uint32_t c, std::uint32_t ixfe, CellType type);
  void add_text(std::uint32_t r, std::uint32_t c, std::uint32_t ixfe, CellType type, std::string_view text);
  void flush(std::size_t keep);
  void finish();
  void emit_front();
  void emit_props_before(std::uint32_t index);
  void end_pending_string();
  // A height other than the sheet's default (when that is known).
  bool other_height(std::uint16_t height) const {
    return default_height_ >= 0 && (height & 0x7FFF) != default_height_;
  }
  // The properties of a ROW record: the row's own format (style) and whether it
  // counts for the used range by its height or hidden state (custom).
  void row_props(std::uint32_t rw, std::uint32_t style, bool custom);
  void cell_record(const Record& r);
  // Row, column and cell style of a cell record (BIFF2: format index of its attributes).
  void cell_head(Cursor& c, std::uint32_t& r, std::uint32_t& col, std::uint32_t& style);
  // BIFF2: the cell style of three bytes of cell attributes.
  std::uint32_t biff2_style(const std::uint8_t* attr) const {
    std::int32_t xf = attr[0] & 0x3F;
    if (xf == 63) xf = ixfe_;
    return book_.biff2_style(xf, attr[1]);
  }

  const Book& book_;
  const XfMap& xf_;
  RowSink& sink_;
  Biff v_;
  std::int32_t ixfe_ = -1;  // BIFF2: the XF index of the last IXFE record, -1 before one
  std::deque<Row> pending_;
  // Rows with a format, a height or a hidden state of their own (ROW records), by
  // row; at most one entry per row of the sheet.
  struct RowProps {
    std::uint32_t style = 0;
    bool custom = false;
  };
  std::map<std::uint32_t, RowProps> props_;
  Row props_row_;
  std::vector<Row> spare_;
  Row* last_ = nullptr;  // the held row that took the last cell
  std::int64_t emitted_ = -1;  // the last row handed to the sink
  int default_height_ = -1;    // DEFAULTROWHEIGHT, -1 when unknown
  std::string text_;
  // Whether the sheet holds a ROW record or a cell, and its styled columns: BIFF8
  // has 256 columns and marks a range to the end of the sheet with a last column
  // of 256.
  bool any_row_ = false;
  StyledColumns styled_cols_{257};
  // A formula whose text result comes in the next STRING record.
  bool want_string_ = false;
  std::uint32_t str_row_ = 0, str_col_ = 0, str_style_ = 0;
};

void SheetReader::cell_head(Cursor& c, std::uint32_t& r, std::uint32_t& col, std::uint32_t& style) {
  if (v_ == Biff::v2) {
    const std::uint8_t* h = c.bytes(7);
    r = le16(h);
    col = le16(h + 2);
    style = biff2_style(h + 4);
  } else {
    const std::uint8_t* h = c.bytes(6);
    r = le16(h);
    col = le16(h + 2);
    style = xf_.style(le16(h + 4));
  }
}

void SheetReader::emit_props_before(std::uint32_t index) {
  while (!props_.empty() && props_.begin()->first < index) {
    props_row_.index = props_.begin()->first;
    props_row_.style = props_.begin()->second.style;
    props_row_.custom = props_.begin()->second.custom;
    sink_.row(props_row_);
    emitted_ = props_row_.index;
    props_.erase(props_.begin());
  }
}

void SheetReader::emit_front() {
  Row& front = pending_.front();
  emit_props_before(front.index);
  auto p = props_.find(front.index);
  if (p != props_.end()) {
    front.style = p->second.style;
    front.custom = p->second.custom;
    props_.erase(p);
  }
  if (!front.cells.empty() || front.custom || front.style != 0) sink_.row(front);
  emitted_ = front.index;
  front.cells.clear();
  front.text.clear();
  spare_.push_back(std::move(front));
  pending_.pop_front();
  last_ = nullptr;
}

void SheetReader::flush(std::size_t keep) {
  while (pending_.size() > keep) emit_front();
}

void SheetReader::finish() {
  flush(0);
  emit_props_before(kMaxRows);
  // A sheet without a single row whose columns carry a style: the application
  // writes its first row, across those columns.
  if (!any_row_) styled_cols_.write_first_row(sink_);
}

Row& SheetReader::row(std::uint32_t index) {
  if (last_ && last_->index == index) return *last_;
  any_row_ = true;
  std::size_t at = pending_.size();
  if (!pending_.empty() && index <= pending_.back().index) {
    // A row before the newest held one (rows normally come in order).
    auto it = std::lower_bound(pending_.begin(), pending_.end(), index,
                               [](const Row& a, std::uint32_t i) { return a.index < i; });
    if (it->index == index) {
      last_ = &*it;
      return *it;
    }
    at = static_cast<std::size_t>(it - pending_.begin());
  }
  if (static_cast<std::int64_t>(index) <= emitted_)
    throw Error("the cells of row " + std::to_string(index + 1) + " come after those of row " +
                std::to_string(emitted_ + 1));
  if (index >= kMaxRows) throw Error("a row number is out of range");
  if (pending_.size() >= kRowWindow) {
    // Hand the oldest row on to make room; a row older than every held one
    // cannot come after them any more.
    if (at == 0)
      throw Error("the cells of row " + std::to_string(index + 1) + " come after those of row " +
                  std::to_string(pending_.back().index + 1));
    emit_front();
    --at;
  }
  Row fresh;
  if (!spare_.empty()) {
    fresh = std::move(spare_.back());
    spare_.pop_back();
  }
  fresh.index = index;
  fresh.style = 0;
  fresh.custom = false;
  // Adding at either end keeps the held rows in place (a deque moves none); in
  // between it may move them all.
  if (at == pending_.size()) pending_.push_back(std::move(fresh));
  else pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(at), std::move(fresh));
  last_ = &pending_[at];
  return *last_;
}

Cell& SheetReader::add(std::uint32_t r, std::uint32_t c, std::uint32_t style, CellType type) {
  if (c >= kMaxColumns) throw Error("a column number is out of range");
  Row& rw = row(r);
  rw.cells.emplace_back();
  Cell& cell = rw.cells.back();
  cell.col = c;
  cell.style = style;
  cell.type = type;
  return cell;
}

void SheetReader::add_text(std::uint32_t r, std::uint32_t c, std::uint32_t style, CellType type, std::string_view text) {
  if (c >= kMaxColumns) throw Error("a column number is out of range");
  Row& rw = row(r);
  Cell cell;
  cell.col = c;
  cell.style = style;
  cell.type = type;
  cell.text_begin = static_cast<std::uint32_t>(rw.text.size());
  cell.text_len = static_cast<std::uint32_t>(text.size());
  rw.text.append(text);
  rw.cells.push_back(cell);
}

void SheetReader::end_pending_string() {
  if (!want_string_) return;
  // No STRING record came: an empty text.
  want_string_ = false;
  add_text(str_row_, str_col_, str_style_, CellType::Text, {});
}

void SheetReader::row_props(std::uint32_t rw, std::uint32_t style, bool custom) {
  any_row_ = true;
  RowProps props;
  props.style = style;
  props.custom = custom || style != 0;
  if (rw >= kMaxRows || static_cast<std::int64_t>(rw) <= emitted_) return;  // its row has gone
  // Rows are described before their cells, sometimes all of them at the start
  // of the sheet: the properties wait apart until the row is handed on.
  if (props.custom) props_[rw] = props;
  else props_.erase(rw);
}

void SheetReader::run(RecordReader& reader) {
  Record r;
  if (!reader.next(r) || !is_bof(r.type)) throw Error("the sheet does not start with a BOF record");
  int depth = 0;
  while (true) {
    if (!reader.next(r)) throw Error("the sheet ends without its EOF record");
    if (is_bof(r.type)) {
      ++depth;  // an embedded chart or other substream
      continue;
    }
    if (r.type == rt::kEof) {
      if (depth-- == 0) break;
      continue;
    }
    if (depth > 0) continue;
    cell_record(r);
  }
  end_pending_string();
  finish();
}

void SheetReader::cell_record(const Record& r) {
  std::uint32_t rw, col, style;
  if (want_string_) {
    // After a formula with a text result: its STRING record, or any other record
    // but those that belong to the formula, which end it with an empty text.
    switch (r.type) {
      case 0x0207:    // String (MS-XLS 2.4.268): the text result of the formula before it
      case 0x0007: {  // String (BIFF2 layout)
        want_string_ = false;
        Cursor c(r, "STRING");
        text_.clear();
        read_text(c, v_, r.type == 0x0007, book_.codepage(), text_);
        add_text(str_row_, str_col_, str_style_, CellType::Text, text_);
        return;
      }
      case 0x0044:  // IXFE, below
      case 0x0221:  // Array (MS-XLS 2.4.4): the formula's cached result is in FORMULA
      case 0x04BC:  // ShrFmla (MS-XLS 2.4.260): likewise
      case 0x0236:  // Table (MS-XLS 2.4.319): likewise
      case rt::kContinue:
        break;
      default:
        end_pending_string();
        break;
    }
  }
  switch (r.type) {
    case 0x00FD: {  // LabelSst (MS-XLS 2.4.149): a shared string
      Cursor c(r, "LABELSST");
      cell_head(c, rw, col, style);
      std::uint32_t isst = c.u32();
      if (isst >= book_.shared_strings().size()) throw Error("a cell refers to a shared string that does not exist");
      add(rw, col, style, CellType::SharedString).number = isst;
      return;
    }
    case 0x0044: {  // IXFE (BIFF2): the XF index of cell records whose attributes say 63
      // It holds for the cell records after it until the next IXFE record.
      Cursor c(r, "IXFE");
      ixfe_ = c.u16();
      return;
    }
    case 0x0203:    // Number (MS-XLS 2.4.180)
    case 0x0003: {  // Number (BIFF2 layout)
      Cursor c(r, "NUMBER");
      cell_head(c, rw, col, style);
      add(rw, col, style, CellType::Number).number = c.f64();
      return;
    }
    case 0x027E: {  // RK (MS-XLS 2.4.220): a number in 32 bits
      Cursor c(r, "RK");
      cell_head(c, rw, col, style);
      add(rw, col, style, CellType::Number).number = rk_value(c.u32());
      return;
    }
    case 0x00BD: {  // MulRk (MS-XLS 2.4.175): RK numbers of consecutive columns
      Cursor c(r, "MULRK");
      rw = c.u16();
      col = c.u16();
      if (c.left() < 2 || (c.left() - 2) % 6 != 0) c.truncated();
      const std::size_t n = (c.left() - 2) / 6;
      const std::uint8_t* e = c.bytes(6 * n);
      for (std::size_t i = 0; i < n; ++i, e += 6)
        add(rw, col + static_cast<std::uint32_t>(i), xf_.style(le16(e)), CellType::Number).number = rk_value(le32(e + 2));
      return;
    }
    case 0x0002: {  // Integer (BIFF2): a whole number in 16 bits
      Cursor c(r, "INTEGER");
      cell_head(c, rw, col, style);
      add(rw, col, style, CellType::Number).number = c.u16();
      return;
    }
    case 0x0201:    // Blank (MS-XLS 2.4.20): a formatted empty cell
    case 0x0001: {  // Blank (BIFF2 layout)
      Cursor c(r, "BLANK");
      cell_head(c, rw, col, style);
      add(rw, col, blank_style(style), CellType::Blank);
      return;
    }
    case 0x00BE: {  // MulBlank (MS-XLS 2.4.174): formatted empty cells of consecutive columns
      Cursor c(r, "MULBLANK");
      rw = c.u16();
      col = c.u16();
      if (c.left() < 2 || (c.left() - 2) % 2 != 0) c.truncated();
      std::size_t n = (c.left() - 2) / 2;
      for (std::size_t i = 0; i < n; ++i)
        add(rw, col + static_cast<std::uint32_t>(i), blank_style(xf_.style(c.u16())), CellType::Blank);
      return;
    }
    case 0x0205:    // BoolErr (MS-XLS 2.4.24): a Boolean or an error
    case 0x0005: {  // BoolErr (BIFF2 layout)
      Cursor c(r, "BOOLERR");
      cell_head(c, rw, col, style);
      std::uint8_t value = c.u8();
      if (c.u8() != 0) add_text(rw, col, style, CellType::Error, error_code_text(value));
      else add(rw, col, style, CellType::Bool).number = value != 0;
      return;
    }
    case 0x0204:    // Label (MS-XLS 2.4.148): a constant text
    case 0x00D6:    // RString (MS-XLS 2.4.223): a constant text with runs (skipped)
    case 0x0004: {  // Label (BIFF2 layout)
      Cursor c(r, r.type == 0x00D6 ? "RSTRING" : "LABEL");
      cell_head(c, rw, col, style);
      text_.clear();
      read_text(c, v_, r.type == 0x0004, book_.codepage(), text_);
      add_text(rw, col, style, CellType::Text, text_);
      return;
    }
    case 0x0006:    // Formula (MS-XLS 2.4.127; BIFF2 has the same type): the cached result
    case 0x0206:    // Formula (BIFF3 layout)
    case 0x0406: {  // Formula (BIFF4 layout)
      Cursor c(r, "FORMULA");
      cell_head(c, rw, col, style);
      const std::uint8_t* val = c.bytes(8);
      if (val[6] == 0xFF && val[7] == 0xFF) {
        switch (val[0]) {
          case 0:  // a text, in the STRING record that follows
            want_string_ = true;
            str_row_ = rw;
            str_col_ = col;
            str_style_ = style;
            if (col >= kMaxColumns) throw Error("a column number is out of range");
            row(rw);
            return;
          case 1:
            add(rw, col, style, CellType::Bool).number = val[2] != 0;
            return;
          case 2:
            add_text(rw, col, style, CellType::Error, error_code_text(val[2]));
            return;
          case 3:
            add_text(rw, col, style, CellType::Text, {});
            return;
          default:
            throw Error("the record FORMULA holds a result of an unknown kind");
        }
      }
      double d;
      std::memcpy(&d, val, 8);
      add(rw, col, style, CellType::Number).number = d;
      return;
    }
    case 0x0208: {  // Row (MS-XLS 2.4.221): height, hidden and format of a row
      Cursor c(r, "ROW");
      rw = c.u16();
      c.skip(4);
      const std::uint16_t height = c.u16();
      c.skip(4);
      std::uint16_t flags = c.u16();
      std::uint16_t ixfe = c.u16() & 0x0FFF;
      bool own_format = (flags & 0x0080) != 0;  // fGhostDirty
      // A height other than the sheet's default counts as a height of its own, as
      // fUnsynced does.
      const bool own_height = (flags & 0x0040) != 0 || other_height(height);
      row_props(rw, own_format ? xf_.style(ixfe) : 0, own_height || (flags & 0x0020) != 0);  // fDyZero
      return;
    }
    case 0x0008: {  // Row (BIFF2 layout): height, and cell attributes of the row's own
      Cursor c(r, "ROW");
      rw = c.u16();
      c.skip(4);
      const std::uint16_t height = c.u16();  // bit 15: the default height
      c.skip(2);
      const bool own_format = c.u8() != 0;
      c.skip(2);  // where the row's cell records begin
      std::uint32_t st = 0;
      if (own_format) {
        // The row's cell attributes, then (where the record has room) its XF index.
        const std::uint8_t* attr = c.bytes(3);
        std::int32_t xf = attr[0] & 0x3F;
        if (c.left() >= 2) xf = c.u16();
        else if (xf == 63) xf = -1;
        st = book_.biff2_style(xf, attr[1]);
      }
      row_props(rw, st, (height & 0x8000) == 0 && (default_height_ < 0 || other_height(height)));
      return;
    }
    case 0x007D: {  // ColInfo (MS-XLS 2.4.53): columns with a format of their own, hidden columns
      Cursor c(r, "COLINFO");
      std::uint32_t first = c.u16(), last = c.u16();
      c.u16();
      std::uint32_t st = xf_.style(c.u16());
      bool hidden = (c.u16() & 0x0001) != 0;
      if (first > last || first > 255) return;
      if (!any_row_) styled_cols_.add(first, last, st);
      // Columns hidden up to the end of the sheet do not widen the used range.
      if (last >= 255) hidden = false;
      last = std::min<std::uint32_t>(last, 255);
      if (st != 0 || hidden) sink_.column_style(first, last, st, hidden);
      return;
    }
    case 0x00E5: {  // MergeCells (MS-XLS 2.4.168): merged ranges
      Cursor c(r, "MERGEDCELLS");
      std::size_t n = c.u16();
      for (std::size_t i = 0; i < n; ++i) {
        Range m;
        m.r1 = c.u16();
        m.r2 = c.u16();
        m.c1 = c.u16();
        m.c2 = c.u16();
        if (m.r1 <= m.r2 && m.c1 <= m.c2 && m.c2 < kMaxColumns) sink_.merge(m);
      }
      return;
    }
    case 0x001C: {  // Note (MS-XLS 2.4.179): a cell with a note
      Cursor c(r, "NOTE");
      rw = c.u16();
      col = c.u16();
      if (rw == 0xFFFF && v_ != Biff::v8) return;  // the rest of a long BIFF5 note
      if (col < kMaxColumns) sink_.note(rw, col);
      return;
    }
    case 0x0225: {  // DefaultRowHeight (MS-XLS 2.4.87): the height of rows without one of their own
      Cursor c(r, "DEFAULTROWHEIGHT");
      const std::uint16_t flags = c.u16();
      default_height_ = (flags & 0x0002) ? -1 : static_cast<int>(c.u16() & 0x7FFF);  // fDyZero: none
      return;
    }
    case 0x0025: {  // DefaultRowHeight (BIFF2 layout): the height alone
      Cursor c(r, "DEFAULTROWHEIGHT");
      default_height_ = c.u16() & 0x7FFF;
      return;
    }
    case 0x00D7:  // DbCell (MS-XLS 2.4.78): the end of a block of rows
      flush(0);
      return;
    default:  // Dimensions (MS-XLS 2.4.90), a STRING without its formula and the rest: not needed
      return;
  }
}

void Book::read_sheet(int index, RowSink& sink) const {
  const SheetInfo& info = sheets_.at(static_cast<std::size_t>(index));
  try {
    auto in = opener_();
    std::uint64_t pos = offsets_[static_cast<std::size_t>(index)];
    if (pos >= in->size()) throw Error("its position lies beyond the end of the workbook stream");
    RecordReader reader(*in);
    reader.seek(pos);
    auto dec = decryptor();
    reader.set_decryptor(dec.get());
    SheetReader sr(*this, index, sink);
    sr.run(reader);
  } catch (const crypto::PasswordError&) {
    throw;
  } catch (const Error& e) {
    throw Error("the sheet \"" + info.name + "\": " + e.what());
  }
}

}  // namespace

std::unique_ptr<WorkbookSource> open_stream(StreamOpener opener, std::string bare_sheet_name,
                                            std::vector<std::string> passwords) {
  return std::make_unique<Book>(std::move(opener), std::move(bare_sheet_name), std::move(passwords));
}

}  // namespace sheets::xls

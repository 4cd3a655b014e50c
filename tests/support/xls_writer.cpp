/*
 * Encodes spreadsheet content as little-endian BIFF records, each a 16-bit type, a 16-bit length
 * and its data, for BIFF2 through BIFF8. Sheet methods append finished records to the sheet's own
 * records_ buffer as they are called, reading the owning writer's version, XF table and
 * shared-string table through w_. BIFF8 text cells register their strings in the writer's SST as
 * they go. Nothing is laid out until stream() runs: BIFF5/8 get a globals substream followed by
 * each sheet's substream, a BIFF4 file of several sheets becomes a workspace, and other BIFF2-4
 * files emit their single sheet alone. Formats and XFs should be added before cells refer to them,
 * because BIFF2 cell attributes look up the XF's format when the cell is written.
 */
#include "support/xls_writer.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/text.h"

namespace testkit {
namespace {

// Largest record data the application writes (BIFF8); older versions 2080.
constexpr std::size_t kMaxData8 = 8224;

// Writes the low two bytes of v, least significant first; bits above 0xFFFF are dropped.
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so the four bytes come out in little-endian order.
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
// The double's bytes as the host stores them; records hold IEEE 754 little-endian.
void put64(std::string& s, double d) {
  char b[8];
  std::memcpy(b, &d, 8);
  s.append(b, 8);
}

// True when every code unit is at most 0xFF, so the text can go one byte per character; an empty
// string fits.
bool fits_8bit(const std::u16string& u) {
  for (char16_t c : u)
    if (c > 0xFF) return false;
  return true;
}

// With high, each code unit takes two bytes; otherwise only its low byte is kept, so callers pass
// high = !fits_8bit.
void put_chars(std::string& s, const std::u16string& u, bool high) {
  for (char16_t c : u) {
    if (high) put16(s, c);
    else s += static_cast<char>(c);
  }
}

// A BIFF8 string: 8- or 16-bit count, option byte, characters.
void put_unicode(std::string& s, std::string_view utf8, bool short_count) {
  // The count is in UTF-16 code units, not UTF-8 bytes: "é" counts 1 although it is 2 bytes.
  std::u16string u = platform::text::utf8_to_utf16(utf8);
  if (short_count) s += static_cast<char>(u.size());
  else put16(s, static_cast<uint32_t>(u.size()));
  // Option byte 1 marks 16-bit characters, 0 compressed 8-bit ones.
  bool high = !fits_8bit(u);
  s += static_cast<char>(high ? 1 : 0);
  put_chars(s, u, high);
}

// A byte string of BIFF5 and older: the UTF-8 text as Latin-1 when it fits,
// otherwise the bytes as given (tests of code pages pass them encoded).
std::string latin1_or_bytes(std::string_view utf8) {
  std::u16string u = platform::text::utf8_to_utf16(utf8);
  // Equal sizes mean each byte became one unit, so the input already stands as bytes; e.g. "café"
  // is 5 UTF-8 bytes but 4 units all up to 0xFF, so it comes out as 4 bytes with é as 0xE9.
  if (!fits_8bit(u) || u.size() == utf8.size()) return std::string(utf8);
  std::string out;
  for (char16_t c : u) out += static_cast<char>(c);
  return out;
}

// The text of a LABEL or STRING record: a BIFF8 string, or a byte string with an
// 8-bit (BIFF2) or 16-bit count.
void put_cell_text(std::string& d, XlsWriter::Version v, std::string_view utf8) {
  if (v == XlsWriter::Version::Biff8) {
    put_unicode(d, utf8, false);
    return;
  }
  std::string bytes = latin1_or_bytes(utf8);
  // BIFF2 counts the bytes in one byte, BIFF3-5 in two.
  if (v == XlsWriter::Version::Biff2) d += static_cast<char>(bytes.size());
  else put16(d, static_cast<uint32_t>(bytes.size()));
  d += bytes;
}

bool as_rk(double v, uint32_t& rk) {
  // Integers in [-2^29, 2^29) are shifted left two bits with bit 1 set as the integer flag: 3
  // gives 0x0E, -1 gives 0xFFFFFFFE, and -0.0 passes the floor test and becomes 0.
  if (std::floor(v) == v && v >= -(1 << 29) && v < (1 << 29)) {
    rk = (static_cast<uint32_t>(static_cast<int32_t>(v)) << 2) | 0x02;
    return true;
  }
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // Otherwise the double is kept only when its low 32 bits are zero, storing the high word: 3.5 is
  // 0x400C000000000000, giving 0x400C0000.
  if ((bits & 0xFFFFFFFFull) == 0) {
    rk = static_cast<uint32_t>(bits >> 32);
    return true;
  }
  return false;
}

}  // namespace

// The length field keeps only the low 16 bits of data.size(); nothing here splits long data, which
// is left to callers as sst_records does.
void append_biff_record(std::string& out, uint16_t type, std::string_view data) {
  put16(out, type);
  put16(out, static_cast<uint32_t>(data.size()));
  out.append(data);
}

XlsWriter::XlsWriter(Version v) : v_(v) {}

int XlsWriter::add_format(std::string_view code) {
  formats_.emplace_back(code);
  // BIFF5/8 ids start at 164 (first call 164, second 165) to match the ids style_records writes;
  // BIFF2-4 return the position after General, so the first is 1.
  if (v_ == Version::Biff8 || v_ == Version::Biff5) return 163 + static_cast<int>(formats_.size());
  return static_cast<int>(formats_.size());  // format 0 is General
}

// The first cell XF index: BIFF5/8 write 15 style XFs (0-14) before it, BIFF3/4 one, BIFF2 none;
// style_records writes exactly these counts.
uint16_t XlsWriter::default_xf() const {
  switch (v_) {
    case Version::Biff8:
    case Version::Biff5:
      return 15;
    case Version::Biff4:
    case Version::Biff3:
      return 1;
    case Version::Biff2:
      return 0;
  }
  return 0;
}

uint16_t XlsWriter::add_xf(int format_id) {
  xfs_.push_back(format_id);
  // Added XFs follow the default one in order, so the first added is 16 in BIFF8 and 1 in BIFF2,
  // which biff2_attributes maps back with xf - 1.
  return static_cast<uint16_t>(default_xf() + xfs_.size());
}

XlsWriter::Sheet& XlsWriter::add_sheet(std::string name, int visibility, int type) {
  // Each Sheet lives behind a unique_ptr, so the returned reference survives later add_sheet
  // calls; the Sheet keeps a pointer to this writer, which must stay at its address while sheets
  // are used.
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(*this, std::move(name), visibility, type)));
  return *sheets_.back();
}

uint32_t XlsWriter::sst_index(std::string_view utf8) {
  // sst_total_ counts every reference and sst_ only distinct strings; adding "a", "b", "a" returns
  // 0, 1, 0 with a total of 3 and 2 unique.
  ++sst_total_;
  auto it = sst_lookup_.find(std::string(utf8));
  if (it != sst_lookup_.end()) return it->second;
  uint32_t i = static_cast<uint32_t>(sst_.size());
  sst_.emplace_back(utf8);
  sst_lookup_.emplace(std::string(utf8), i);
  return i;
}

// The SST with CONTINUE records: a string's characters that do not fit go on in the
// next CONTINUE record after an option byte of their own.
std::string XlsWriter::sst_records() const {
  std::string out;
  std::string rec;
  uint16_t type = 0x00FC;
  // The 8-byte SST header: total references, then distinct strings.
  put32(rec, sst_total_);
  put32(rec, static_cast<uint32_t>(sst_.size()));
  // The first flush emits the SST record itself; each later one switches type so the rest goes out
  // as CONTINUE records.
  auto flush = [&] {
    append_biff_record(out, type, rec);
    rec.clear();
    type = 0x003C;
  };
  for (const std::string& s : sst_) {
    std::u16string u = platform::text::utf8_to_utf16(s);
    bool high = !fits_8bit(u);
    // Keeps a string's 3-byte count and option header in one record, with at least one byte left
    // after it.
    if (rec.size() + 4 > kMaxData8) flush();  // the header stays whole
    put16(rec, static_cast<uint32_t>(u.size()));
    rec += static_cast<char>(high ? 1 : 0);
    std::size_t done = 0;
    while (done < u.size()) {
      // Room is counted in characters, so 16-bit strings get half the remaining bytes.
      std::size_t room = (kMaxData8 - rec.size()) / (high ? 2 : 1);
      // A full record is flushed and the continuation begins with a fresh option byte; an 8-bit
      // string of 10000 characters written right after the header has its header at bytes 8-10,
      // puts 8213 characters in the SST and the other 1787 in a CONTINUE.
      if (room == 0) {
        flush();
        rec += static_cast<char>(high ? 1 : 0);
        continue;
      }
      std::size_t k = std::min(room, u.size() - done);
      put_chars(rec, u.substr(done, k), high);
      done += k;
    }
  }
  // Always emits at least the SST with its 8-byte header, even when no strings were added.
  flush();
  return out;
}

std::string XlsWriter::bof(uint16_t dt) const {
  std::string d;
  uint16_t type = 0x0809;
  // BIFF5/8 use record type 0x0809 with 8 or 16 data bytes, BIFF4 0x0409 with 6, BIFF3 0x0209 and
  // BIFF2 0x0009 with 4; dt goes second in each.
  switch (v_) {
    case Version::Biff8:
    case Version::Biff5:
      put16(d, v_ == Version::Biff8 ? 0x0600 : 0x0500);
      put16(d, dt);
      put16(d, 0x0DBB);
      put16(d, 0x07CC);
      if (v_ == Version::Biff8) {
        put32(d, 0);
        put32(d, 0x0006);
      }
      break;
    case Version::Biff4:
      type = 0x0409;
      put16(d, 0);
      put16(d, dt);
      put16(d, 0);
      break;
    case Version::Biff3:
    case Version::Biff2:
      type = v_ == Version::Biff3 ? 0x0209 : 0x0009;
      put16(d, 0);
      put16(d, dt);
      break;
  }
  std::string r;
  append_biff_record(r, type, d);
  return r;
}

// CODEPAGE, DATEMODE, FORMAT and XF records (in the globals, or in the header of a
// bare BIFF2-4 sheet).
static void style_records(std::string& out, XlsWriter::Version v, uint16_t codepage, bool date1904,
                          const std::vector<std::string>& formats, const std::vector<int>& xfs) {
  using V = XlsWriter::Version;
  std::string d;
  // A codepage of 0 means none was set: BIFF8 falls back to 1200, other versions to 1252.
  put16(d, codepage ? codepage : (v == V::Biff8 ? 1200 : 1252));
  append_biff_record(out, 0x0042, d);
  d.clear();
  put16(d, date1904 ? 1 : 0);
  append_biff_record(out, 0x0022, d);
  const bool modern = v == V::Biff8 || v == V::Biff5;
  std::vector<std::string> all;
  // BIFF2-4 write General explicitly at position 0, which is why add_format counts from 1 there;
  // BIFF5/8 write only the added formats, numbered from 164.
  if (!modern) all.push_back("General");
  all.insert(all.end(), formats.begin(), formats.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    d.clear();
    if (v == V::Biff8) {
      put16(d, static_cast<uint32_t>(164 + i));
      put_unicode(d, all[i], false);
      append_biff_record(out, 0x041E, d);
    } else {
      std::string bytes = latin1_or_bytes(all[i]);
      if (v == V::Biff5) put16(d, static_cast<uint32_t>(164 + i));
      // A BIFF4 FORMAT has two extra leading bytes; BIFF4 and BIFF5 share record type 0x041E,
      // BIFF2 and BIFF3 use 0x001E.
      if (v == V::Biff4) put16(d, 0);
      d += static_cast<char>(bytes.size());
      d += bytes;
      append_biff_record(out, v == V::Biff5 || v == V::Biff4 ? 0x041E : 0x001E, d);
    }
  }
  // Writes one XF: BIFF5/8 records of 20 or 16 bytes whose third word tells style from cell, BIFF2
  // records of 4 bytes with the format in the low 6 bits, BIFF3/4 records of 12 bytes with 0x04
  // marking a style.
  auto xf = [&](int fmt, bool style) {
    d.clear();
    if (modern) {
      put16(d, 0);
      put16(d, static_cast<uint32_t>(fmt));
      put16(d, style ? 0xFFF5 : 0x0001);
      d.append(v == V::Biff8 ? 14 : 10, '\0');
      append_biff_record(out, 0x00E0, d);
    } else if (v == V::Biff2) {
      d += '\0';
      d += '\0';
      d += static_cast<char>(fmt & 0x3F);
      d += '\0';
      append_biff_record(out, 0x0043, d);
    } else {
      d += '\0';
      d += static_cast<char>(fmt);
      d += static_cast<char>(style ? 0x04 : 0x00);
      d.append(9, '\0');
      append_biff_record(out, v == V::Biff4 ? 0x0443 : 0x0243, d);
    }
  };
  // These counts must agree with default_xf and add_xf, or cells would point at the wrong XF.
  if (modern) {
    for (int i = 0; i < 15; ++i) xf(0, true);
    xf(0, false);
  } else if (v != V::Biff2) {
    xf(0, true);
    xf(0, false);
  } else {
    xf(0, false);
  }
  for (int f : xfs) xf(f, false);
}

std::string XlsWriter::globals(const std::vector<uint32_t>& offsets) const {
  std::string out = bof(0x0005);
  // raw_global records go straight after BOF, ahead of WINDOW1 and the style records.
  for (const auto& [type, data] : extra_globals_) append_biff_record(out, type, data);
  std::string d;
  d.assign(10, '\0');
  // The active sheet index follows 10 zero bytes in WINDOW1.
  put16(d, active_);
  put16(d, 0);
  put16(d, 1);
  put16(d, 600);
  append_biff_record(out, 0x003D, d);
  style_records(out, v_, codepage_, date1904_, formats_, xfs_);
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    const Sheet& s = *sheets_[i];
    d.clear();
    // The absolute stream position of this sheet's BOF; stream() fills these in on its second
    // pass.
    put32(d, offsets[i]);
    d += static_cast<char>(s.visibility_);
    d += static_cast<char>(s.type_);
    if (v_ == Version::Biff8) {
      // A BIFF8 sheet name uses the one-byte count form.
      put_unicode(d, s.name_, true);
    } else {
      std::string bytes = latin1_or_bytes(s.name_);
      d += static_cast<char>(bytes.size());
      d += bytes;
    }
    append_biff_record(out, 0x0085, d);
  }
  // SST indices were handed out as text() cells were added, so all cells must be in before the
  // stream is built.
  if (v_ == Version::Biff8) out += sst_records();
  append_biff_record(out, 0x000A, {});
  return out;
}

// A sheet's substream: BOF, (BIFF2-4) its formats and XFs, its records, EOF; in a
// workspace, WINDOW2 says which sheet is shown.
std::string XlsWriter::Sheet::substream() const {
  const Version v = w_->v_;
  // Header type 2 (chart) and 1 (macro sheet) get their own substream codes; every other type is
  // written as a worksheet.
  std::string out = w_->bof(type_ == 2 ? 0x0020 : type_ == 1 ? 0x0040 : 0x0010);
  // Before BIFF5 there are no globals, so each sheet carries its own codepage, date mode, formats
  // and XFs.
  if (v != Version::Biff8 && v != Version::Biff5) style_records(out, v, w_->codepage_, w_->date1904_, w_->formats_, w_->xfs_);
  // WINDOW2 appears only in BIFF4 workspaces; active_ must index an existing sheet here, and only
  // that sheet gets the 0x0600 bits.
  if (v == Version::Biff4 && w_->sheets_.size() > 1) {
    const bool shown = w_->sheets_[w_->active_].get() == this;
    std::string d;
    put16(d, 0x00B6 | (shown ? 0x0600 : 0));
    d.append(8, '\0');
    append_biff_record(out, 0x023E, d);
  }
  out += records_;
  append_biff_record(out, 0x000A, {});
  return out;
}

// BIFF4W: the globals (BOF type 0x0100, CODEPAGE, WINDOW1, a name-only BOUNDSHEET
// per sheet, BUNDLEOFFSET), then each sheet after its BUNDLEHEADER (substream size
// and name), then the globals' EOF.
std::string XlsWriter::workspace() const {
  // Workspace strings are bytes with a one-byte count, as in BIFF2-4.
  auto byte_string = [](std::string& d, const std::string& utf8) {
    std::string bytes = latin1_or_bytes(utf8);
    d += static_cast<char>(bytes.size());
    d += bytes;
  };
  std::string out = bof(0x0100);
  for (const auto& [type, data] : extra_globals_) append_biff_record(out, type, data);
  std::string d;
  put16(d, codepage_ ? codepage_ : 1252);
  append_biff_record(out, 0x0042, d);
  d.assign(8, '\0');
  d += '\0';
  append_biff_record(out, 0x003D, d);
  for (const auto& s : sheets_) {
    d.clear();
    byte_string(d, s->name_);
    append_biff_record(out, 0x0085, d);
  }
  d.clear();
  // The record being added takes 8 bytes (4 header, 4 data), so out.size() + 8 is where the first
  // BUNDLEHEADER starts: with 100 bytes so far it starts at 108.
  put32(d, static_cast<uint32_t>(out.size() + 8));
  append_biff_record(out, 0x008E, d);
  for (const auto& s : sheets_) {
    const std::string body = s->substream();
    d.clear();
    // The substream size goes before the name so a reader can skip the sheet; the substream
    // follows directly.
    put32(d, static_cast<uint32_t>(body.size()));
    byte_string(d, s->name_);
    append_biff_record(out, 0x008F, d);
    out += body;
  }
  append_biff_record(out, 0x000A, {});
  return out;
}

std::string XlsWriter::stream() const {
  if (v_ != Version::Biff8 && v_ != Version::Biff5) {
    // A single BIFF4 sheet falls through and is written bare like BIFF2/3; zero sheets throw.
    if (v_ == Version::Biff4 && sheets_.size() > 1) return workspace();
    if (sheets_.size() != 1) throw std::logic_error("a BIFF2 or BIFF3 file holds one sheet");
    return sheets_[0]->substream();
  }
  // Two passes: BOUNDSHEET offsets take 4 bytes whatever their value, so globals built with zeros
  // has the final size; with 500 bytes of globals and a first sheet of 300, the offsets become 500
  // and 800.
  std::vector<uint32_t> offsets(sheets_.size(), 0);
  std::string head = globals(offsets);
  uint32_t pos = static_cast<uint32_t>(head.size());
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    offsets[i] = pos;
    bodies.push_back(sheets_[i]->substream());
    pos += static_cast<uint32_t>(bodies.back().size());
  }
  std::string out = globals(offsets);
  for (const std::string& b : bodies) out += b;
  return out;
}

// ---------------------------------------------------------------------------
// Sheet

// BIFF2 cell attributes: the XF index (63: the one of an IXFE record), the XF's
// number format, no font or alignment.
void XlsWriter::Sheet::biff2_attributes(std::string& d, uint16_t xf) const {
  // XF 0 uses format 0; any other index must be at most xfs_.size(), since it reads xfs_[xf - 1].
  int fmt = xf == 0 ? 0 : w_->xfs_[static_cast<std::size_t>(xf - 1)];
  // Indexes of 63 and above are written as 63, telling readers to take the XF from the preceding
  // IXFE record.
  d += static_cast<char>(xf >= 63 ? 63 : xf);
  d += static_cast<char>(fmt & 0x3F);
  d += '\0';
}

void XlsWriter::Sheet::cell_head(std::string& d, uint16_t row, uint16_t col, uint16_t xf) {
  // kDefault resolves per version, to 15, 1 or 0.
  if (xf == kDefault) xf = w_->default_xf();
  put16(d, row);
  put16(d, col);
  if (w_->v_ == Version::Biff2) {
    // The IXFE record goes into records_ now, so it lands before the cell record the caller
    // appends afterwards.
    if (xf >= 63) {
      std::string ixfe;
      put16(ixfe, xf);
      append_biff_record(records_, 0x0044, ixfe);
    }
    biff2_attributes(d, xf);
  } else {
    put16(d, xf);
  }
}

XlsWriter::Sheet& XlsWriter::Sheet::number(uint16_t row, uint16_t col, double v, uint16_t xf) {
  std::string d;
  cell_head(d, row, col, xf);
  put64(d, v);
  append_biff_record(records_, w_->v_ == Version::Biff2 ? 0x0003 : 0x0203, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::rk(uint16_t row, uint16_t col, double v, uint16_t xf) {
  uint32_t rk;
  // BIFF2 has no RK record, and values as_rk cannot encode also go out as NUMBER.
  if (w_->v_ == Version::Biff2 || !as_rk(v, rk)) return number(row, col, v, xf);
  std::string d;
  cell_head(d, row, col, xf);
  put32(d, rk);
  append_biff_record(records_, 0x027E, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::mulrk(uint16_t row, uint16_t first_col, const std::vector<double>& values,
                                          uint16_t xf) {
  // No IXFE is written here, unlike cell_head.
  if (xf == kDefault) xf = w_->default_xf();
  std::string d;
  put16(d, row);
  put16(d, first_col);
  for (double v : values) {
    uint32_t rk = 0;
    // Throws on the first value that as_rk cannot encode; records_ is untouched because d is
    // local.
    if (!as_rk(v, rk)) throw std::logic_error("not an RK number");
    put16(d, xf);
    put32(d, rk);
  }
  // The last column closes the record: first_col 2 with three values gives 4.
  put16(d, static_cast<uint32_t>(first_col + values.size() - 1));
  append_biff_record(records_, 0x00BD, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::text(uint16_t row, uint16_t col, std::string_view utf8, uint16_t xf) {
  // Before BIFF8 there is no SST, so text becomes a LABEL with the string inline.
  if (w_->v_ != Version::Biff8) return label(row, col, utf8, xf);
  std::string d;
  cell_head(d, row, col, xf);
  put32(d, w_->sst_index(utf8));
  append_biff_record(records_, 0x00FD, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::label(uint16_t row, uint16_t col, std::string_view text, uint16_t xf) {
  std::string d;
  cell_head(d, row, col, xf);
  put_cell_text(d, w_->v_, text);
  append_biff_record(records_, w_->v_ == Version::Biff2 ? 0x0004 : 0x0204, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::boolean(uint16_t row, uint16_t col, bool v, uint16_t xf) {
  std::string d;
  cell_head(d, row, col, xf);
  // Booleans and errors share one record type; the second byte is 0 for a boolean and 1 for an
  // error code.
  d += static_cast<char>(v ? 1 : 0);
  d += '\0';
  append_biff_record(records_, w_->v_ == Version::Biff2 ? 0x0005 : 0x0205, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::error(uint16_t row, uint16_t col, uint8_t code, uint16_t xf) {
  std::string d;
  cell_head(d, row, col, xf);
  d += static_cast<char>(code);
  d += '\1';
  append_biff_record(records_, w_->v_ == Version::Biff2 ? 0x0005 : 0x0205, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::blank(uint16_t row, uint16_t col, uint16_t xf) {
  std::string d;
  cell_head(d, row, col, xf);
  append_biff_record(records_, w_->v_ == Version::Biff2 ? 0x0001 : 0x0201, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::mulblank(uint16_t row, uint16_t first_col, uint16_t last_col, uint16_t xf) {
  std::string d;
  put16(d, row);
  put16(d, first_col);
  // xf goes in as given, one per column from first_col to last_col inclusive, with no kDefault
  // resolution; the 32-bit counter ends the loop even when last_col is 0xFFFF.
  for (uint32_t c = first_col; c <= last_col; ++c) put16(d, xf);
  put16(d, last_col);
  append_biff_record(records_, 0x00BE, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::formula(uint16_t row, uint16_t col, const std::string& value8, uint16_t xf) {
  std::string d;
  cell_head(d, row, col, xf);
  // value8 is the 8-byte cached result, a double or the form built by special().
  d += value8;
  const std::string rgce("\x1E\x01\x00", 3);  // ptgInt 1
  switch (w_->v_) {
    case Version::Biff8:
    case Version::Biff5:
      // BIFF5/8 write an options word, 4 more bytes, then a 2-byte token length; BIFF3/4 only the
      // options word and length; BIFF2 one byte for each.
      put16(d, 0);
      put32(d, 0);
      put16(d, static_cast<uint32_t>(rgce.size()));
      d += rgce;
      append_biff_record(records_, 0x0006, d);
      break;
    case Version::Biff4:
    case Version::Biff3:
      put16(d, 0);
      put16(d, static_cast<uint32_t>(rgce.size()));
      d += rgce;
      append_biff_record(records_, w_->v_ == Version::Biff4 ? 0x0406 : 0x0206, d);
      break;
    case Version::Biff2:
      d += '\0';
      d += static_cast<char>(rgce.size());
      d += rgce;
      append_biff_record(records_, 0x0006, d);
      break;
  }
  return *this;
}

namespace {
// Builds a cached result that is not a number: kind in byte 0, value in byte 2, and bytes 6 and 7
// set to 0xFF so the eight bytes read as a NaN.
std::string special(uint8_t kind, uint8_t value) {
  std::string v(8, '\0');
  v[0] = static_cast<char>(kind);
  v[2] = static_cast<char>(value);
  v[6] = v[7] = static_cast<char>(0xFF);
  return v;
}
}  // namespace

XlsWriter::Sheet& XlsWriter::Sheet::formula_number(uint16_t row, uint16_t col, double v, uint16_t xf) {
  std::string b;
  put64(b, v);
  return formula(row, col, b, xf);
}

XlsWriter::Sheet& XlsWriter::Sheet::formula_text(uint16_t row, uint16_t col, std::string_view utf8, uint16_t xf) {
  // Kind 0 says the result is text, held in the STRING record appended right after the FORMULA.
  formula(row, col, special(0, 0), xf);
  std::string d;
  put_cell_text(d, w_->v_, utf8);
  append_biff_record(records_, w_->v_ == Version::Biff2 ? 0x0007 : 0x0207, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::formula_bool(uint16_t row, uint16_t col, bool v, uint16_t xf) {
  return formula(row, col, special(1, v ? 1 : 0), xf);
}

XlsWriter::Sheet& XlsWriter::Sheet::formula_error(uint16_t row, uint16_t col, uint8_t code, uint16_t xf) {
  return formula(row, col, special(2, code), xf);
}

XlsWriter::Sheet& XlsWriter::Sheet::formula_empty(uint16_t row, uint16_t col, uint16_t xf) {
  return formula(row, col, special(3, 0), xf);
}

XlsWriter::Sheet& XlsWriter::Sheet::row_format(uint16_t row, uint16_t xf, bool hidden, bool custom_height) {
  std::string d;
  if (w_->v_ == Version::Biff2) {
    put16(d, row);
    put16(d, 0);
    put16(d, 256);
    // BIFF2 has no hidden flag, so hidden is ignored; without a custom height 255 is written with
    // 0x8000 set.
    put16(d, custom_height ? 500 : 0x8000 | 255);
    put16(d, 0);
    // This byte says whether the cell attributes and XF index follow.
    d += static_cast<char>(xf != kDefault ? 1 : 0);
    put16(d, 0);
    if (xf != kDefault) {
      biff2_attributes(d, xf);
      put16(d, xf);
    }
    append_biff_record(records_, 0x0008, d);
    return *this;
  }
  put16(d, row);
  put16(d, 0);
  put16(d, 0);
  put16(d, 255);
  put16(d, 0);
  put16(d, 0);
  // Bit 0x0100 is always set; hidden with an own XF gives 0x01A0.
  uint32_t flags = 0x0100 | (hidden ? 0x20 : 0) | (custom_height ? 0x40 : 0) | (xf != kDefault ? 0x80 : 0);
  put16(d, flags);
  // kDefault is written as the version's default XF, while flag 0x80 stays clear.
  put16(d, xf == kDefault ? w_->default_xf() : xf);
  append_biff_record(records_, 0x0208, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::column_info(uint16_t first, uint16_t last, uint16_t xf, bool hidden) {
  std::string d;
  put16(d, first);
  put16(d, last);
  put16(d, 2560);
  put16(d, xf == kDefault ? w_->default_xf() : xf);
  // Hidden goes in the option word as 1.
  put16(d, hidden ? 1 : 0);
  put16(d, 0);
  append_biff_record(records_, 0x007D, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::merge(uint16_t r1, uint16_t c1, uint16_t r2, uint16_t c2) {
  std::string d;
  // One range, written as first row, last row, first column, last column, an order unlike the
  // parameters.
  put16(d, 1);
  put16(d, r1);
  put16(d, r2);
  put16(d, c1);
  put16(d, c2);
  append_biff_record(records_, 0x00E5, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::note(uint16_t row, uint16_t col) {
  std::string d;
  put16(d, row);
  put16(d, col);
  // BIFF8 writes a fixed author string and a padding byte; older versions write the 4-character
  // text with its length.
  if (w_->v_ == Version::Biff8) {
    put16(d, 0);
    put16(d, 1);
    put_unicode(d, "author", false);
    d += '\0';
  } else {
    put16(d, 4);
    d += "note";
  }
  append_biff_record(records_, 0x001C, d);
  return *this;
}

XlsWriter::Sheet& XlsWriter::Sheet::raw(uint16_t type, std::string_view data) {
  // Appended in call order among the cells, with no check of type or data.
  append_biff_record(records_, type, data);
  return *this;
}

}  // namespace testkit

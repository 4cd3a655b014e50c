/*
 * Reads the structure of an OOXML spreadsheet package with SAX handlers that each collect what one
 * kind of part holds. The package relationships lead to the workbook part, and the workbook's own
 * relationships name its styles, shared strings and sheet parts. The Package constructor finds the
 * workbook and calls read_workbook, which parses it, reads its links, fills the base through
 * take_workbook, then reads the shared strings before the styles. Sheets are read later, one at a
 * time, by read_sheet, which streams the cells and then the sheet's comment parts. Relationship,
 * workbook, styles and comment parts are limited to kMaxSmallPartSize; the shared strings are
 * limited by their text and entry count instead.
 */
#include "sheets/xlsx/package.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/text.h"
#include "sheets/xlsx/sheet_reader.h"
#include "sheets/xml/sax.h"

namespace sheets::xlsx {
using platform::text::hex_digit_value;

namespace {

// Keeps every Relationship element in document order; a missing attribute leaves its field empty,
// and only a TargetMode of exactly "External" marks the target external.
class RelsHandler : public xml::Handler {
 public:
  std::vector<Relationship> rels;
  void start(std::string_view name, const xml::Attrs& a) override {
    if (name != "Relationship") return;
    Relationship r;
    if (const char* v = a.get("Id")) r.id = v;
    if (const char* v = a.get("Type")) r.type = v;
    if (const char* v = a.get("Target")) r.target = v;
    if (const char* v = a.get("TargetMode")) r.external = std::strcmp(v, "External") == 0;
    rels.push_back(std::move(r));
  }
};

// Parses a decimal prefix with from_chars: "3" gives 3, "12px" gives 12, while null, "x", "+3" or
// a value beyond int give the fallback.
int to_int(const char* s, int fallback) {
  if (!s) return fallback;
  int v = fallback;
  const char* e = s + std::strlen(s);
  auto r = std::from_chars(s, e, v);
  return r.ec == std::errc() ? v : fallback;
}

// Only "1" and "true" count as true; "0", "TRUE", "yes" or a missing attribute give false.
bool to_bool(const char* s) { return s && (std::strcmp(s, "1") == 0 || std::strcmp(s, "true") == 0); }

// Sheets are appended in document order, so their position here becomes the sheet index; a state
// other than hidden or veryHidden leaves visibility 0.
class WorkbookHandler : public xml::Handler {
 public:
  WorkbookInfo info;
  bool seen_view = false;

  void start(std::string_view name, const xml::Attrs& a) override {
    if (name == "sheet") {
      WorkbookInfo::Sheet s;
      if (const char* v = a.get("name")) s.name = v;
      if (const char* v = a.get("id")) s.rid = v;
      if (const char* v = a.get("state")) {
        if (std::strcmp(v, "hidden") == 0) s.visibility = 1;
        else if (std::strcmp(v, "veryHidden") == 0) s.visibility = 2;
      }
      info.sheets.push_back(std::move(s));
    } else if (name == "workbookPr") {
      info.date1904 = to_bool(a.get("date1904"));
    } else if (name == "workbookView" && !seen_view) {
      seen_view = true;
      info.active = to_int(a.get("activeTab"), 0);
    }
  }
};

// Number formats count only inside numFmts and xf elements only inside cellXfs, so xf entries
// elsewhere in the part add nothing; xf_numfmt's position is the style index cells refer to, and
// an xf without numFmtId maps to format 0.
class StylesHandler : public xml::Handler {
 public:
  explicit StylesHandler(Styles& s) : s_(s) {}
  void start(std::string_view name, const xml::Attrs& a) override {
    if (name == "numFmt" && in_numfmts_) {
      const char* id = a.get("numFmtId");
      const char* code = a.get("formatCode");
      // A non-numeric id is stored under -1, and a repeated id keeps the last code.
      if (id && code) s_.custom[to_int(id, -1)] = code;
    } else if (name == "numFmts") {
      in_numfmts_ = true;
    } else if (name == "cellXfs") {
      in_xfs_ = true;
    } else if (name == "xf" && in_xfs_) {
      // Checked before the push, so the table never holds more than kMaxStyles formats.
      if (s_.xf_numfmt.size() >= kMaxStyles) throw Error("the part styles holds too many cell formats");
      s_.xf_numfmt.push_back(to_int(a.get("numFmtId"), 0));
    }
  }
  void end(std::string_view name) override {
    if (name == "numFmts") in_numfmts_ = false;
    else if (name == "cellXfs") in_xfs_ = false;
  }

 private:
  Styles& s_;
  bool in_numfmts_ = false, in_xfs_ = false;
};

// Reads the strings straight into the table's one buffer as the parser hands the
// text over: no copy of the part, no allocation per string. The blanks around a <t>
// and the _xHHHH_ escapes are dealt with in place, since both only shorten the text.
class SharedStringsHandler : public xml::Handler {
 public:
  SharedStringsHandler(SharedStrings& s, const std::string& part, std::uint64_t part_size)
      : s_(s), part_(part), part_size_(part_size) {
    // The text is never longer than the part; untouched reserved memory costs nothing.
    s_.reserve_text(static_cast<std::size_t>(std::min<std::uint64_t>(part_size, kMaxSharedStringBytes)));
  }
  void start(std::string_view name, const xml::Attrs& a) override {
    // Each si starts a new entry whose open text is cut to length 0.
    if (name == "si") {
      in_si_ = true;
      s_.cut_open(0);
    } else if (name == "rPh") {
      ++in_rph_;
    } else if (name == "t" && in_si_ && in_rph_ == 0) {
      in_t_ = true;
      const char* sp = a.get("space");
      preserve_ = sp && std::strcmp(sp, "preserve") == 0;
      // Remembers where this run begins in the entry, so trimming at its end touches this run only
      // and not the earlier runs of a rich string.
      t_start_ = s_.open_size();
    } else if (name == "sst") {
      if (const char* u = a.get("uniqueCount")) {
        long long n = 0;
        std::from_chars(u, u + std::strlen(u), n);
        // Trust the declared count only as far as the part can hold that many
        // entries ("<si/>" at the least).
        std::uint64_t cap = std::min<std::uint64_t>(kMaxSharedStrings, part_size_ / 5);
        // The reservation is capped by the part's size over five: a 1000-byte part declaring a
        // million strings reserves 200. An unparsable or negative count leaves n at 0 and reserves
        // nothing.
        if (n > 0) s_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), cap)));
      }
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      in_si_ = false;
      // Checked before close, so the table never exceeds kMaxSharedStrings entries.
      if (s_.size() >= kMaxSharedStrings) throw Error("the part " + part_ + " holds too many shared strings");
      // Escapes are decoded only after each run was trimmed, so an escaped blank such as _x0020_
      // at a run's edge survives.
      s_.cut_open(unescape_in_place(s_.open_text(), s_.open_size()));
      s_.close();
    } else if (name == "rPh") {
      --in_rph_;
    } else if (name == "t" && in_t_) {
      in_t_ = false;
      if (!preserve_) {
        // Without xml:space="preserve" the blanks around the text are not part of it.
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        char* text = s_.open_text();
        // Example: open text "xyz" plus the run "  ab " with t_start_ 3 gives b 5 and e 7; "ab"
        // moves to offset 3 and the entry is cut to 5 bytes.
        std::size_t b = t_start_, e = s_.open_size();
        while (b < e && blank(text[b])) ++b;
        while (e > b && blank(text[e - 1])) --e;
        std::memmove(text + t_start_, text + b, e - b);
        s_.cut_open(t_start_ + (e - b));
      }
    }
  }
  void text(std::string_view t) override {
    if (!in_t_) return;
    // Counts the bytes as received, before trimming and unescaping, so the limit holds even for
    // text that would later shrink.
    total_ += t.size();
    if (total_ > kMaxSharedStringBytes)
      throw Error("the part " + part_ + " holds more than the " + std::to_string(kMaxSharedStringBytes >> 20) +
                  " MiB of shared text allowed");
    s_.append(t);
  }

 private:
  SharedStrings& s_;
  std::string part_;
  std::uint64_t part_size_;
  std::uint64_t total_ = 0;  // text received, before blanks and escapes come off
  bool in_si_ = false, in_t_ = false, preserve_ = false;
  std::size_t t_start_ = 0;
  int in_rph_ = 0;
};

}  // namespace

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<Relationship> read_rels(const zip::Archive& ar, const std::string& part) {
  const zip::Entry* e = ar.find(part);
  // An absent relationships part yields no relationships rather than an error.
  if (!e) return {};
  auto in = ar.stream(*e);
  if (e->size > kMaxSmallPartSize) throw Error("the part " + part + " is larger than allowed");
  RelsHandler h;
  xml::parse(*in, part, h);
  return std::move(h.rels);
}

std::string workbook_part(const zip::Archive& archive) {
  // Resolved against the root, so the targets "/xl/workbook.xml" and "xl/workbook.xml" both give
  // "xl/workbook.xml"; the first internal match wins.
  for (const Relationship& r : read_rels(archive, "_rels/.rels"))
    if (!r.external && ends_with(r.type, "/officeDocument")) return resolve_target("", r.target);
  return {};
}

WorkbookLinks read_workbook_links(const zip::Archive& archive, const std::string& part) {
  WorkbookLinks links;
  links.rels = read_rels(archive, rels_part(part));
  for (const Relationship& r : links.rels) {
    if (r.external) continue;
    // When several relationships share a type, the last one wins.
    if (ends_with(r.type, "/styles")) links.styles = resolve_target(part, r.target);
    else if (ends_with(r.type, "/sharedStrings")) links.shared_strings = resolve_target(part, r.target);
    else if (ends_with(r.type, "/vbaProject")) links.vba = true;
  }
  // Without a vbaProject relationship, any entry whose name ends in vbaProject.bin still marks the
  // package as holding a project.
  if (!links.vba) {
    for (const zip::Entry& en : archive.entries())
      if (ends_with(en.name, "vbaProject.bin")) links.vba = true;
  }
  return links;
}

// The first internal relationship with that id wins; with none, part stays empty and the chart and
// dialog flags keep their values.
void WorkbookLinks::sheet(std::string_view workbook, std::string_view rid, SheetPart& part, SheetInfo& info) const {
  for (const Relationship& r : rels) {
    if (r.id == rid && !r.external) {
      part.part = resolve_target(workbook, r.target);
      // Macro sheets (xlMacrosheet, xlIntlMacrosheet) hold cells like worksheets.
      info.chart = ends_with(r.type, "/chartsheet");
      info.dialog = ends_with(r.type, "/dialogsheet");
      return;
    }
  }
}

std::vector<std::string> related_parts(const zip::Archive& archive, const std::string& part, std::string_view type_suffix) {
  std::vector<std::string> out;
  for (const Relationship& r : read_rels(archive, rels_part(part)))
    if (!r.external && ends_with(r.type, type_suffix)) out.push_back(resolve_target(part, r.target));
  return out;
}

std::string rels_part(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string folder = slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
  std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
  // A part without a folder gets a root rels part: "a.xml" becomes "_rels/a.xml.rels".
  return folder + "_rels/" + file + ".rels";
}

// A leading "/" starts from the package root, any other target from the source part's folder.
// Example: "xl/worksheets/sheet1.xml" with "../drawings/d1.xml" splits into xl, worksheets, ..,
// drawings, d1.xml and gives "xl/drawings/d1.xml". A ".." at the root is dropped, empty and "."
// segments vanish.
std::string resolve_target(std::string_view source_part, std::string_view target) {
  std::string path;
  if (!target.empty() && target.front() == '/') {
    path = std::string(target.substr(1));
  } else {
    std::size_t slash = source_part.rfind('/');
    path = slash == std::string_view::npos ? std::string() : std::string(source_part.substr(0, slash + 1));
    path += target;
  }
  // Normalise "." and ".." segments.
  std::vector<std::string> segs;
  std::size_t start = 0;
  // Using <= lets the last segment after the final slash be handled too.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(start, end - start);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(std::move(seg));
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

void append_unescaped(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.append(s);
  // Unescapes only the appended bytes, then shrinks out to the decoded length.
  out.resize(at + unescape_in_place(out.data() + at, s.size()));
}

// Reads and writes one buffer: the write position never passes the read position, since plain text
// keeps its length and each 7-byte escape becomes at most 3 UTF-8 bytes, a 14-byte pair 4.
std::size_t unescape_in_place(char* text, std::size_t n) {
  const std::string_view s(text, n);
  std::size_t i = 0, w = 0;
  auto put = [&](std::string_view piece) {
    std::memmove(text + w, piece.data(), piece.size());
    w += piece.size();
  };
  while (i < s.size()) {
    std::size_t u = s.find("_x", i);
    // Fewer than seven bytes from "_x" cannot be an escape, so the rest is copied as it stands.
    if (u == std::string_view::npos || u + 7 > s.size()) {
      put(s.substr(i));
      return w;
    }
    put(s.substr(i, u - i));
    int a = hex_digit_value(s[u + 2]), b = hex_digit_value(s[u + 3]), c = hex_digit_value(s[u + 4]), d = hex_digit_value(s[u + 5]);
    // Not an escape: only the underscore is kept and the search resumes one byte on, so
    // "_x_x0041_" becomes "_A".
    if (a < 0 || b < 0 || c < 0 || d < 0 || s[u + 6] != '_') {
      put("_");
      i = u + 1;
      continue;
    }
    char32_t code = static_cast<char32_t>((a << 12) | (b << 8) | (c << 4) | d);
    i = u + 7;
    // A high surrogate directly followed by an escaped low one forms one code point:
    // _xD83D__xDE00_ gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (code >= 0xD800 && code <= 0xDBFF && i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_') {
      int a2 = hex_digit_value(s[i + 2]), b2 = hex_digit_value(s[i + 3]), c2 = hex_digit_value(s[i + 4]), d2 = hex_digit_value(s[i + 5]);
      if (a2 >= 0 && b2 >= 0 && c2 >= 0 && d2 >= 0) {
        char32_t low = static_cast<char32_t>((a2 << 12) | (b2 << 8) | (c2 << 4) | d2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 7;
        }
      }
    }
    // Any surrogate left unpaired here becomes U+FFFD.
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    std::string utf8;  // at most 4 bytes, where the escape took 7 or 14
    platform::text::append_utf8(utf8, code);
    put(utf8);
  }
  return w;
}

// Names are moved out of info; sheets_ and parts_ grow together so they share the sheet index, and
// a sheet whose rid matches nothing gets an empty part. An active tab outside the sheet list falls
// back to 0.
void PackageBase::take_workbook(WorkbookInfo& info, const WorkbookLinks& links, const std::string& workbook_part) {
  vba_ = links.vba;
  date1904_ = info.date1904;
  for (auto& s : info.sheets) {
    SheetInfo sheet;
    SheetPart part;
    sheet.name = std::move(s.name);
    sheet.visibility = s.visibility;
    links.sheet(workbook_part, s.rid, part, sheet);
    sheets_.push_back(std::move(sheet));
    parts_.push_back(std::move(part));
  }
  if (sheets_.empty()) throw Error("the workbook has no sheets");
  active_ = info.active;
  if (active_ < 0 || active_ >= static_cast<int>(sheets_.size())) active_ = 0;
}

Package::Package(std::unique_ptr<zip::Archive> archive) : PackageBase(std::move(archive)) {
  // archive_, not the parameter, which the base initialiser has already moved from.
  std::string workbook = workbook_part(*archive_);
  if (workbook.empty()) {
    // With no officeDocument relationship, a binary workbook at its usual name still gets a
    // specific message.
    if (archive_->find("xl/workbook.bin"))
      throw Error("it is a binary workbook, which this engine cannot read");
    throw Error("the package names no workbook part (not a spreadsheet package)");
  }
  if (ends_with(workbook, ".bin")) throw Error("it is a binary workbook (.xlsb), which this engine cannot read");
  if (!archive_->find(workbook)) throw Error("the workbook part " + workbook + " is missing");
  read_workbook(workbook);
}

void Package::read_workbook(const std::string& part) {
  const zip::Entry* e = archive_->find(part);
  // find cannot return null here: the constructor already checked the part exists.
  if (e->size > kMaxSmallPartSize) throw Error("the part " + part + " is larger than allowed");
  WorkbookHandler wh;
  {
    // The block closes the workbook stream before any other part is opened.
    auto in = archive_->stream(*e);
    xml::parse(*in, part, wh);
  }
  const WorkbookLinks links = read_workbook_links(*archive_, part);
  const std::string& styles = links.styles;
  const std::string& sst = links.shared_strings;
  take_workbook(wh.info, links, part);
  // Shared strings are read before styles so that a styles error can add that the strings were
  // dropped; a named part that is absent is passed over.
  if (!sst.empty() && archive_->find(sst)) read_shared_strings(sst);
  try {
    if (!styles.empty() && archive_->find(styles)) read_styles(styles);
  } catch (const Error& e) {
    if (!sst_.dropped()) throw;
    throw Error(std::string(e.what()) + "; the shared strings part " + sst + " was left out too (a document type declaration)");
  }
}

void Package::read_styles(const std::string& part) {
  const zip::Entry* e = archive_->find(part);
  if (e->size > kMaxSmallPartSize) throw Error("the part " + part + " is larger than allowed");
  StylesHandler h(styles_);
  auto in = archive_->stream(*e);
  xml::parse(*in, part, h);
}

void Package::read_shared_strings(const std::string& part) {
  const zip::Entry* e = archive_->find(part);
  // No size check here: the handler bounds the text and the entry count as it reads.
  SharedStringsHandler h(sst_, part, e->size);
  auto in = archive_->stream(*e);
  try {
    xml::parse(*in, part, h);
  } catch (const xml::DeclarationError&) {
    // The application takes such a part for damaged and opens the workbook without
    // those strings; nothing in it is expanded.
    sst_.drop();
  }
}

void Package::read_sheet(int index, RowSink& sink) const {
  // at throws std::out_of_range, not Error, for an index outside the sheets.
  const std::string& part = parts_.at(static_cast<std::size_t>(index)).part;
  const zip::Entry* e = part.empty() ? nullptr : archive_->find(part);
  // A sheet whose relationship is empty or names no part has no cells, as the
  // application opens it.
  if (!e) return;
  {
    auto in = archive_->stream(*e);
    scan_sheet(*in, sink, date1904_);
  }
  // Notes reach the sink only after all of the sheet's rows, once the sheet stream is closed.
  read_sheet_notes(*archive_, part, [&](std::uint32_t row, std::uint32_t col) { sink.note(row, col); });
}

namespace {

class NotesHandler : public xml::Handler {
 public:
  // Holds f by reference, so it must not outlive the call it was made for.
  explicit NotesHandler(const std::function<void(std::uint32_t, std::uint32_t)>& f) : f_(f) {}
  void start(std::string_view name, const xml::Attrs& a) override {
    if (name != "comment") return;
    std::uint32_t col = 0, row = 0;
    if (const char* ref = a.get("ref"))
      if (parse_ref(ref, col, row)) f_(row, col);
  }

 private:
  const std::function<void(std::uint32_t, std::uint32_t)>& f_;
};

}  // namespace

void read_sheet_notes(const zip::Archive& archive, const std::string& sheet_part,
                      const std::function<void(std::uint32_t, std::uint32_t)>& f) {
  for (const std::string& part : related_parts(archive, sheet_part, "/comments")) {
    const zip::Entry* e = archive.find(part);
    // A comments part named by a relationship but absent from the archive is skipped; an oversized
    // one throws.
    if (!e) continue;
    if (e->size > kMaxSmallPartSize) throw Error("the part " + part + " is larger than allowed");
    NotesHandler h(f);
    auto in = archive.stream(*e);
    xml::parse(*in, part, h);
  }
}

}  // namespace sheets::xlsx

// Writes the seed inputs of the fuzz harnesses under fuzz/corpus/<harness>/:
//   zip/        whole packages: valid workbooks in every container variant, and
//               damaged or hostile ones (bombs, absurd declared sizes, truncation);
//   sheet_xml/  worksheet XML: ordinary, deep, entity expansion, absurd references;
//   numfmt/     number format codes, ordinary and odd;
//   ods/        ODF spreadsheet content (flat documents): ordinary, repeated and
//               merged cells, data styles, and hostile repeat counts or nesting;
//   cfb/        compound files: every layout, and damaged ones (cycles in chains and
//               in the directory, sectors and sizes past the end, truncation);
//   xls/        binary workbook streams: BIFF8 with every cell record and the SST
//               over CONTINUE records, BIFF5 in a code page, bare BIFF2-4, damaged;
//   xlsb/       record parts of a binary workbook, the first byte naming the part
//               (0 sheet, 1 workbook, 2 styles, 3 shared strings, 4 comments).
// Deterministic: running it again gives the same bytes.
//   make_fuzz_corpus [CORPUS_FOLDER]   (default: fuzz/corpus/ of the source tree)
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sheets/zip/zip.h"
#include "support/cfb_writer.h"
#include "support/crypto_kit.h"
#include "support/ods_builder.h"
#include "support/xls_writer.h"
#include "support/xlsb_builder.h"
#include "support/xlsx_builder.h"

namespace fs = std::filesystem;
using namespace testkit;

namespace {

// Creates the harness folder on every call, so no seed function needs setup. The stream state is
// checked after the write, and a failure throws to main.
void put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + (dir / name).string());
}

// Builds one small workbook with many cell kinds: comma text, a formatted number, an ISO date, a
// boolean, an error, a cached text formula, a styled empty cell, a merge, a hidden sheet with
// multi-line inline text, and a chart sheet. The options let the same content come out in other
// containers.
std::string small_book(const XlsxOptions& o = {}) {
  XlsxBuilder b(o);
  auto& s = b.add_sheet("Sheet1");
  s.text(1, 1, "a,b").number(1, 2, 1.5, "0.00").date(2, 1, "2020-02-29", 14).boolean(2, 2, true);
  s.error(3, 1, "#N/A").formula_text(3, 2, "A1", "a,b").styled_empty(4, 4, "@").merge("A5:B6");
  b.add_sheet("Two", Visibility::Hidden).inline_text(1, 1, "x\ny");
  b.add_chart_sheet("Chart");
  return b.to_string();
}

// A minimal package holding one raw entry at the given name.
std::string with_raw(const RawZipEntry& e, ZipOptions o = {}) {
  // Each seed holds only the content-types entry and the one raw entry, whose fields carry the
  // fault under test.
  ZipWriter z(o);
  z.add("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  z.add_raw(e);
  return z.finish();
}

void zip_seeds(const fs::path& dir) {
  put(dir, "book-deflated.xlsx", small_book());
  {
    XlsxOptions o;
    // Combining ZIP64 records with data descriptors gives the same book in a different container
    // variant.
    o.zip.zip64 = true;
    o.zip.data_descriptor = true;
    put(dir, "book-zip64-descriptor.xlsx", small_book(o));
  }
  {
    XlsxOptions o;
    // Level 0 together with the Stored method writes the entries without compression.
    o.zip.level = 0;
    ZipWriter z(o.zip);
    z.add("a.xml", "<a/>", ZipMethod::Stored);
    z.add("b.xml", "<b>stored</b>", ZipMethod::Stored);
    put(dir, "stored.zip", z.finish());
  }
  {
    XlsxOptions o;
    o.zip.data_descriptor = true;
    XlsxBuilder b(o);
    b.set_vba_project();
    b.add_sheet("M").number(1, 1, 1);
    put(dir, "book-xlsm-descriptor.xlsm", b.to_string());
  }
  // Nothing but the end record; and nothing at all.
  put(dir, "empty-archive.zip", ZipWriter().finish());
  put(dir, "empty-file", "");
  // Truncated in the middle of the data, and inside the end record.
  {
    // Dropping 7 bytes from the end cuts into the end record. The half cut loses the central
    // directory and the end record together.
    const std::string book = small_book();
    put(dir, "truncated-half.xlsx", book.substr(0, book.size() / 2));
    put(dir, "truncated-end-record.xlsx", book.substr(0, book.size() - 7));
    std::string flipped = book;
    // Starting at offset 100 and stepping by 97, each chosen byte is inverted, spreading damage
    // over headers and data while the first 100 bytes stay intact.
    for (size_t i = 100; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(~flipped[i]);
    put(dir, "bit-flipped.xlsx", flipped);
  }
  // A bomb: 16 MB of zeros deflated into a few KB (ratio over 1000).
  {
    RawZipEntry e;
    e.name = "xl/worksheets/sheet1.xml";
    // 16u << 20 is 16,777,216 zero bytes, which level-9 deflate shrinks to a tiny fraction.
    const std::string zeros(16u << 20, '\0');
    e.data = deflate_raw(zeros, 9);
    e.method = 8;
    // The CRC and the uncompressed size are both the true ones, so the compression ratio is the
    // only oddity.
    e.crc = crc32_of(zeros);
    e.uncompressed_size = zeros.size();
    put(dir, "bomb-ratio.zip", with_raw(e));
  }
  // Declared sizes far beyond the data, plain and in ZIP64 form.
  {
    RawZipEntry e;
    e.name = "xl/sharedStrings.xml";
    e.data = deflate_raw("<sst><si><t>x</t></si></sst>");
    e.method = 8;
    // 0xFFFFFFFE is one below the 32-bit maximum, far more than the short deflated XML expands to.
    e.uncompressed_size = 0xFFFFFFFEull;
    put(dir, "huge-declared-size.zip", with_raw(e));
    // The ZIP64 form declares 1 << 40 bytes in both the local and the central record.
    e.zip64_extra = true;
    e.uncompressed_size = 1ull << 40;
    e.central_uncompressed_size = 1ull << 40;
    put(dir, "huge-declared-size-zip64.zip", with_raw(e, ZipOptions{true, false, 6}));
  }
  // Central directory and local header disagree; compressed size past the end.
  {
    RawZipEntry e;
    e.name = "xl/workbook.xml";
    e.data = "<workbook/>";
    // The central directory claims 1 << 30 compressed bytes for an 11-byte entry.
    e.central_compressed_size = 1u << 30;
    put(dir, "size-past-end.zip", with_raw(e));
    RawZipEntry f;
    f.name = "xl/workbook.xml";
    f.data = "<workbook/>";
    // The local header offset points almost 2 GiB into a package that is only a few entries long.
    f.local_header_offset = 0x7FFFFFF0u;
    put(dir, "offset-past-end.zip", with_raw(f));
  }
  // Wrong CRC, unknown method, encrypted flag, hostile names.
  {
    // A single entry is changed step by step, and each step undoes the previous field (crc.reset,
    // method = 0, flags = 0). Each of these seeds therefore carries one fault.
    RawZipEntry e;
    e.name = "xl/workbook.xml";
    e.data = "<workbook/>";
    e.crc = 0xDEADBEEF;
    put(dir, "bad-crc.zip", with_raw(e));
    e.crc.reset();
    e.method = 99;
    put(dir, "unknown-method.zip", with_raw(e));
    e.method = 0;
    // flags = 1 sets the encryption bit even though the data is plain.
    e.flags = 1;
    put(dir, "encrypted-flag.zip", with_raw(e));
    e.flags = 0;
    e.name = "../../outside.xml";
    put(dir, "name-traversal.zip", with_raw(e));
    // The explicit length 14 keeps the embedded NUL; without it the literal would end at that
    // byte.
    e.name = std::string("xl/\0hidden.xml", 14);
    put(dir, "name-nul.zip", with_raw(e));
    e.name = "";
    put(dir, "name-empty.zip", with_raw(e));
  }
  // Deflate data that is not a deflate stream.
  {
    RawZipEntry e;
    e.name = "xl/workbook.xml";
    e.data = "this is not deflate data at all";
    e.method = 8;
    e.uncompressed_size = 1000;
    put(dir, "bad-deflate.zip", with_raw(e));
  }
  // The same name twice.
  {
    ZipWriter z;
    z.add("xl/workbook.xml", "<workbook/>");
    // The two names differ only in case, so they collide only where names are compared without
    // regard to case.
    z.add("XL/Workbook.xml", "<workbook>second</workbook>");
    put(dir, "duplicate-names.zip", z.finish());
  }
  // Not a zip: a compound-file signature (legacy .xls or an encrypted package).
  put(dir, "compound-file.xlsx",
      std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  // A package whose parts are hostile XML.
  {
    XlsxBuilder b;
    b.add_sheet("S").number(1, 1, 1);
    // Four entity levels, each ten copies of the one before, expand the sheet name to 10 * 10 * 10
    // * 10 = 10,000 characters inside an otherwise valid package.
    b.replace_part("xl/workbook.xml",
                   "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                   "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                   "<workbook><sheets><sheet name=\"&d;\" sheetId=\"1\" r:id=\"rId1\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"/>"
                   "</sheets></workbook>");
    put(dir, "entity-workbook.xlsx", b.to_string());
  }
  {
    XlsxBuilder b;
    b.add_sheet("S").number(1, 1, 1);
    // Without the workbook relationships part, the sheet's r:id has nothing to resolve against.
    b.omit_part("xl/_rels/workbook.xml.rels");
    put(dir, "missing-workbook-rels.xlsx", b.to_string());
  }
}

// The declaration ends in CR LF, and both namespaces are declared on the root element.
const char* kSheetHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";

// Wraps the cell data in sheetData under a fixed dimension of A1:C3, whatever cells are given.
// after lands between sheetData and the closing tag, as with mergeCells.
std::string sheet(const std::string& data, const std::string& after = "") {
  return std::string(kSheetHead) + "<dimension ref=\"A1:C3\"/><sheetData>" + data + "</sheetData>" +
         after + "</worksheet>";
}

void sheet_xml_seeds(const fs::path& dir) {
  // Ordinary sheets in the layout the application writes.
  put(dir, "plain.xml",
      sheet("<row r=\"1\" spans=\"1:3\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>3.25</v></c>"
            "<c r=\"C1\" t=\"b\"><v>1</v></c></row><row r=\"2\"><c r=\"A2\" t=\"e\"><v>#DIV/0!</v></c>"
            "<c r=\"B2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a,\"b\"_x000D_\n</t></is></c>"
            "<c r=\"C2\" t=\"d\"><v>2020-02-29T10:11:12</v></c></row><row r=\"3\"><c r=\"A3\" t=\"str\">"
            "<f>A1</f><v>x</v></c><c r=\"C3\" s=\"2\"/></row>",
            "<mergeCells count=\"1\"><mergeCell ref=\"A3:B3\"/></mergeCells>"));
  // Cells and rows carry no r attribute, except for one explicit C2 that a ref-less cell follows.
  put(dir, "no-refs.xml",
      sheet("<row><c><v>1</v></c><c t=\"s\"><v>0</v></c><c/><c><v>4</v></c></row><row><c r=\"C2\"><v>2</v></c><c><v>3</v></c></row>"));
  put(dir, "rich-inline.xml",
      sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>bold</t></r><r><t> plain</t></r>"
            "<rPh sb=\"0\" eb=\"1\"><t>ふり</t></rPh></is></c></row>"));
  // Absurd references and values.
  put(dir, "absurd-refs.xml",
      sheet("<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row><row r=\"1048577\"><c r=\"XFE1048577\"><v>2</v></c></row>"
            "<row r=\"4294967296\"><c r=\"A99999999999999999999\"><v>3</v></c></row><row r=\"-1\"><c r=\"ZZZZZZZZ1\"><v>4</v></c>"
            "<c r=\"\"><v>5</v></c><c r=\"1A\"><v>6</v></c><c r=\"A0\"><v>7</v></c></row>"));
  // Values that overflow or are NaN, hex and padded numbers, shared-string indexes out of range or
  // negative, a huge style index, a boolean of 2, an unknown type, a date that is not one, an
  // unknown error, and serials below and above the usual date range.
  put(dir, "absurd-values.xml",
      sheet("<row r=\"1\"><c r=\"A1\"><v>1e999</v></c><c r=\"B1\"><v>-1e-999</v></c><c r=\"C1\"><v>NaN</v></c>"
            "<c r=\"D1\"><v>0x10</v></c><c r=\"E1\"><v> 12 </v></c><c r=\"F1\" t=\"s\"><v>99999999999</v></c>"
            "<c r=\"G1\" t=\"s\"><v>-1</v></c><c r=\"H1\" s=\"999999\"><v>1</v></c><c r=\"I1\" t=\"b\"><v>2</v></c>"
            "<c r=\"J1\" t=\"zz\"><v>1</v></c><c r=\"K1\" t=\"d\"><v>not a date</v></c><c r=\"L1\" t=\"e\"><v>#BOGUS!</v></c>"
            "<c r=\"M1\" s=\"1\"><v>-1</v></c><c r=\"N1\" s=\"1\"><v>2958466</v></c></row>"));
  // Row 5 comes before row 2, C5 comes before A5, and row 2 with A2 appears twice with different
  // values.
  put(dir, "descending-cells.xml",
      sheet("<row r=\"5\"><c r=\"C5\"><v>1</v></c><c r=\"A5\"><v>2</v></c></row><row r=\"2\"><c r=\"A2\"><v>3</v></c></row>"
            "<row r=\"2\"><c r=\"A2\"><v>4</v></c></row>"));
  // Deep nesting and malformed markup.
  {
    std::string deep;
    // 20,000 nested <x> tags open inside an inline string; none is closed, and the document ends
    // there.
    for (int i = 0; i < 20000; ++i) deep += "<x>";
    put(dir, "deep.xml", std::string(kSheetHead) + "<sheetData><row r=\"1\"><c r=\"A1\"><is>" + deep);
  }
  // This document stops inside a value. mismatched closes a c element that was never opened.
  put(dir, "unclosed.xml", std::string(kSheetHead) + "<sheetData><row r=\"1\"><c r=\"A1\"><v>1");
  put(dir, "mismatched.xml", std::string(kSheetHead) + "<sheetData><row r=\"1\"></c></row></sheetData></worksheet>");
  put(dir, "bad-utf8.xml", sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>\xC3\x28\xFF\xFE</t></is></c></row>"));
  // r=A1 is unquoted, and the quote that opens the t value never closes.
  put(dir, "attr-garbage.xml", sheet("<row r=\"1\"><c r=A1 t=\"s><v>0</v></c></row>"));
  put(dir, "text-before-root.xml", "garbage<worksheet/>");
  put(dir, "empty.xml", "");
  // The explicit length 10 keeps the NUL halves of the two-byte characters.
  put(dir, "utf16-bom.xml", std::string("\xFF\xFE<\0w\0/\0>\0", 10));
  // Entity expansion (billion laughs) and an external entity.
  put(dir, "billion-laughs.xml",
      "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
      "<c r=\"A1\" t=\"inlineStr\"><is><t>&i;</t></is></c></row></sheetData></worksheet>");
  // The entity is declared with SYSTEM and a file URI, so a parser that resolved external entities
  // would pull a local file into A1.
  put(dir, "external-entity.xml",
      "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
      "<c r=\"A1\" t=\"inlineStr\"><is><t>&x;</t></is></c></row></sheetData></worksheet>");
  // _xHHHH_ escapes, some valid, some cut short, one a lone surrogate, next to character
  // references to 0, to the highest code point and to a surrogate.
  put(dir, "escapes.xml",
      sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>_x0041__x005F_x0042_ _xD800_ _x00_ _xFFFF_ &#0; &#x10FFFF; &#xD800;</t></is></c></row>"));
  {
    // Many cells in one row and a long text.
    std::string row = "<row r=\"1\">";
    // 2000 ref-less cells in a single row, followed by an inline string of 40,000 characters.
    for (int c = 1; c <= 2000; ++c) row += "<c><v>" + std::to_string(c) + "</v></c>";
    row += "</row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>" + std::string(40000, 'x') + "</t></is></c></row>";
    put(dir, "wide.xml", sheet(row));
  }
}

void numfmt_seeds(const fs::path& dir) {
  // Ordinary codes come first, then edge cases: empty, unterminated brackets and quotes, a
  // trailing backslash, runs of 200 to 300 characters, huge exponents and conditions, stray bytes
  // and an embedded NUL held by an explicit length.
  const std::vector<std::string> codes = {
      "General",
      "0",
      "0.00",
      "#,##0",
      "#,##0.00;[Red]-#,##0.00",
      "0%",
      "0.00E+00",
      "##0.0E+0",
      "# ?/?",
      "# ?\?/?\?",
      "?/16",
      "m/d/yyyy",
      "m/d/yyyy h:mm",
      "dddd, mmmm d, yyyy",
      "mmmmm yy",
      "h:mm:ss AM/PM",
      "A/P h",
      "[h]:mm:ss.000",
      "[mm]:ss",
      "[ss].00",
      "yyyy-mm-dd\"T\"hh:mm:ss",
      "\"text\" @ \"more\"",
      "@",
      "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)",
      "[$€-407] #,##0.00",
      "[$-409]mmmm d, yyyy",
      "[$USD] 0.00",
      "[>100][Red]0;[<=-100][Blue]-0;0.00",
      "[Color12]0",
      "#,##0,,\" M\"",
      "0,",
      "*-0",
      "\\a\\b\\c 0",
      "0;-0;;@",
      ";;;",
      "",
      "[",
      "[h",
      "\"unterminated",
      "0\\",
      "0.0.0",
      "#,##0,,,,,,,,,,,,,,,,,,,,,,,,",
      std::string(300, '0'),
      "0." + std::string(300, '0'),
      std::string(200, '?') + "/" + std::string(200, '?'),
      "E+",
      "0E+",
      "0E+" + std::string(50, '0'),
      "[>=1E+300]0;[<-1E+300]0",
      "[<>0]0",
      "[=]0",
      "mmmmmmmmmmmmmmmmmmmmmmmm",
      "ss.0000000000",
      "[hhhhhhhhhhhhhh]",
      "yyyyyyyyyyyyyyyy",
      "0;0;0;0;0;0",
      "\xFF\xFE\xC3",
      std::string("0\0.0", 4),
      "B1yyyy",
      "[DBNum1]0",
      "[$-F800]dddd, mmmm dd, yyyy",
      "0_)",
      "#?",
      "0/0",
      "# #/#",
      "00.00%%%%",
  };
  int i = 0;
  for (const std::string& code : codes) {
    char name[32];
    // The index is zero-padded to three digits, so the first code goes to code-000.txt and names
    // sort in list order up to code-999.txt.
    std::snprintf(name, sizeof name, "code-%03d.txt", i++);
    put(dir, name, code);
  }
}

// The binary counterpart of small_book, adding a number formula, 1e300, a hidden row and column,
// row and column formats, a comment, the 1904 date system and the second tab as the active one.
std::string small_xlsb() {
  XlsbBuilder b;
  auto& s = b.add_sheet("Sheet1");
  s.text(1, 1, "a,b").number(1, 2, 1.5, "0.00").number(2, 1, 43890, 14).boolean(2, 2, true).number(2, 3, 1e300);
  s.error(3, 1, "#N/A").formula_text(3, 2, "A1", "a,b").formula_number(3, 3, "1", -2.25).styled_empty(4, 4, "@");
  s.merge("A5:B6").hide_row(7).hide_column(6).column_format(8, 9, "0.0").row_format(8, "0.0").comment(2, 2, "c");
  s.inline_text(9, 1, "x\ny");
  b.add_sheet("Two", Visibility::Hidden).number(1, 1, 7);
  b.add_chart_sheet("Chart");
  b.set_active_tab(1);
  b.set_date1904(true);
  return b.to_string();
}

void xlsb_seeds(const fs::path& dir, const fs::path& zip_dir) {
  const std::string book = small_xlsb();
  // The whole package is also a zip seed, and the parts below are read back out of it.
  put(zip_dir, "book.xlsb", book);
  auto ar = sheets::zip::Archive::open_memory(book);
  // find's result is dereferenced without a check, so every name passed to part must exist in the
  // package built above.
  auto part = [&](const char* name) { return ar->read(*ar->find(name), 1 << 20); };
  const std::string sheet = part("xl/worksheets/sheet1.bin");
  put(dir, "sheet.bin", '\0' + sheet);
  put(dir, "workbook.bin", '\1' + part("xl/workbook.bin"));
  put(dir, "styles.bin", '\2' + part("xl/styles.bin"));
  put(dir, "shared-strings.bin", '\3' + part("xl/sharedStrings.bin"));
  put(dir, "comments.bin", '\4' + part("xl/comments1.bin"));
  // Only the first half of the sheet part, so its records stop partway.
  put(dir, "sheet-truncated.bin", '\0' + sheet.substr(0, sheet.size() / 2));
  std::string row;
  // The payload is 3 written by xlsb_u32 and then 13 zero bytes, 17 bytes in all. The next record
  // of the same type has 17 zero bytes, so its leading field 0 comes after 3.
  xlsb_u32(row, 3);
  row += std::string(13, '\0');
  put(dir, "sheet-rows-descending.bin",
      '\0' + xlsb_record(145) + xlsb_record(0, row) + xlsb_record(0, std::string(17, '\0')));
  std::string cell(8, '\0');
  // cell becomes eight zero bytes followed by 0x7FFFFFFF: a 12-byte payload whose last field is
  // far larger than the payload itself.
  xlsb_u32(cell, 0x7FFFFFFF);
  put(dir, "sheet-string-past-record.bin",
      '\0' + xlsb_record(145) + xlsb_record(0, std::string(17, '\0')) + xlsb_record(6, cell));
  put(dir, "sheet-bad-size.bin", std::string("\0\x91\x01\x00\x02\xFF\xFF\xFF\xFF\x7F", 10));
}

}  // namespace

// Builds one compound file with a 9000-byte stream, a short stream, an empty stream and a name
// holding a slash. When layout is given, finish fills in where entries, sectors and tables landed,
// which cfb_seeds uses to aim its damage.
std::string cfb_sample(CfbOptions o, CfbLayout* layout = nullptr) {
  CfbWriter w(o);
  std::string big(9000, '\0');
  // i * 7 + i / 13 makes the bytes vary along the stream, so data read from a wrong sector differs
  // from the right data.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 13);
  w.add("Workbook", big).add("Small", "a small stream in the mini stream").add("\x05SummaryInformation", "");
  w.add("\x06" "DataSpaces/Version", std::string(76, 'v'));
  return w.finish(layout);
}

void cfb_seeds(const fs::path& dir) {
  put(dir, "v3.cfb", cfb_sample({3, false}));
  put(dir, "v3-fragmented.cfb", cfb_sample({3, true}));
  put(dir, "v4.cfb", cfb_sample({4, false}));
  CfbLayout l;
  // Every damaged variant starts from this unfragmented version 3 file and its layout. variant
  // copies it, so each seed carries a single change.
  const std::string base = cfb_sample({3, false}, &l);
  const std::uint32_t wb = l.ids.at("Workbook"), small = l.ids.at("Small");
  // wb_start is the first sector of Workbook, read from that stream's directory entry.
  const std::uint32_t wb_start = get32(base, l.entry_offset(wb) + cfb_field::kEntryStart);
  auto variant = [&](const std::string& name, const std::function<void(std::string&)>& f) {
    std::string b = base;
    f(b);
    put(dir, name, b);
  };
  // The FAT entry of sector wb_start + 4 is set to wb_start, so a chain that reaches that sector
  // jumps back to its start.
  variant("chain-cycle.cfb", [&](std::string& b) { put32(b, l.fat_entry_offset(wb_start + 4), wb_start); });
  // 0x00FFFFF0 names a sector far beyond the end of the file.
  variant("chain-past-end.cfb", [&](std::string& b) { put32(b, l.fat_entry_offset(wb_start + 1), 0x00FFFFF0); });
  variant("mini-cycle.cfb", [&](std::string& b) {
    const std::uint32_t s = get32(b, l.entry_offset(small) + cfb_field::kEntryStart);
    // MiniFAT entries are 4 bytes each, so 4 * s addresses the entry for Small's first mini
    // sector, which is made to point to itself.
    put32(b, l.sector_offset(l.minifat_sectors[0]) + 4 * s, s);
  });
  variant("directory-loop.cfb", [&](std::string& b) {
    // Small's right sibling becomes the child of entry 0, the root, so walking the tree returns to
    // entries already visited.
    put32(b, l.entry_offset(small) + cfb_field::kEntryRight, get32(b, l.entry_offset(0) + cfb_field::kEntryChild));
  });
  // The FAT entry of the first directory sector points to the sector itself.
  variant("directory-cycle.cfb", [&](std::string& b) { put32(b, l.fat_entry_offset(l.dir_sectors[0]), l.dir_sectors[0]); });
  variant("size-past-end.cfb", [&](std::string& b) { put32(b, l.entry_offset(wb) + cfb_field::kEntrySize, 0xFFFFFFF0); });
  // The header claims 0xFFFFFFFF FAT sectors.
  variant("fat-whole-disk.cfb", [&](std::string& b) { put32(b, cfb_field::kFatSectorCount, 0xFFFFFFFF); });
  variant("difat-self.cfb", [&](std::string& b) {
    // 200 FAT sectors are more than the 109 the header lists, so the DIFAT chain is needed. It
    // starts at wb_start, and the last four bytes of that 512-byte sector, its next link, point
    // back to wb_start.
    put32(b, cfb_field::kFatSectorCount, 200);
    put32(b, cfb_field::kFirstDifatSector, wb_start);
    put32(b, l.sector_offset(wb_start) + 508, wb_start);
  });
  // Cutting the file in half removes its later sectors.
  variant("truncated.cfb", [&](std::string& b) { b.resize(b.size() / 2); });
  // Encrypted packages (a few hash iterations only, so that a run stays quick).
  const std::string book = small_book();
  put(dir, "encrypted-agile.cfb", encrypt_agile(book, "VelvetSweatshop", "SHA512", 256, 10));
  put(dir, "encrypted-agile-sha1.cfb", encrypt_agile(book, "VelvetSweatshop", "SHA1", 128, 10));
  put(dir, "encrypted-standard.cfb", encrypt_standard(book, "VelvetSweatshop"));
  // Encrypted under a password other than the one the other three seeds use.
  put(dir, "encrypted-other-password.cfb", encrypt_agile(book, "secret", "SHA512", 256, 10));
}

void xls_seeds(const fs::path& dir) {
  using V = XlsWriter::Version;
  // fill writes a broad set of cell, row, column, merge and note records into one sheet, all
  // sharing one money XF. Rows and columns are 0-based.
  auto fill = [](XlsWriter& w, XlsWriter::Sheet& s) {
    const uint16_t money = w.add_xf(w.add_format("#,##0.00;[Red]-0.00"));
    s.number(0, 0, 1.5, money).rk(0, 1, 42).mulrk(1, 0, {1, 2.5, 3}).text(2, 0, "a,b").label(2, 1, "l\ny");
    s.boolean(3, 0, true).error(3, 1, 0x2A).blank(4, 4, money).mulblank(5, 0, 3, money);
    s.formula_number(6, 0, 2).formula_text(6, 1, "str").formula_bool(6, 2, false).formula_error(6, 3, 7);
    s.formula_empty(6, 4).row_format(7, money, true).column_info(2, 3, money, true).merge(0, 0, 1, 1).note(8, 8);
  };
  {
    XlsWriter w;
    // The active sheet is set before any sheet exists; index 1 becomes Two.
    w.set_active_sheet(1);
    fill(w, w.add_sheet("One"));
    auto& two = w.add_sheet("Two", 1);
    // Each text is 40 copies of one letter, cycling by r % 26, so row 0 and row 26 both hold forty
    // a's. 300 of them make the string table long.
    for (uint16_t r = 0; r < 300; ++r) two.text(r, 0, std::string(40, static_cast<char>('a' + r % 26)));
    w.add_sheet("Chart", 0, 2);
    put(dir, "biff8.bin", w.stream());
    std::string s = w.stream();
    // The cut copy keeps the first two thirds of the stream.
    put(dir, "biff8-cut.bin", s.substr(0, s.size() * 2 / 3));
  }
  {
    XlsWriter w(V::Biff5);
    w.set_codepage(1251);
    fill(w, w.add_sheet("\xCB\xE8\xF1\xF2"));
    put(dir, "biff5-cp1251.bin", w.stream());
  }
  // Each older version gets a minimal sheet, and the file name comes from the version, for example
  // biff3.bin.
  for (V v : {V::Biff4, V::Biff3, V::Biff2}) {
    XlsWriter w(v);
    auto& s = w.add_sheet("x");
    s.number(0, 0, 1.5, w.add_xf(w.add_format("0.0"))).label(0, 1, "t").boolean(1, 0, true).formula_text(1, 1, "f");
    put(dir, std::string("biff") + (v == V::Biff4 ? "4" : v == V::Biff3 ? "3" : "2") + ".bin", w.stream());
  }
  {
    // A BIFF4 workspace of two sheets with their own formats and XFs.
    XlsWriter w(V::Biff4);
    const uint16_t xf = w.add_xf(w.add_format("0.00"));
    w.add_sheet("one").number(0, 0, 1.5, xf).label(0, 1, "t");
    w.add_sheet("two").number(1, 1, 2, xf).row_format(3, xf);
    w.set_active_sheet(1);
    put(dir, "biff4w.bin", w.stream());
  }
  {
    // BIFF2 with more XFs than the cell attributes hold (IXFE) and formatted rows.
    XlsWriter w(V::Biff2);
    uint16_t xf = 0;
    // xf ends up as the index of the 66th XF added, while the second number uses index 3 directly.
    for (int i = 0; i < 66; ++i) xf = w.add_xf(w.add_format("0.0"));
    w.add_sheet("x").number(0, 0, 1.5, xf).number(0, 1, 2, 3).row_format(2, xf).row_format(4, 5, false, true);
    put(dir, "biff2-ixfe.bin", w.stream());
  }
  {
    XlsWriter w;
    w.raw_global(0x002F, std::string("\0\0\x01\0", 4));
    w.add_sheet("S").number(0, 0, 1);
    put(dir, "filepass.bin", w.stream());
  }
}

void ods_seeds(const fs::path& dir) {
  // All three ODS builders share these options: flat documents, Two as the active table, and a
  // null date of 1904-01-01.
  OdsOptions o;
  o.flat = true;
  o.active_table = "Two";
  o.null_date = "1904-01-01";
  {
    OdsBuilder b(o);
    // ce1 and ce2 are cell styles over the data styles N1 and N2. N1 puts a minus text before the
    // number, but its map sends values of 0 and up to N1P0, which has none, so only negatives get
    // the minus.
    b.automatic_styles(ods::cell_style("ce1", "N1") + ods::cell_style("ce2", "N2") +
                       "<number:number-style style:name=\"N1P0\"><number:number number:decimal-places=\"2\" "
                       "number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>"
                       "<number:number-style style:name=\"N1\"><number:text>-</number:text><number:number "
                       "number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
                       "<style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"N1P0\"/></number:number-style>"
                       "<number:date-style style:name=\"N2\"><number:year number:style=\"long\"/><number:text>-</number:text>"
                       "<number:month/><number:text>-</number:text><number:day/></number:date-style>");
    // The third row is repeated 3 times and the last one 1048000 times with 1024 empty cells, so
    // large repeat counts come from a small file.
    b.add_table("One")
        .columns("<table:table-column table:default-cell-style-name=\"ce1\" table:number-columns-repeated=\"2\"/>")
        .row(ods::number(-1234.5) + ods::text("a, \"b\"\nc") + ods::date("2020-02-29", "ce2") + ods::time("PT25H"))
        .row(ods::spanned(ods::boolean(true), 2, 2) + ods::covered() + ods::error("#N/A") + ods::noted("x", "note"))
        .row(ods::covered(2) + ods::empty(3, "ce1"), 3)
        .row(ods::empty(1024), 1048000);
    b.add_table("Two", true).row(ods::text_xml("<text:p>a<text:s text:c=\"2\"/>b<text:tab/><text:span>c</text:span></text:p><text:p/>"));
    put(dir, "ordinary.fods", b.to_string());
    // The same as a package, for the zip harness (which opens it as a workbook).
    b.options().flat = false;
    put(dir.parent_path() / "zip", "book.ods", b.to_string());
  }
  {
    OdsBuilder b(o);
    // 16384 repeated cells in each of 1048576 repeated rows declare 17,179,869,184 cells in a file
    // of a few hundred bytes.
    b.add_table("S").row(ods::text("x", "", 16384), 1048576);
    put(dir, "repeat-bomb.fods", b.to_string());
  }
  {
    OdsBuilder b(o);
    std::string deep;
    // 300 text:span tags open and are never closed before </text:p>, so the markup is mismatched
    // as well as deep.
    for (int i = 0; i < 300; ++i) deep += "<text:span>";
    // A table nested inside shapes, then a cell whose column repeat exceeds 32 bits, with a column
    // span of 0, a row span of 4294967296 and a date value that does not parse.
    b.add_table("S")
        .raw("<table:shapes><table:table><table:table-row/></table:table></table:shapes>")
        .row(ods::text_xml("<text:p>" + deep + "deep</text:p>") +
             "<table:table-cell table:number-columns-repeated=\"99999999999\" table:number-columns-spanned=\"0\" "
             "table:number-rows-spanned=\"4294967296\" office:value-type=\"date\" office:date-value=\"99999-99\"/>");
    put(dir, "deep-and-absurd.fods", b.to_string());
  }
  // Stops inside the paragraph of an open cell, with no closing tags.
  put(dir, "unclosed.xml",
      "<office:document-content><office:body><office:spreadsheet><table:table table:name=\"S\"><table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>1");
  // b expands to 40 characters and is used in a style block, a table name and a cell, next to a
  // supplementary-plane character reference and a lone surrogate.
  put(dir, "entities.xml",
      "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><office:document-content>"
      "<office:automatic-styles>&b;</office:automatic-styles><office:body><office:spreadsheet><table:table "
      "table:name=\"&b;\"><table:table-row><table:table-cell><text:p>&b;&#x1F600;&#xD800;</text:p></table:table-cell>"
      "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>");
}

int main(int argc, char** argv) {
  try {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(TABRIX_SOURCE_DIR) / "fuzz" / "corpus";
    // The zip folder is shared: zip_seeds, ods_seeds and xlsb_seeds all write there. Their file
    // names differ, so no seed overwrites another.
    zip_seeds(dir / "zip");
    sheet_xml_seeds(dir / "sheet_xml");
    numfmt_seeds(dir / "numfmt");
    cfb_seeds(dir / "cfb");
    xls_seeds(dir / "xls");
    ods_seeds(dir / "ods");
    xlsb_seeds(dir / "xlsb", dir / "zip");
    std::printf("fuzz seeds written to %s\n", dir.string().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_corpus: %s\n", e.what());
    return 1;
  }
}

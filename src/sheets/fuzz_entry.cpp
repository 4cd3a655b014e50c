/*
 * Drives the engine's readers over arbitrary bytes for fuzz harnesses. XML scanners get the input
 * through feed_in_pieces and record readers through PieceInput, both kPiece bytes at a time, so
 * element and record boundaries fall across reads. Sheets go through a CsvBuilder capped at
 * kFuzzCsvBytes whose text is written to a string and dropped. Error is caught per entry, per
 * sheet or per table, so one failure does not stop the rest; other exceptions leave the function.
 */
#include "sheets/fuzz_entry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sheets/crypto/password.h"
#include "sheets/csv_writer.h"
#include "sheets/engine.h"
#include "sheets/ods/content.h"
#include "sheets/ods/styles.h"
#include "sheets/xml/sax.h"
#include "sheets/xls/book.h"
#include "sheets/xlsb/package.h"
#include "sheets/xlsb/sheet_reader.h"
#include "sheets/xlsx/package.h"
#include "sheets/xlsx/sheet_reader.h"
#include "sheets/xml/scan.h"
#include "sheets/zip/zip.h"

namespace sheets::fuzz {
namespace {

// Most bytes read from one entry while fuzzing (the limits of the reader apply too).
constexpr std::size_t kFuzzEntryBudget = 16u << 20;
// Largest CSV text built in memory while fuzzing: a small sheet may span a range
// whose text takes gigabytes (the writer's own limit is for files on disk).
constexpr std::uint64_t kFuzzCsvBytes = 64u << 20;
// Piece size for feeding the scanner, so that elements split across pieces.
constexpr std::size_t kPiece = 61;

// Writes the sheet's CSV text into memory, where it is dropped.
void finish_in_memory(CsvBuilder& builder) {
  std::string out;
  StringOutput o(out);
  builder.finish(o);
}

// Feeds bytes to a scanner in pieces of kPiece, as a stream arrives.
template <class Scanner>
void feed_in_pieces(Scanner& scanner, const std::uint8_t* data, std::size_t size) {
  // buf holds the bytes the scanner has not used yet; feed returns how many it used, and the rest
  // is fed again in front of the next piece. With size 150 the pieces are 61, 61 and 28, then a
  // last call with whatever is left and final set true; kStop ends at once without that last call.
  std::string buf;
  std::size_t pos = 0;
  const char* p = reinterpret_cast<const char*>(data);
  while (pos < size) {
    std::size_t n = std::min(kPiece, size - pos);
    buf.append(p + pos, n);
    pos += n;
    std::size_t used = scanner.feed(buf.data(), buf.size(), false);
    if (used == xml::kStop) return;
    buf.erase(0, used);
  }
  scanner.feed(buf.data(), buf.size(), true);
}

// Hands out the bytes a few at a time, so that records split across reads.
class PieceInput : public xlsb::ByteInput {
 public:
  PieceInput(const char* p, std::size_t n) : p_(p), n_(n) {}
  std::size_t read(char* buf, std::size_t n) override {
    // At most kPiece bytes and never past the end; at the end it returns 0.
    n = std::min({n, kPiece, n_ - pos_});
    std::memcpy(buf, p_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const char* p_;
  std::size_t n_, pos_ = 0;
};

// Small tables to render against.
void fuzz_tables(SharedStrings& sst, Styles& styles) {
  // Two strings, one holding a comma so the CSV text needs quoting, and five cell styles whose
  // last uses custom format 164, which has four sections including a text section.
  sst.add("zero");
  sst.add("one, with a comma");
  styles.xf_numfmt = {0, 14, 10, 49, 164};
  styles.custom[164] = "#,##0.00;[Red]-0.0;\"zero\";@\"!\"";
}

}  // namespace

void zip_input(const std::uint8_t* data, std::size_t size) {
  try {
    auto ar = zip::Archive::open_memory(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<char> buf(1 << 16);
    for (const zip::Entry& e : ar->entries()) {
      try {
        auto in = ar->stream(e);
        std::size_t total = 0;
        // Each entry stops after kFuzzEntryBudget bytes even if the stream goes on.
        while (total < kFuzzEntryBudget) {
          std::size_t n = in->read(buf.data(), buf.size());
          if (n == 0) break;
          total += n;
        }
      } catch (const Error&) {
      }
    }
  } catch (const Error&) {
    // Bytes that are not a zip archive at all are not tried as a workbook.
    return;
  }
  // The same bytes as a workbook: package structure, styles, strings and sheets.
  try {
    auto wb = Workbook::open_memory(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xlsx");
    // At most the first 8 sheets, each into its own string.
    for (int i = 0; i < static_cast<int>(wb->sheets().size()) && i < 8; ++i) {
      std::string out;
      try {
        wb->write_csv(i, out);
      } catch (const Error&) {
      }
    }
  } catch (const Error&) {
  }
}

void xls_input(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  try {
    // The factory makes a new memory stream over the shared bytes on each call, so every reader
    // that asks gets a stream from the start.
    auto book = xls::open_stream([bytes] { return xls::memory_stream(bytes); }, "fuzz",
                                 crypto::passwords_to_try(std::nullopt));
    for (int i = 0; i < static_cast<int>(book->sheets().size()) && i < 8; ++i) {
      // read_sheet must not be given a chart sheet.
      if (book->sheets()[static_cast<std::size_t>(i)].chart) continue;
      try {
        StyleFormats formats(book->styles());
        CsvBuilder builder(book->shared_strings(), formats, book->date1904(), kFuzzCsvBytes);
        book->read_sheet(i, builder);
        finish_in_memory(builder);
      } catch (const Error&) {
      }
    }
  } catch (const Error&) {
  }
}

void sheet_xml_input(const std::uint8_t* data, std::size_t size) {
  SharedStrings sst;
  Styles styles;
  fuzz_tables(sst, styles);
  StyleFormats formats(styles);
  try {
    // The parity of the input size chooses the date system, so both are reached.
    CsvBuilder builder(sst, formats, size % 2 == 1, kFuzzCsvBytes);
    xlsx::SheetScanner scanner(builder, size % 2 == 1);
    feed_in_pieces(scanner, data, size);
    finish_in_memory(builder);
  } catch (const Error&) {
  }
}

void ods_input(const std::uint8_t* data, std::size_t size) {
  ods::StyleCollector styles;
  std::size_t tables = 0;
  bool date1904 = false;
  try {
    // The listing pass finds the tables and the null date and hands style fragments to the
    // collector; a damaged fragment is skipped so later fragments still parse.
    ods::ContentScanner lister([&](std::string_view fragment) {
      try {
        xml::parse(fragment, "fragment", styles);
      } catch (const Error&) {
      }
    });
    feed_in_pieces(lister, data, size);
    tables = lister.tables().size();
    // A null date beginning with "1904" selects the 1904 date system.
    date1904 = lister.null_date().rfind("1904", 0) == 0;
  } catch (const Error&) {
  }
  Styles model;
  styles.build(model);
  StyleFormats formats(model);
  SharedStrings sst;
  // Each of at most 4 tables rescans the whole input with a reader for that table only.
  for (std::size_t i = 0; i < tables && i < 4; ++i) {
    try {
      CsvBuilder builder(sst, formats, date1904, kFuzzCsvBytes);
      ods::ContentScanner reader(static_cast<int>(i), builder, styles, date1904);
      feed_in_pieces(reader, data, size);
      finish_in_memory(builder);
    } catch (const Error&) {
    }
  }
}

void xlsb_records_input(const std::uint8_t* data, std::size_t size) {
  // The first byte only selects the part; the reader sees the bytes after it.
  if (size == 0) return;
  PieceInput in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string part = "fuzz.bin";
  try {
    switch (data[0] % 5) {
      case 0: {
        SharedStrings sst;
        Styles styles;
        fuzz_tables(sst, styles);
        StyleFormats formats(styles);
        // Bit 0x80 of the selector byte chooses the date system for the sheet case.
        CsvBuilder builder(sst, formats, data[0] & 0x80, kFuzzCsvBytes);
        xlsb::read_sheet_records(in, part, size, builder);
        finish_in_memory(builder);
        break;
      }
      case 1: {
        xlsb::WorkbookInfo info;
        xlsb::read_workbook_records(in, part, info);
        break;
      }
      case 2: {
        Styles styles;
        xlsb::read_styles_records(in, part, styles);
        StyleFormats formats(styles);
        // Renders the formats of up to the first 64 cell styles read.
        for (std::uint32_t i = 0; i < styles.xf_numfmt.size() && i < 64; ++i) formats.get(i);
        break;
      }
      case 3: {
        SharedStrings sst;
        xlsb::read_shared_string_records(in, part, size, sst);
        break;
      }
      default:
        xlsb::read_comment_records(in, part, [](std::uint32_t, std::uint32_t) {});
        break;
    }
  } catch (const Error&) {
  }
}

}  // namespace sheets::fuzz

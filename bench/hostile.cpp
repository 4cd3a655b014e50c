// Hostile workbooks against the engine's resource limits: small files that would
// take minutes or gigabytes without them. Each must fail (or convert) quickly with a
// clear message; measure every run from outside, for example
//   /usr/bin/time -v tabrix_hostile convert DIR/huge-string.xlsx OUT
//
//   tabrix_hostile make DIR          writes the workbooks into DIR
//   tabrix_hostile convert FILE OUT  converts every sheet of FILE into the folder OUT
//                                    and prints each sheet's outcome
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sheets/engine.h"
#include "support/xlsx_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// One shared string of 1 GB: "a" with another letter every 4 KB, which compresses
// about 550 to 1 (below the zip reader's ratio limit) into a 2 MB file.
void huge_string(const std::string& path) {
  testkit::XlsxBuilder b;
  b.add_sheet("Data").shared_index(1, 1, 0);
  std::string sst = "<?xml version=\"1.0\"?><sst xmlns=\"" + std::string(kMainNs) + "\" count=\"1\" uniqueCount=\"1\"><si><t>";
  std::string block(4095, 'a');
  for (unsigned i = 0; i < (1u << 18); ++i) {
    sst += block;
    sst += static_cast<char>('b' + i * 7 % 25);
  }
  sst += "</t></si></sst>";
  b.replace_part("xl/sharedStrings.xml", std::move(sst));
  b.save(path);
}

// A million distinct shared strings of 1 KB each.
void million_strings(const std::string& path) {
  testkit::XlsxBuilder b;
  b.add_sheet("Data").shared_index(1, 1, 0).shared_index(2, 1, 999999);
  std::string sst = "<?xml version=\"1.0\"?><sst xmlns=\"" + std::string(kMainNs) +
                    "\" count=\"1000000\" uniqueCount=\"1000000\">";
  const std::string pad(1016, 'x');
  char id[16];
  for (int i = 0; i < 1000000; ++i) {
    std::snprintf(id, sizeof id, "%08d", i);
    sst += "<si><t>";
    sst += id;
    sst += pad;
    sst += "</t></si>";
  }
  sst += "</sst>";
  b.replace_part("xl/sharedStrings.xml", std::move(sst));
  b.save(path);
}

// 300 sheets whose directory entries all point at one deflated 60 MB sheet part.
void shared_entries(const std::string& path) {
  constexpr int kSheets = 300;
  testkit::ZipWriter z(path, {});
  std::string types =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
  z.add("[Content_Types].xml", types);
  z.add("_rels/.rels",
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>");
  std::string wb = "<?xml version=\"1.0\"?><workbook xmlns=\"" + std::string(kMainNs) +
                   "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 1; i <= kSheets; ++i) {
    const std::string n = std::to_string(i);
    wb += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  z.add("xl/workbook.xml", wb + "</sheets></workbook>");
  z.add("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  std::string sheet = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + std::string(kMainNs) + "\"><sheetData>";
  sheet.append(60u << 20, ' ');
  sheet += "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
  const std::string packed = testkit::deflate_raw(sheet, 9);
  const std::uint64_t at = z.offset();
  for (int i = 1; i <= kSheets; ++i) {
    testkit::RawZipEntry raw;
    raw.name = "xl/worksheets/sheet" + std::to_string(i) + ".xml";
    raw.method = 8;
    raw.crc = testkit::crc32_of(sheet);
    raw.compressed_size = packed.size();
    raw.uncompressed_size = sheet.size();
    if (i == 1) {
      raw.data = packed;
    } else {
      raw.local_header_offset = at;
    }
    z.add_raw(raw);
  }
  z.finish();
}

// A style on every column and a styled last row: the used range spans the whole grid.
void styled_grid(const std::string& path) {
  testkit::XlsxBuilder b;
  auto& s = b.add_sheet("Grid");
  const testkit::StyleId st = b.style("0.00");
  s.text(1, 1, "x");
  s.column(1, 16384, "width=\"9\" style=\"" + std::to_string(st) + "\"");
  s.row_attributes(1048576, "s=\"" + std::to_string(st) + "\" customFormat=\"1\"");
  b.save(path);
}

// A hundred thousand styled column ranges, on a sheet without rows and on one whose
// 300,000 rows carry the same style: each row and range must cost one look, not one
// per range.
void column_ranges(const std::string& path) {
  testkit::XlsxBuilder b;
  const std::string style = "style=\"" + std::to_string(b.style("0.00")) + "\"";
  auto& rowless = b.add_sheet("Rowless");
  auto& rows = b.add_sheet("Rows");
  rows.text(1, 1, "x");
  for (int i = 0; i < 100000; ++i) {
    rowless.column(1 + i % 16000, 16384, style);
    rows.column(1 + i % 90, 100, style);
  }
  const std::string row_style = "s=\"" + std::to_string(b.style("0.00")) + "\" customFormat=\"1\"";
  for (std::uint32_t r = 2; r <= 300000; ++r) rows.row_attributes(r, row_style);
  b.save(path);
}

// Merged ranges one column wide and 4,096 rows tall in 4,096 columns, staggered so
// that on every row one range ends and another starts: each row meets 4,096 ranges
// (65,536 rows with a number each, a 268 MB CSV; 8 s when every change re-sorted the
// ranges a row meets, under 1 s now).
void staggered_merges(const std::string& path) {
  testkit::XlsxBuilder b;
  auto& s = b.add_sheet("Merges");
  constexpr std::uint32_t kCols = 4096, kRows = 65536;
  for (std::uint32_t r = 1; r <= kRows; ++r) s.number(r, 1, r);  // a row with a cell meets its ranges
  for (std::uint32_t c = 1; c <= kCols; ++c)
    for (std::uint32_t top = c; top + kCols - 1 <= kRows; top += kCols) {
      const std::string col = testkit::column_name(c);
      s.merge(col + std::to_string(top) + ":" + col + std::to_string(top + kCols - 1));
    }
  b.save(path);
}

// A1 and XFD1048576.
void corners(const std::string& path) {
  testkit::XlsxBuilder b;
  b.add_sheet("Corners").text(1, 1, "first").text(1048576, 16384, "last");
  b.save(path);
}

// Fixed fraction denominators of 10^19 and just below.
void huge_denominators(const std::string& path) {
  testkit::XlsxBuilder b;
  b.add_sheet("Fractions")
      .number(1, 1, 0.5, "# ?/9999999999999999999")
      .number(2, 1, 1.0 / 3, "# ?/10000000000000000000");
  b.save(path);
}

int make(const fs::path& dir) {
  fs::create_directories(dir);
  struct Case {
    const char* file;
    void (*write)(const std::string&);
  } cases[] = {
      {"huge-string.xlsx", huge_string},       {"million-strings.xlsx", million_strings},
      {"shared-entries.xlsx", shared_entries}, {"styled-grid.xlsx", styled_grid},
      {"corners.xlsx", corners},               {"huge-denominators.xlsx", huge_denominators},
      {"column-ranges.xlsx", column_ranges},   {"staggered-merges.xlsx", staggered_merges},
  };
  for (const Case& c : cases) {
    const fs::path p = dir / c.file;
    c.write(p.string());
    std::printf("%s\t%llu bytes\n", p.string().c_str(), static_cast<unsigned long long>(fs::file_size(p)));
  }
  return 0;
}

int convert(const std::string& file, const fs::path& out) {
  fs::create_directories(out);
  const auto t0 = std::chrono::steady_clock::now();
  int failed = 0;
  try {
    auto wb = sheets::Workbook::open(file);
    for (int i = 0; i < static_cast<int>(wb->sheets().size()); ++i) {
      const fs::path target = out / ("Sheet" + std::to_string(i + 1) + ".csv");
      try {
        wb->save_csv(i, target.string());
        std::printf("sheet %d: %llu bytes\n", i + 1, static_cast<unsigned long long>(fs::file_size(target)));
      } catch (const sheets::Error& e) {
        ++failed;
        std::printf("sheet %d: %s\n", i + 1, e.what());
      }
    }
  } catch (const sheets::Error& e) {
    ++failed;
    std::printf("open: %s\n", e.what());
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.2f s\n", s);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc == 3) return make(argv[2]);
  if (cmd == "convert" && argc == 4) return convert(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s make DIR | convert FILE OUTDIR\n", argv[0]);
  return 2;
}

#include "sheets/xlsb/package.h"

#include <algorithm>

#include "sheets/xlsb/sheet_reader.h"

namespace sheets::xlsb {
namespace {

// BrtWbProp flags: f1904.
constexpr std::uint32_t kWbDate1904 = 0x1;
// BrtBookView: itabCur follows xWn, yWn, dxWn, dyWn, iTabRatio and itabFirst.
constexpr std::size_t kBookViewActiveTabAt = 24;
// The smallest BrtSSTItem: a two-byte header, the flags and an empty string.
constexpr std::uint64_t kMinSstItemBytes = 7;
// Where the binary workbook lives when the package names no workbook part.
constexpr const char* kDefaultWorkbookPart = "xl/workbook.bin";

// Reads a part through fn(in, size) after checking its size against limit.
template <class F>
void with_part(const zip::Archive& ar, const std::string& part, std::uint64_t limit, F&& fn) {
  const zip::Entry* e = ar.find(part);
  if (!e) throw Error("the part " + part + " is missing");
  if (e->size > limit) throw Error("the part " + part + " is larger than allowed");
  auto reader = ar.stream(*e);
  EntryInput in(*reader);
  fn(in, e->size);
}

}  // namespace

void read_workbook_records(ByteInput& in, const std::string& part, WorkbookInfo& info) {
  RecordReader reader(in, part);
  Record r;
  bool seen_view = false;
  while (reader.next(r)) {
    if (r.type == rt::BundleSh) {  // BrtBundleSh (MS-XLSB 2.4, record 156): hsState, iTabID, strRelID, strName
      Fields f(r, part);
      WorkbookInfo::Sheet s;
      const std::uint32_t state = f.u32();
      s.visibility = state <= 2 ? static_cast<int>(state) : 0;
      f.u32();
      f.nullable_wide_string(s.rid);
      f.wide_string(s.name);
      if (info.sheets.size() >= kMaxSheets) throw Error("the part " + part + " lists more sheets than allowed");
      info.sheets.push_back(std::move(s));
    } else if (r.type == rt::WbProp) {  // BrtWbProp (MS-XLSB 2.4, record 153): flags with f1904 first
      Fields f(r, part);
      info.date1904 = (f.u32() & kWbDate1904) != 0;
    } else if (r.type == rt::BookView && !seen_view) {  // BrtBookView (MS-XLSB 2.4, record 158): the first window's itabCur
      Fields f(r, part);
      f.skip(kBookViewActiveTabAt);
      const std::uint32_t tab = f.u32();
      info.active = tab <= kMaxSheets ? static_cast<int>(tab) : 0;
      seen_view = true;
    }
  }
}

void read_styles_records(ByteInput& in, const std::string& part, Styles& styles) {
  RecordReader reader(in, part);
  Record r;
  bool in_cell_xfs = false;
  while (reader.next(r)) {
    switch (r.type) {
      case rt::Fmt: {  // BrtFmt (MS-XLSB 2.4, record 44): ifmt, stFmtCode
        Fields f(r, part);
        const int id = f.u16();
        std::string code;
        f.wide_string(code);
        styles.custom[id] = std::move(code);
        break;
      }
      case rt::BeginCellXFs:  // BrtBeginCellXFs (MS-XLSB 2.4, record 617): the cell formats follow
        in_cell_xfs = true;
        break;
      case rt::EndCellXFs:  // BrtEndCellXFs (MS-XLSB 2.4, record 618)
        in_cell_xfs = false;
        break;
      case rt::XF: {  // BrtXF (MS-XLSB 2.4, record 47): ixfeParent, iFmt, ...; only cell formats count
        if (!in_cell_xfs) break;
        Fields f(r, part);
        f.u16();
        const int fmt = f.u16();
        if (styles.xf_numfmt.size() >= kMaxStyles) throw Error("the part " + part + " holds too many cell formats");
        styles.xf_numfmt.push_back(fmt);
        break;
      }
      default:
        break;
    }
  }
}

void read_shared_string_records(ByteInput& in, const std::string& part, std::uint64_t size, SharedStrings& sst) {
  // Text takes at most half as much room again in UTF-8 as in UTF-16, so the
  // part's size and a half bound it; untouched reserved memory costs nothing, and
  // the table need not grow and move while it is read.
  sst.reserve_text(static_cast<std::size_t>(std::min<std::uint64_t>(size + size / 2, kMaxSharedStringBytes)));
  with_prefetch(in, size, [&](ByteInput& input) {
    RecordReader reader(input, part, size);
    Record r;
    std::string text;
    std::uint64_t total = 0;
    while (reader.next(r)) {
      if (r.type == rt::BeginSst) {  // BrtBeginSst (MS-XLSB 2.4, record 159): cstTotal, cstUnique
        Fields f(r, part);
        f.u32();
        const std::uint64_t unique = f.u32();
        // Trust the declared count only as far as the part can hold that many items.
        sst.reserve(static_cast<std::size_t>(std::min({unique, kMaxSharedStrings, size / kMinSstItemBytes})));
      } else if (r.type == rt::SSTItem) {  // BrtSSTItem (MS-XLSB 2.4, record 19): a RichStr
        Fields f(r, part);
        text.clear();
        f.rich_string(text);
        if (sst.size() >= kMaxSharedStrings) throw Error("the part " + part + " holds too many shared strings");
        total += text.size();
        if (total > kMaxSharedStringBytes) throw Error("the part " + part + " holds more shared text than allowed");
        sst.add(text);
      }
    }
  });
}

void read_comment_records(ByteInput& in, const std::string& part,
                          const std::function<void(std::uint32_t, std::uint32_t)>& f) {
  RecordReader reader(in, part);
  Record r;
  while (reader.next(r)) {
    if (r.type != rt::BeginComment) continue;
    // BrtBeginComment (MS-XLSB 2.4, record 635): iauthor, then the cells as UncheckedRfX
    Fields fields(r, part);
    fields.u32();
    const std::uint32_t row = fields.u32();
    fields.u32();
    const std::uint32_t col = fields.u32();
    if (row < kMaxRows && col < kMaxColumns) f(row, col);
  }
}

Package::Package(std::unique_ptr<zip::Archive> archive) : PackageBase(std::move(archive)) {
  std::string workbook = xlsx::workbook_part(*archive_);
  if (workbook.empty()) workbook = kDefaultWorkbookPart;
  WorkbookInfo info;
  with_part(*archive_, workbook, xlsx::kMaxSmallPartSize,
            [&](ByteInput& in, std::uint64_t) { read_workbook_records(in, workbook, info); });
  const xlsx::WorkbookLinks links = xlsx::read_workbook_links(*archive_, workbook);
  take_workbook(info, links, workbook);
  if (!links.styles.empty() && archive_->find(links.styles))
    with_part(*archive_, links.styles, xlsx::kMaxSmallPartSize,
              [&](ByteInput& in, std::uint64_t) { read_styles_records(in, links.styles, styles_); });
  if (!links.shared_strings.empty() && archive_->find(links.shared_strings))
    with_part(*archive_, links.shared_strings, zip::kMaxEntrySize, [&](ByteInput& in, std::uint64_t size) {
      read_shared_string_records(in, links.shared_strings, size, sst_);
    });
}

void Package::read_sheet(int index, RowSink& sink) const {
  const SheetInfo& info = sheets_.at(static_cast<std::size_t>(index));
  const std::string& part = parts_[static_cast<std::size_t>(index)].part;
  if (part.empty() || !archive_->find(part)) throw Error("the part of the sheet \"" + info.name + "\" is missing");
  with_part(*archive_, part, zip::kMaxEntrySize,
            [&](ByteInput& in, std::uint64_t size) { read_sheet_records(in, part, size, sink); });
  auto note = [&](std::uint32_t row, std::uint32_t col) { sink.note(row, col); };
  for (const std::string& comments : xlsx::related_parts(*archive_, part, "/comments"))
    if (archive_->find(comments))
      with_part(*archive_, comments, xlsx::kMaxSmallPartSize,
                [&](ByteInput& in, std::uint64_t) { read_comment_records(in, comments, note); });
}

bool is_binary_package(const zip::Archive& archive) {
  const std::string part = xlsx::workbook_part(archive);
  if (part.empty()) return archive.find(kDefaultWorkbookPart) != nullptr;
  return xlsx::ends_with(part, ".bin");
}

}  // namespace sheets::xlsb

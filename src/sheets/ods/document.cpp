/*
 * Opens an ODF spreadsheet either as a zip package or as a flat XML document held in a file or in
 * memory, and reads its tables. Each open path sets the source and then runs load. load makes one
 * listing pass of ContentScanner over the content and sends style and settings fragments to
 * collector_. The open path then builds styles_ and calls load_done for sheet visibility and the
 * active table. pump_content is the one source of content bytes for both the listing pass and
 * read_sheet's streaming pass, so each sheet read scans the content again from its start.
 */
#include "sheets/ods/document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/error.h"
#include "platform/file.h"
#include "sheets/crypto/password.h"
#include "sheets/ods/content.h"
#include "sheets/xml/sax.h"

namespace sheets::ods {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Lets unique_ptr close the stream when reading the flat file ends or throws.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// An absent part is not an error; a part whose listed size exceeds kMaxStylesBytes is refused
// before any of it is read.
void parse_part(const zip::Archive& ar, const std::string& name, StyleCollector& into) {
  const zip::Entry* e = ar.find(name);
  if (!e) return;
  if (e->size > kMaxStylesBytes) throw Error("the part " + name + " is larger than allowed");
  auto in = ar.stream(*e);
  xml::parse(*in, name, into);
}

}  // namespace

bool is_package(const zip::Archive& archive, std::string* other_odf) {
  const zip::Entry* m = archive.find("mimetype");
  // The mimetype entry must exist and be at most 256 bytes; its text is compared after trailing
  // whitespace is trimmed.
  if (!m || m->size > 256) return false;
  std::string type = archive.read(*m, 256);
  while (!type.empty() && xml::is_space(type.back())) type.pop_back();
  if (type == kMimeType || type == std::string(kMimeType) + "-template") return true;
  // Another OpenDocument type is reported through other_odf when it is given, but the result is
  // still false.
  if (other_odf && starts_with(type, "application/vnd.oasis.opendocument.")) *other_odf = type;
  return false;
}

bool is_flat(std::string_view head) {
  std::string_view s = head;
  // A UTF-8 byte order mark is skipped before looking for markup.
  if (starts_with(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
  // Past the declaration, comments and blanks to the root element.
  while (true) {
    while (!s.empty() && xml::is_space(s.front())) s.remove_prefix(1);
    if (starts_with(s, "<?") || starts_with(s, "<!--")) {
      const std::string_view close = starts_with(s, "<?") ? "?>" : "-->";
      std::size_t end = s.find(close);
      // An unterminated declaration or comment inside head leaves the root out of sight, so the
      // answer is false.
      if (end == std::string_view::npos) return false;
      s.remove_prefix(end + close.size());
      continue;
    }
    break;
  }
  if (!starts_with(s, "<")) return false;
  std::size_t name_end = 1;
  while (name_end < s.size() && !xml::name_end(s[name_end])) ++name_end;
  if (xml::local_name(s.substr(1, name_end - 1)) != "document") return false;
  std::size_t tag_end = s.find('>');
  std::string_view tag = s.substr(0, tag_end);
  std::size_t at = tag.find("mimetype=");
  // at + 9 is the quote after mimetype=, so the value starts at at + 10. It matches when the type
  // is followed by the same quote or by '-' (the template type), or when head ends right after the
  // type.
  if (at == std::string_view::npos || at + 10 > tag.size()) return false;
  std::string_view v = tag.substr(at + 10);
  return starts_with(v, kMimeType) && (v.size() == kMimeType.size() || v[kMimeType.size()] == tag[at + 9] ||
                                       v[kMimeType.size()] == '-');
}

std::unique_ptr<Document> Document::open_package(std::unique_ptr<zip::Archive> archive) {
  std::unique_ptr<Document> d(new Document());
  d->archive_ = std::move(archive);
  // A document saved with a password lists the encryption of its parts in the
  // manifest; no password is known for it here.
  if (const zip::Entry* m = d->archive_->find("META-INF/manifest.xml"); m && m->size <= kMaxManifestBytes) {
    // Any occurrence of encryption-data in the manifest text is taken as a password-protected
    // document.
    if (d->archive_->read(*m, kMaxManifestBytes).find("encryption-data") != std::string::npos)
      throw crypto::PasswordError("the document is encrypted with a password");
  }
  if (!d->archive_->find("content.xml")) throw Error("the document has no content part (content.xml)");
  // styles.xml is parsed before the content and settings.xml after it, so build runs only once the
  // collector has seen all three sources.
  parse_part(*d->archive_, "styles.xml", d->collector_);
  d->load();
  parse_part(*d->archive_, "settings.xml", d->collector_);
  d->collector_.build(d->styles_);
  d->load_done();
  return d;
}

std::unique_ptr<Document> Document::open_flat_file(const std::string& path) {
  std::unique_ptr<Document> d(new Document());
  d->flat_ = true;
  d->flat_path_ = path;
  d->load();
  d->collector_.build(d->styles_);
  d->load_done();
  return d;
}

std::unique_ptr<Document> Document::open_flat_memory(std::string data) {
  std::unique_ptr<Document> d(new Document());
  d->flat_ = true;
  d->in_memory_ = true;
  d->flat_data_ = std::move(data);
  d->load();
  d->collector_.build(d->styles_);
  d->load_done();
  return d;
}

void Document::pump_content(const xml::FeedFn& feed) const {
  static constexpr const char* kTooLarge = "an element of the document is larger than allowed";
  if (!flat_) {
    const zip::Entry* e = archive_->find("content.xml");
    auto in = archive_->stream(*e);
    // content.xml was confirmed present in open_package; any element larger than kMaxElementBytes
    // fails with kTooLarge.
    xml::pump([&](char* b, std::size_t n) { return in->read(b, n); }, in->size(), feed, kMaxElementBytes, kTooLarge);
    return;
  }
  if (in_memory_) {
    std::size_t pos = 0;
    xml::pump(
        [&](char* b, std::size_t n) {
          // Copies at most what remains of flat_data_, so a return of 0 marks the end of input.
          n = std::min(n, flat_data_.size() - pos);
          std::memcpy(b, flat_data_.data() + pos, n);
          pos += n;
          return n;
        },
        flat_data_.size(), feed, kMaxElementBytes, kTooLarge);
    return;
  }
  std::unique_ptr<std::FILE, FileCloser> f;
  try {
    // A FileError from opening is rethrown as Error, the type the rest of the reader throws.
    const int fd = platform::file::open_for_reading(flat_path_);  // a regular file only
    f.reset(::fdopen(fd, "rb"));
    if (!f) {
      // errno is saved before close can change it, and fd is closed here because no stream has
      // taken ownership of it.
      const int e = errno;
      ::close(fd);
      throw Error(platform::system_error_text(e) + ": " + flat_path_);
    }
  } catch (const platform::FileError& e) {
    throw Error(e.what());
  }
  std::uint64_t size = 0;
  // The size is only passed on to pump; when seeking or ftell fails, it stays 0.
  if (std::fseek(f.get(), 0, SEEK_END) == 0) {
    long s = std::ftell(f.get());
    size = s > 0 ? static_cast<std::uint64_t>(s) : 0;
    std::fseek(f.get(), 0, SEEK_SET);
  }
  xml::pump(
      [&](char* b, std::size_t n) {
        std::size_t got = std::fread(b, 1, n, f.get());
        // Zero bytes without the error flag is end of file; with the flag set, the read fails.
        if (got == 0 && std::ferror(f.get())) throw Error("cannot read the file: " + platform::system_error_text(errno));
        return got;
      },
      size, feed, kMaxElementBytes, kTooLarge);
}

void Document::load() {
  ContentScanner scanner([&](std::string_view fragment) { xml::parse(fragment, flat_ ? "the document" : "content.xml", collector_); });
  pump_content([&](const char* d, std::size_t n, bool final) { return scanner.feed(d, n, final); });
  if (scanner.tables().empty()) throw Error("the document holds no tables (not a spreadsheet)");
  // Only a null date beginning with 1904-01-01 sets date1904_; any other value, or none, leaves it
  // false.
  date1904_ = starts_with(scanner.null_date(), "1904-01-01");
  for (const TableEntry& t : scanner.tables()) {
    SheetInfo info;
    info.name = t.name;
    sheets_.push_back(std::move(info));
    // table_styles_ stays parallel to sheets_, so load_done can match each table's style by index.
    table_styles_.push_back(t.style);
  }
}

void Document::load_done() {
  for (std::size_t i = 0; i < sheets_.size(); ++i)
    if (!table_styles_[i].empty() && collector_.table_hidden(table_styles_[i])) sheets_[i].visibility = 1;
  // The active table defaults to the first one when the settings name no table that exists; the
  // first name that matches wins.
  active_ = 0;
  const std::string& active = collector_.active_table();
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].name == active) {
      active_ = static_cast<int>(i);
      break;
    }
  }
}

void Document::read_sheet(int index, RowSink& sink) const {
  ContentScanner scanner(index, sink, collector_, date1904_);
  pump_content([&](const char* d, std::size_t n, bool final) { return scanner.feed(d, n, final); });
  // The reading pass scans the bytes again; if it never meets the table, the error uses the name
  // from the listing pass.
  if (!scanner.found()) throw Error("the table \"" + sheets_.at(static_cast<std::size_t>(index)).name + "\" is missing");
}

}  // namespace sheets::ods

#include "sheets/engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/counters.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "sheets/cfb/cfb.h"
#include "sheets/crypto/ooxml_crypt.h"
#include "sheets/crypto/password.h"
#include "sheets/csv_writer.h"
#include "sheets/ods/document.h"
#include "sheets/xls/book.h"
#include "sheets/xlsb/package.h"
#include "sheets/xlsx/package.h"
#include "sheets/zip/zip.h"

namespace sheets {
namespace {

constexpr std::size_t kOutputBuffer = 64 << 10;
// How much of a file tells its kind.
constexpr std::size_t kSniffBytes = 512;

std::string not_found(const std::string& path) {
  return "Sorry, we couldn't find " + path + ". Is it possible it was moved, renamed or deleted?";
}

// One stream of a compound file as the BIFF reader reads it.
class CompoundStream : public xls::ByteStream {
 public:
  CompoundStream(std::shared_ptr<const cfb::File> file, const cfb::Entry& entry)
      : file_(std::move(file)), reader_(*file_, entry) {}
  std::size_t read(void* buf, std::size_t n) override { return reader_.read(buf, n); }
  void seek(std::uint64_t pos) override { reader_.seek(pos); }
  std::uint64_t size() const override { return reader_.size(); }

 private:
  std::shared_ptr<const cfb::File> file_;
  cfb::StreamReader reader_;
};

// The binary workbook of a compound file: the BIFF8 "Workbook" or the BIFF5 "Book"
// stream (names compared without regard to case).
std::unique_ptr<WorkbookSource> open_binary_workbook(std::shared_ptr<const cfb::File> file,
                                                     const std::vector<std::string>& passwords) {
  const cfb::Entry* e = file->find("Workbook");
  if (!e || e->type != cfb::EntryType::Stream) e = file->find("Book");
  if (!e || e->type != cfb::EntryType::Stream) throw Error("the compound file holds no workbook stream");
  return xls::open_stream([file, e] { return std::make_unique<CompoundStream>(file, *e); }, {}, passwords);
}

// The name the only sheet of a bare BIFF2-4 file gets: the file's name without
// folder and extension.
std::string sheet_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The reader of a zip package: an OpenDocument spreadsheet by its mimetype entry,
// a binary workbook (xlsb) by its workbook part, otherwise an OOXML package.
std::unique_ptr<WorkbookSource> package_source(std::unique_ptr<zip::Archive> archive) {
  std::string other;
  if (ods::is_package(*archive, &other)) return ods::Document::open_package(std::move(archive));
  if (!other.empty()) throw Error("it is an OpenDocument file of another kind (" + other + "), not a spreadsheet");
  if (xlsb::is_binary_package(*archive)) return std::make_unique<xlsb::Package>(std::move(archive));
  return std::make_unique<xlsx::Package>(std::move(archive));
}

// An encrypted OOXML package inside a compound file, decrypted with the first of
// the passwords that opens it (the application asks for no other); nullptr when
// the compound file holds something else.
std::unique_ptr<WorkbookSource> open_encrypted_package(const cfb::File& file, const std::string& name,
                                                       const std::vector<std::string>& passwords) {
  if (!crypto::is_encrypted_package(file)) return nullptr;
  std::optional<std::string> package;
  for (const std::string& password : passwords)
    if ((package = crypto::decrypt_package(file, password))) break;
  if (!package) crypto::throw_protected(name);
  try {
    return package_source(zip::Archive::open_memory(std::move(*package)));
  } catch (const zip::ZipError& e) {
    throw Error(std::string("the decrypted package is not a workbook (") + e.what() + ")");
  }
}

// The first bytes of a file (fewer when it is shorter). Anything but a regular
// file (a named pipe, a device) is refused without waiting on it.
std::string read_head(const std::string& path, std::size_t size) {
  int fd;
  try {
    fd = platform::file::open_for_reading(path);
  } catch (const platform::FileError& e) {
    if (e.code() == ENOENT) throw Error(not_found(path));
    throw Error(e.what());
  }
  std::string head(size, '\0');
  ssize_t n;
  do {
    n = ::read(fd, head.data(), head.size());
  } while (n < 0 && errno == EINTR);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ::close(fd);
  return head;
}

// What a workbook file holds, told by its first bytes.
enum class Content { Compound, Biff, Other };

Content sniff(std::string_view head) {
  if (zip::is_compound_file(head)) return Content::Compound;
  // A bare BIFF2, BIFF3 or BIFF4 worksheet (or a BIFF5 stream) starts with its BOF
  // record: 0x0009, 0x0209, 0x0409 or 0x0809, with a length of 4 to 16 bytes.
  if (head.size() >= 8) {
    auto u16 = [&](std::size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(head[i]) | (static_cast<unsigned char>(head[i + 1]) << 8));
    };
    unsigned type = u16(0), len = u16(2);
    if ((type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809) && len >= 4 && len <= 20)
      return Content::Biff;
  }
  return Content::Other;
}

// A failure to write the target (as opposed to a failure to read the workbook).
class TargetError : public Error {
 public:
  using Error::Error;
};

// The target of a save: written without a name (or under a short hidden one) in
// the target's folder and given the target's name, replacing an older file as the
// application's SaveAs does, only once it is complete. Rows that are spooled while
// the sheet is read go to the same folder, so a full disk fails the sheet at once.
class FileOutput : public CsvOutput {
 public:
  explicit FileOutput(std::string target) : target_(std::move(target)) {
    try {
      file_.emplace(platform::path::folder_part(target_), target_);
    } catch (const platform::FileError& e) {
      fail(e.code());
    }
    buf_.reserve(kOutputBuffer);
  }
  void write(const char* data, std::size_t n) override {
    if (buf_.size() + n > kOutputBuffer) flush();
    if (n >= kOutputBuffer) {
      put(std::string_view(data, n));
      return;
    }
    buf_.append(data, n);
  }
  std::string spool_folder() const override { return platform::path::folder_part(target_); }
  void commit() {
    flush();
    if (int e = file_->publish(target_, true); e != 0) fail(e);
  }

 private:
  void flush() {
    put(buf_);
    buf_.clear();
  }
  void put(std::string_view data) {
    try {
      file_->write(data);
    } catch (const platform::FileError& e) {
      fail(e.code());
    }
  }
  [[noreturn]] void fail(int code) {
    throw TargetError("Cannot create file \"" + target_ + "\". " + platform::system_error_text(code));
  }
  std::string target_;
  std::optional<platform::file::PendingFile> file_;
  std::string buf_;
};

}  // namespace

const char* engine_version() { return "16.0"; }

Workbook::~Workbook() = default;

void Workbook::damaged(const std::string& why) const {
  throw Error("The workbook \"" + path_ + "\" cannot be read: " + why);
}

std::unique_ptr<Workbook> Workbook::open(const std::string& path, const std::optional<std::string>& password) {
  if (path.empty() || !platform::path::file_exists(path)) throw Error(not_found(path));
  std::unique_ptr<Workbook> wb(new Workbook());
  wb->path_ = path;
  wb->passwords_ = crypto::passwords_to_try(password);
  switch (sniff(read_head(path, kSniffBytes))) {
    case Content::Compound:
      wb->open_compound([&] { return cfb::File::open_file(path); });
      return wb;
    case Content::Biff:
      wb->open_bare_biff([path] { return xls::file_stream(path); });
      return wb;
    case Content::Other:
      break;
  }
  if (ods::is_flat(read_head(path, ods::kFlatProbeBytes))) {
    try {
      wb->source_ = ods::Document::open_flat_file(path);
    } catch (const Error& e) {
      wb->damaged(e.what());
    }
    return wb;
  }
  std::unique_ptr<zip::Archive> archive;
  try {
    archive = zip::Archive::open_file(path);
  } catch (const zip::ZipError& e) {
    wb->damaged(std::string("it is not a workbook or it is damaged (") + e.what() + ")");
  } catch (const platform::FileError& e) {
    if (e.code() == ENOENT) throw Error(not_found(path));
    throw Error(e.what());
  }
  try {
    wb->source_ = package_source(std::move(archive));
  } catch (const crypto::PasswordError&) {
    crypto::throw_protected(path);
  } catch (const Error& e) {
    wb->damaged(e.what());
  }
  return wb;
}

std::unique_ptr<Workbook> Workbook::open_memory(std::string data, const std::string& name,
                                               const std::optional<std::string>& password) {
  std::unique_ptr<Workbook> wb(new Workbook());
  wb->path_ = name;
  wb->passwords_ = crypto::passwords_to_try(password);
  switch (sniff(data)) {
    case Content::Compound:
      wb->open_compound([&] { return cfb::File::open_memory(std::move(data)); });
      return wb;
    case Content::Biff: {
      auto bytes = std::make_shared<const std::string>(std::move(data));
      wb->open_bare_biff([bytes] { return xls::memory_stream(bytes); });
      return wb;
    }
    case Content::Other:
      break;
  }
  try {
    if (ods::is_flat(std::string_view(data).substr(0, ods::kFlatProbeBytes)))
      wb->source_ = ods::Document::open_flat_memory(std::move(data));
    else
      wb->source_ = package_source(zip::Archive::open_memory(std::move(data)));
  } catch (const crypto::PasswordError&) {
    crypto::throw_protected(name);
  } catch (const zip::ZipError& e) {
    wb->damaged(std::string("it is not a workbook or it is damaged (") + e.what() + ")");
  } catch (const Error& e) {
    wb->damaged(e.what());
  }
  return wb;
}

void Workbook::open_compound(const std::function<std::unique_ptr<cfb::File>()>& open) {
  try {
    std::shared_ptr<const cfb::File> file = open();
    source_ = open_encrypted_package(*file, path_, passwords_);
    if (!source_) source_ = open_binary_workbook(std::move(file), passwords_);
  } catch (const crypto::PasswordError&) {
    crypto::throw_protected(path_);
    throw;
  } catch (const cfb::CfbError& e) {
    damaged(std::string("it is not a workbook or it is damaged (") + e.what() + ")");
  } catch (const Error& e) {
    damaged(e.what());
  } catch (const platform::FileError& e) {
    throw Error(e.what());
  }
}

void Workbook::open_bare_biff(const std::function<std::unique_ptr<xls::ByteStream>()>& open) {
  try {
    source_ = xls::open_stream(open, sheet_name_of(path_), passwords_);
  } catch (const crypto::PasswordError&) {
    crypto::throw_protected(path_);
  } catch (const Error& e) {
    damaged(e.what());
  } catch (const platform::FileError& e) {
    throw Error(e.what());
  }
}

void Workbook::check_sheet(int index) const {
  if (index < 0 || index >= static_cast<int>(sheets().size()))
    throw Error("Invalid index (sheet " + std::to_string(index + 1) + " of " + std::to_string(sheets().size()) + ")");
  const SheetInfo& info = sheets()[static_cast<std::size_t>(index)];
  if (info.chart || info.dialog)
    throw Error("The sheet \"" + info.name + "\" is a " + (info.chart ? "chart" : "dialog") +
                " sheet and cannot be saved as CSV");
}

namespace {

// Writes one sheet and returns the number of rows written; a failure of reading it
// names the sheet.
std::uint64_t write_sheet(const WorkbookSource& source, int index, CsvOutput& out) {
  const std::string sheet = "the sheet \"" + source.sheets()[static_cast<std::size_t>(index)].name + "\"";
  try {
    StyleFormats formats(source.styles());
    CsvBuilder builder(source.shared_strings(), formats, source.date1904());
    builder.set_spool_folder(out.spool_folder());
    source.read_sheet(index, builder);
    builder.finish(out);
    return builder.rows();
  } catch (const TargetError&) {
    throw;
  } catch (const SpoolError&) {
    throw;
  } catch (const SheetError& e) {
    throw Error(sheet + " " + e.what());
  } catch (const Error& e) {
    throw Error(sheet + ": " + e.what());
  }
}

}  // namespace

void Workbook::write_csv(int index, std::string& out) const {
  check_sheet(index);
  StringOutput o(out);
  try {
    write_sheet(*source_, index, o);
  } catch (const Error& e) {
    damaged(e.what());
  }
}

void Workbook::save_csv(int index, const std::string& target) const {
  check_sheet(index);
  FileOutput o(target);
  std::uint64_t rows = 0;
  try {
    rows = write_sheet(*source_, index, o);
  } catch (const TargetError&) {
    throw;
  } catch (const SpoolError& e) {
    // The rows are spooled beside the target: a full disk there fails the target.
    throw TargetError("Cannot create file \"" + target + "\". " + platform::system_error_text(e.code()));
  } catch (const Error& e) {
    damaged(e.what());
  }
  o.commit();
  platform::counters::add_csv_rows(rows);
}

}  // namespace sheets

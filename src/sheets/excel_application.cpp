/*
 * Implements the automation objects over the engine's Workbook. Application owns an AppState
 * shared with every Workbooks collection it hands out. Workbooks.Open wraps each opened Workbook
 * in an OpenBook shared by its WorkbookObject and by every Sheets, Worksheets and Sheet object
 * made from it. Close and Quit only set OpenBook::closed, so later calls on any of those objects
 * fail through OpenBook::get, while the shared pointers keep the Workbook alive. Each invoke
 * matches member names without ASCII case, answers any property put with unknown() except
 * DisplayAlerts, and routes engine calls through guarded so that failures reach the caller as
 * ObjectError.
 */
#include "sheets/excel_application.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"
#include "sheets/crypto/password.h"
#include "sheets/engine.h"

namespace sheets {
namespace {

namespace au = platform::automation;
using au::InvokeKind;
using au::ObjectError;
using au::Variant;

// Member names are compared without regard to ASCII case.
bool is(std::string_view a, std::string_view b) { return platform::text::equals_ascii_nocase(a, b); }

// An unrecognised member or call kind carries no text, only the unknown-name code.
[[noreturn]] void unknown() { throw ObjectError{au::kUnknownName, {}}; }
// Every engine failure and argument error ends here as kException carrying the given text.
[[noreturn]] void fail(const std::string& text) { throw ObjectError{au::kException, text}; }
// "Invalid index", the system's text for the code, with what was asked for.
[[noreturn]] void bad_index(const std::string& detail) {
  throw ObjectError{au::kBadIndex, au::error_text(au::kBadIndex) + " (" + detail + ")"};
}

// An index past the supplied arguments yields a static missing Variant, so callers treat omitted
// trailing arguments and explicitly absent ones alike; the returned reference stays valid after
// the call.
const Variant& arg(const std::vector<Variant>& args, std::size_t i) {
  static const Variant absent = Variant::missing();
  return i < args.size() ? args[i] : absent;
}

// Runs an engine call, turning its failures into the object's exception.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  // ObjectError and au::Error are rethrown as they are, so a fail() raised inside f (such as the
  // wrong-password text in Open) keeps its code and text instead of being wrapped a second time.
  try {
    return f();
  } catch (const ObjectError&) {
    throw;
  } catch (const au::Error&) {
    throw;
  } catch (const platform::Exception& e) {
    fail(e.what());
  } catch (const std::bad_alloc&) {
    // A workbook that asks for more memory than there is fails alone; the worker
    // that converts it goes on with the next file.
    fail("Not enough memory to complete this operation");
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

// The second SaveAs argument must be present and convert to kCsvFileFormat (6); an absent argument
// and any other number both fail before anything is written.
void check_format(const std::vector<Variant>& args) {
  const Variant& f = arg(args, 1);
  if (f.is_absent()) fail("Only the CSV file format (" + std::to_string(kCsvFileFormat) + ") can be saved");
  if (f.as_int() != kCsvFileFormat)
    fail("The file format " + f.as_string() + " cannot be saved; only the CSV file format (" + std::to_string(kCsvFileFormat) +
         ") is supported");
}

// The first SaveAs argument must be present and non-empty once converted to a string.
std::string target_name(const std::vector<Variant>& args) {
  const Variant& n = arg(args, 0);
  if (n.is_absent()) fail("SaveAs needs a file name");
  std::string name = n.as_string();
  if (name.empty()) fail("SaveAs needs a file name");
  return name;
}

// The state one workbook shares with the objects that stand for its parts.
struct OpenBook {
  // Held by shared pointer from every object derived from one opened workbook; closed is set by
  // Close or Quit and checked in get, and book is not released on close.
  std::unique_ptr<Workbook> book;
  bool closed = false;
  const Workbook& get() const {
    if (closed) fail("The workbook has been closed");
    return *book;
  }
};

class SheetObject : public au::Object {
 public:
  SheetObject(std::shared_ptr<OpenBook> book, int index) : book_(std::move(book)), index_(index) {}
  Variant invoke(std::string_view name, InvokeKind kind, const std::vector<Variant>& args) override {
    // get() runs first, so every member, SaveAs included, fails once the workbook is closed;
    // index_ comes from Sheets.Item or the active sheet and is used unchecked.
    const Workbook& wb = book_->get();
    const SheetInfo& info = wb.sheets()[static_cast<std::size_t>(index_)];
    if (is(name, "SaveAs") && kind != InvokeKind::PropertyPut) {
      // The name is checked before the format, so a call missing both reports the missing name.
      std::string target = target_name(args);
      check_format(args);
      guarded([&] { wb.save_csv(index_, target); });
      return {};
    }
    if (kind == InvokeKind::PropertyPut) unknown();
    if (is(name, "Name")) return Variant(info.name);
    // Index is 1-based: index_ 0 answers 1.
    if (is(name, "Index")) return Variant(static_cast<std::int32_t>(index_ + 1));
    if (is(name, "Type"))
      return Variant(static_cast<std::int32_t>(info.chart ? kChartSheetType : info.dialog ? kDialogSheetType : kWorksheetType));
    if (is(name, "Visible")) {
      // The application's values: visible -1, hidden 0, very hidden 2.
      return Variant(static_cast<std::int32_t>(info.visibility == 0 ? -1 : info.visibility == 1 ? 0 : 2));
    }
    unknown();
  }

 private:
  std::shared_ptr<OpenBook> book_;
  int index_;
};

// Sheets (every sheet) or Worksheets (worksheets only) of a workbook.
class SheetsObject : public au::Object {
 public:
  SheetsObject(std::shared_ptr<OpenBook> book, bool worksheets_only) : book_(std::move(book)), only_(worksheets_only) {}

  // Indices of the sheets this collection covers, in workbook order. For sheets [worksheet, chart,
  // worksheet], Sheets covers {0,1,2} and Worksheets {0,2}.
  std::vector<int> members() const {
    std::vector<int> out;
    const auto& sheets = book_->get().sheets();
    for (int i = 0; i < static_cast<int>(sheets.size()); ++i)
      if (!only_ || (!sheets[static_cast<std::size_t>(i)].chart && !sheets[static_cast<std::size_t>(i)].dialog)) out.push_back(i);
    return out;
  }

  // A string selects a member by name without case; anything else is a 1-based position in
  // members(). With the example above, Worksheets(2) is sheet index 2 while Sheets(2) is the
  // chart.
  au::ObjectPtr item(const Variant& which) const {
    std::vector<int> list = members();
    if (which.type() == Variant::Type::String) {
      std::string n = which.as_string();
      for (int i : list)
        if (platform::text::equals_nocase(book_->get().sheets()[static_cast<std::size_t>(i)].name, n)) return std::make_shared<SheetObject>(book_, i);
      bad_index("no sheet named \"" + n + "\"");
    }
    if (which.is_absent()) bad_index("no sheet given");
    std::int32_t k = which.as_int();
    if (k < 1 || k > static_cast<std::int32_t>(list.size()))
      bad_index("sheet " + std::to_string(k) + " of " + std::to_string(list.size()));
    return std::make_shared<SheetObject>(book_, list[static_cast<std::size_t>(k - 1)]);
  }

  Variant invoke(std::string_view name, InvokeKind kind, const std::vector<Variant>& args) override {
    if (kind == InvokeKind::PropertyPut) unknown();
    if (is(name, "Count")) return Variant(static_cast<std::int32_t>(members().size()));
    // An empty member name is the default member, so coll(2) works as coll.Item(2).
    if (is(name, "Item") || name.empty()) return Variant(item(arg(args, 0)));
    unknown();
  }

 private:
  std::shared_ptr<OpenBook> book_;
  bool only_;
};

class Application;

class WorkbookObject : public au::Object {
 public:
  explicit WorkbookObject(std::shared_ptr<OpenBook> book) : book_(std::move(book)) {}

  Variant invoke(std::string_view name, InvokeKind kind, const std::vector<Variant>& args) override {
    // Close is handled before get(), so closing an already closed workbook succeeds.
    if (is(name, "Close") && kind != InvokeKind::PropertyPut) {
      // Nothing is ever changed, so there is nothing to save whatever SaveChanges says.
      book_->closed = true;
      return {};
    }
    const Workbook& wb = book_->get();
    if (kind == InvokeKind::PropertyPut) unknown();
    if (is(name, "SaveAs")) {
      std::string target = target_name(args);
      check_format(args);
      // A workbook's SaveAs writes its active sheet only.
      guarded([&] { wb.save_csv(wb.active_sheet(), target); });
      return {};
    }
    if (is(name, "Sheets") || is(name, "Worksheets")) {
      auto coll = std::make_shared<SheetsObject>(book_, is(name, "Worksheets"));
      // Sheets without an index answers the collection; Sheets(x) answers the sheet directly
      // through the same item lookup.
      if (args.empty() || arg(args, 0).is_absent()) return Variant(au::ObjectPtr(coll));
      return Variant(coll->item(arg(args, 0)));
    }
    if (is(name, "ActiveSheet")) return Variant(au::ObjectPtr(std::make_shared<SheetObject>(book_, wb.active_sheet())));
    if (is(name, "HasVBProject")) return Variant(wb.has_vba_project());
    if (is(name, "Name")) return Variant(platform::path::file_name_part(wb.path()));
    if (is(name, "FullName")) return Variant(wb.path());
    // The workbook's folder without its trailing path delimiter.
    if (is(name, "Path")) return Variant(platform::path::exclude_trailing_delim(platform::path::folder_part(wb.path())));
    unknown();
  }

  bool closed() const { return book_->closed; }
  void close() { book_->closed = true; }

 private:
  std::shared_ptr<OpenBook> book_;
};

// Shared by the Application and each Workbooks object it returns. open keeps workbook objects in
// opening order; prune drops those closed through Close, keeping the order, so Count and Item
// number only open workbooks.
struct AppState {
  bool display_alerts = true;
  std::vector<std::shared_ptr<WorkbookObject>> open;
  void prune() {
    open.erase(std::remove_if(open.begin(), open.end(), [](const auto& w) { return w->closed(); }), open.end());
  }
};

class WorkbooksObject : public au::Object {
 public:
  explicit WorkbooksObject(std::shared_ptr<AppState> app) : app_(std::move(app)) {}

  Variant invoke(std::string_view name, InvokeKind kind, const std::vector<Variant>& args) override {
    if (kind == InvokeKind::PropertyPut) unknown();
    if (is(name, "Open")) {
      const Variant& file = arg(args, 0);
      if (file.is_absent()) fail("Open needs a file name");
      std::string path = file.as_string();
      // UpdateLinks, ReadOnly and Format change nothing here: the engine never
      // writes into the workbook and has no links to update. An encrypted
      // workbook opens with the password the call supplied (the fifth argument)
      // or with the default one, tried after it without asking; any other fails
      // at once, with the application's own answer when a password was supplied.
      const bool password_given = args.size() > 4 && !args[4].is_absent();
      std::optional<std::string> password;
      if (password_given) password = args[4].as_string();
      auto book = std::make_shared<OpenBook>();
      // The inner catch only replaces a password failure with the application's wrong-password
      // text when a password was supplied; otherwise the PasswordError is rethrown on to guarded's
      // handlers. On any failure nothing is added to the open list.
      book->book = guarded([&] {
        try {
          return Workbook::open(path, password);
        } catch (const crypto::PasswordError&) {
          if (password_given) fail(std::string(crypto::kWrongPasswordText));
          throw;
        }
      });
      auto obj = std::make_shared<WorkbookObject>(book);
      app_->prune();
      app_->open.push_back(obj);
      return Variant(au::ObjectPtr(obj));
    }
    if (is(name, "Count")) {
      app_->prune();
      return Variant(static_cast<std::int32_t>(app_->open.size()));
    }
    if (is(name, "Item") || name.empty()) {
      app_->prune();
      // Item is 1-based over the pruned list.
      std::int32_t k = arg(args, 0).as_int();
      if (k < 1 || k > static_cast<std::int32_t>(app_->open.size()))
        bad_index("workbook " + std::to_string(k) + " of " + std::to_string(app_->open.size()));
      return Variant(au::ObjectPtr(app_->open[static_cast<std::size_t>(k - 1)]));
    }
    unknown();
  }

 private:
  std::shared_ptr<AppState> app_;
};

class Application : public au::Object {
 public:
  Variant invoke(std::string_view name, InvokeKind kind, const std::vector<Variant>& args) override {
    if (is(name, "DisplayAlerts")) {
      if (kind == InvokeKind::PropertyPut) {
        // A property put carries the new value as its last argument; with no arguments index 0
        // reads as absent.
        state_->display_alerts = arg(args, args.empty() ? 0 : args.size() - 1).as_bool();
        return {};
      }
      return Variant(state_->display_alerts);
    }
    if (kind == InvokeKind::PropertyPut) unknown();
    if (is(name, "Version")) return Variant(engine_version());
    if (is(name, "Workbooks")) return Variant(au::ObjectPtr(std::make_shared<WorkbooksObject>(state_)));
    if (is(name, "Quit")) {
      // Marks every open workbook closed, so objects the caller still holds fail on their next
      // use, then empties the list.
      for (auto& w : state_->open) w->close();
      state_->open.clear();
      return {};
    }
    // The folder of the running program, without its trailing delimiter.
    if (is(name, "Path")) return Variant(platform::path::exclude_trailing_delim(platform::path::folder_part(platform::path::program_file())));
    unknown();
  }

 private:
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
};

}  // namespace

// Each call makes a new Application with its own AppState, so two applications never share open
// workbooks.
au::ObjectPtr create_excel_application() { return std::make_shared<Application>(); }

void register_excel_application() { au::register_class("Excel.Application", [] { return create_excel_application(); }); }

}  // namespace sheets

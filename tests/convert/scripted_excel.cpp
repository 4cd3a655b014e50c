/*
 * Fakes an Excel automation server for tests. Install registers a factory under
 * "Excel.Application" that hands out app objects. Application, collections, workbooks and sheets
 * are all one Obj class told apart by a label, and each child carries the shared script, its app
 * id and the workbook file. Every invoke is recorded with app id and thread before scripted
 * failures are looked up. Tests tune version, sheet_count, sheet_types, on_open, failures and
 * create_failure, then read back Calls, Texts, CountOf and AppsCreated; the call list and app
 * counter share one lock.
 */
#include "convert/scripted_excel.h"

#include <regex>

#include <fstream>

#include "platform/path.h"
#include "platform/text.h"

namespace tabrix_test {

namespace {
// The suffix tells property gets and puts apart from method calls in the record, e.g.
// "book.Sheets[get](2)".
const char* KindText(au::InvokeKind kind) {
  switch (kind) {
    case au::InvokeKind::PropertyGet:
      return "[get]";
    case au::InvokeKind::PropertyPut:
      return "[put]";
    default:
      return "";
  }
}
}  // namespace

// One object of the scripted application: the application itself, its workbooks
// collection, a workbook, a sheets collection or a sheet.
class ScriptedExcel::Obj : public au::Object {
 public:
  Obj(std::shared_ptr<ScriptedExcel> script, int app, std::string label, std::string file = {})
      : script_(std::move(script)), app_(app), label_(std::move(label)), file_(std::move(file)) {}

  // The call is recorded before a scripted failure is thrown, so failed calls still show in Calls.
  // Any label and member pair not handled below ends in kUnknownName.
  au::Variant invoke(std::string_view name, au::InvokeKind kind, const std::vector<au::Variant>& args) override {
    std::string text = label_ + "." + std::string(name) + KindText(kind) + "(";
    for (std::size_t i = 0; i < args.size(); ++i) text += (i ? "," : "") + Render(args[i]);
    text += ")";
    script_->Record(app_, text);
    const std::string member(name);
    if (const ScriptedFailure* f = script_->FailureFor(label_, member, args)) throw f->error;

    if (label_ == "app") {
      if (member == "Version" && kind == au::InvokeKind::Method) return script_->version;
      if (member == "DisplayAlerts" && kind == au::InvokeKind::PropertyPut) return {};
      if (member == "Workbooks" && kind == au::InvokeKind::Method) return Make("workbooks");
      if (member == "Quit" && kind == au::InvokeKind::Method) return {};
      if (member == "Path" && kind == au::InvokeKind::Method) return au::Variant("/opt/office");
    } else if (label_ == "workbooks") {
      if (member == "Open" && kind == au::InvokeKind::Method) {
        const std::string file = args.at(0).as_string();
        // The hook runs before the existence check, on the caller's thread with no lock held, so a
        // hook that writes or removes files changes what Open sees.
        if (script_->on_open) script_->on_open(file);
        if (!platform::path::file_exists(file)) {
          throw au::ObjectError{static_cast<std::int32_t>(0x800A03ECu),
                                "Sorry, we couldn't find " + file + ". Is it possible it was moved, renamed or deleted?"};
        }
        return Make("book", file);
      }
    } else if (label_ == "book") {
      if (member == "SaveAs" && kind == au::InvokeKind::Method) return SaveAs(args, "all sheets");
      if (member == "Sheets" && kind == au::InvokeKind::Method && args.empty()) return Make("sheets");
      // Indexes are 1-based: with sheet_count 3, index 0 or 4 throws kBadIndex and 2 yields an
      // object labelled "sheet2".
      if (member == "Sheets" && kind == au::InvokeKind::PropertyGet && args.size() == 1) {
        const std::int32_t n = args[0].as_int();
        if (n < 1 || n > script_->sheet_count) throw au::ObjectError{au::kBadIndex, ""};
        return Make("sheet" + std::to_string(n));
      }
      if (member == "ActiveSheet" && kind == au::InvokeKind::Method) return Make("active");
      if (member == "Close" && kind == au::InvokeKind::Method) return {};
      if (member == "HasVBProject" && kind == au::InvokeKind::Method) return au::Variant(false);
    } else if (label_ == "sheets") {
      if (member == "Count" && kind == au::InvokeKind::Method) return au::Variant(script_->sheet_count);
    } else {  // a sheet
      if (member == "SaveAs" && kind == au::InvokeKind::Method) return SaveAs(args, label_);
      if (member == "Type" && kind == au::InvokeKind::PropertyGet) {
        // "sheet3" gives 3, while "active" gives 0; that, and any index past sheet_types, falls
        // back to the worksheet type.
        const std::size_t n = label_.rfind("sheet", 0) == 0 ? std::stoul(label_.substr(5)) : 0;
        constexpr std::int32_t kWorksheet = -4167;
        return au::Variant(n >= 1 && n <= script_->sheet_types.size() ? script_->sheet_types[n - 1] : kWorksheet);
      }
    }
    throw au::ObjectError{au::kUnknownName, ""};
  }

 private:
  // A child inherits this object's file unless one is passed, which only Open does, so every
  // sheet's SaveAs names the workbook it came from.
  au::Variant Make(const std::string& label, const std::string& file = {}) {
    return au::Variant(std::static_pointer_cast<au::Object>(
        std::make_shared<Obj>(script_, app_, label, file.empty() ? file_ : file)));
  }

  // Only two arguments with format 6 are accepted. The target gets one line naming the source file
  // and either "all sheets" or the sheet label. A failed write, such as a folder at the target,
  // throws the same code as a missing workbook.
  au::Variant SaveAs(const std::vector<au::Variant>& args, const std::string& what) {
    if (args.size() != 2 || args[1].as_int() != 6) throw au::ObjectError{au::kInvalidArg, "SaveAs: bad arguments"};
    const std::string target = args[0].as_string();
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << "csv of " << file_ << " (" << what << ")\r\n";
    out.close();
    if (!out) throw au::ObjectError{static_cast<std::int32_t>(0x800A03ECu), "Cannot access '" + target + "'."};
    return {};
  }

  std::shared_ptr<ScriptedExcel> script_;
  int app_;
  std::string label_;
  std::string file_;
};

// The factory holds only a weak pointer, so the registry does not keep the script alive; once it
// is gone, creation throws kClassNotRegistered.
std::shared_ptr<ScriptedExcel> ScriptedExcel::Install() {
  std::shared_ptr<ScriptedExcel> script(new ScriptedExcel());
  std::weak_ptr<ScriptedExcel> weak = script;
  au::register_class("Excel.Application", [weak]() -> au::ObjectPtr {
    auto s = weak.lock();
    if (!s) throw au::ObjectError{au::kClassNotRegistered, ""};
    return s->CreateApp();
  });
  return script;
}

ScriptedExcel::~ScriptedExcel() { au::unregister_class("Excel.Application"); }

// A scripted create failure is logged under app 0 and nothing is counted. Ids start at 1, so
// AppsCreated counts successful creations only.
au::ObjectPtr ScriptedExcel::CreateApp() {
  int id;
  {
    std::lock_guard lock(lock_);
    if (create_failure) {
      calls_.push_back({0, "create failed", std::this_thread::get_id()});
      throw *create_failure;
    }
    id = ++apps_;
    calls_.push_back({id, "create", std::this_thread::get_id()});
  }
  return std::make_shared<Obj>(shared_from_this(), id, "app");
}

void ScriptedExcel::Record(int app, const std::string& text) {
  std::lock_guard lock(lock_);
  calls_.push_back({app, text, std::this_thread::get_id()});
}

// The first entry matching object and member wins. An entry with an empty file matches any
// arguments; otherwise the first argument must be a string containing it. The returned pointer
// stays valid only while failures is not changed.
const ScriptedFailure* ScriptedExcel::FailureFor(const std::string& object, const std::string& member,
                                                 const std::vector<au::Variant>& args) const {
  std::lock_guard lock(lock_);
  for (const auto& f : failures) {
    if (f.object != object || f.member != member) continue;
    if (!f.file.empty()) {
      if (args.empty() || args[0].type() != au::Variant::Type::String) continue;
      if (!platform::text::contains(args[0].as_string(), f.file)) continue;
    }
    return &f;
  }
  return nullptr;
}

std::vector<ScriptedCall> ScriptedExcel::Calls() const {
  std::lock_guard lock(lock_);
  return calls_;
}

// Removes staging marks so recorded names compare with final ones, e.g. "a.csv.~tbx1f.2a~" becomes
// "a.csv".
std::string ScriptedExcel::Unstaged(const std::string& text) {
  static const std::regex mark(R"(\.~tbx[0-9a-f]+\.[0-9a-f]+~)");
  return std::regex_replace(text, mark, "");
}

// An app of 0 selects the calls of every app.
std::vector<std::string> ScriptedExcel::Texts(int app) const {
  std::vector<std::string> out;
  for (const auto& c : Calls()) {
    if (app == 0 || c.app == app) out.push_back(Unstaged(c.text));
  }
  return out;
}

// Text ending in "(" counts as a prefix, so "book.SaveAs(" counts every workbook SaveAs whatever
// its arguments; other text must match whole.
int ScriptedExcel::CountOf(const std::string& text) const {
  int n = 0;
  const bool prefix = !text.empty() && text.back() == '(';
  for (const auto& c : Calls()) {
    const std::string t = Unstaged(c.text);
    if (prefix ? t.rfind(text, 0) == 0 : t == text) ++n;
  }
  return n;
}

int ScriptedExcel::AppsCreated() const {
  std::lock_guard lock(lock_);
  return apps_;
}

// Doubles get a "double:" prefix so they are not read as ints, and strings are quoted.
std::string ScriptedExcel::Render(const au::Variant& v) {
  switch (v.type()) {
    case au::Variant::Type::Empty:
      return "empty";
    case au::Variant::Type::Null:
      return "null";
    case au::Variant::Type::Bool:
      return v.as_bool() ? "true" : "false";
    case au::Variant::Type::Int:
      return std::to_string(v.as_int());
    case au::Variant::Type::Double:
      return "double:" + v.as_string();
    case au::Variant::Type::String:
      return "\"" + v.as_string() + "\"";
    case au::Variant::Type::Object:
      return "object";
    case au::Variant::Type::Error:
      return v.is_missing() ? "missing" : "error";
  }
  return "?";
}

}  // namespace tabrix_test

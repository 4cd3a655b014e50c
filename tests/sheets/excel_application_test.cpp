// The "Excel.Application" objects, called through the automation runtime the way
// the converter calls them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/automation.h"
#include "platform/path.h"
#include "sheets/excel_application.h"
#include "support/crypto_kit.h"
#include "support/xlsx_builder.h"
#include "support/error_of.h"

namespace {

namespace au = platform::automation;
using au::Variant;

// Each test gets a fresh temporary folder, an object created under the name "Excel.Application",
// and book.xlsx with three tabs: worksheet "First" (A1 "one"), chart sheet "Chart", then worksheet
// "Second" (A1 "two").
class ExcelApplication : public ::testing::Test {
 protected:
  // The thread is initialised and the class registered before create_object looks up
  // "Excel.Application"; the book is saved last because its path needs dir_.
  void SetUp() override {
    char tmpl[] = "/tmp/tabrix-excel-XXXXXX";
    // mkdtemp fills in the six X characters of tmpl and returns that buffer, so dir_ copies the
    // name before tmpl leaves scope.
    dir_ = ::mkdtemp(tmpl);
    au::initialize_thread();
    sheets::register_excel_application();
    app_ = au::create_object("Excel.Application");
    testkit::XlsxBuilder b;
    b.add_sheet("First").text(1, 1, "one");
    b.add_chart_sheet("Chart");
    b.add_sheet("Second").text(1, 1, "two");
    // Tab index 2 counts from zero and makes "Second" active; ActiveSheet reports it as Index 3,
    // and a workbook-level CSV SaveAs writes its "two".
    b.set_active_tab(2);
    book_ = file("book.xlsx");
    b.save(book_);
  }
  // remove_all deletes the folder together with every workbook and CSV file a test wrote into it.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Workbooks.Open with the path, a missing second argument and false as the third; the password
  // test builds its own argument lists instead.
  au::ObjectPtr open(const std::string& path) {
    auto books = au::call(app_, "Workbooks").as_object();
    return au::call(books, "Open", {Variant(path), Variant::missing(), Variant(false)}).as_object();
  }
  static std::string error_of(const std::function<void()>& f) { return testkit::error_of<au::Error>(f); }

  std::string dir_, book_;
  au::ObjectPtr app_;
};

TEST_F(ExcelApplication, StartsLikeTheConverterExpects) {
  EXPECT_EQ(au::call(app_, "Version").as_string(), "16.0");
  au::put(app_, "DisplayAlerts", Variant(false));
  // The lowercase name reads back the value put under "DisplayAlerts": property names match
  // regardless of case.
  EXPECT_FALSE(au::get(app_, "displayalerts").as_bool());
  std::string path = au::call(app_, "Path").as_string();
  EXPECT_FALSE(path.empty());
  EXPECT_NE(path.back(), '/');
  EXPECT_EQ(path, platform::path::exclude_trailing_delim(platform::path::folder_part(platform::path::program_file())));
}

TEST_F(ExcelApplication, WorkbookSaveAsWritesTheActiveSheet) {
  auto wb = open(book_);
  // Format 6 writes the active sheet only, which is "Second", so the file holds one cell and a
  // CRLF line end.
  au::call(wb, "SaveAs", {Variant(file("a.csv")), Variant(6)});
  EXPECT_EQ(read(file("a.csv")), "two\r\n");
  // Name is the file name alone, and FullName is the path exactly as it was given to Open.
  EXPECT_EQ(au::call(wb, "Name").as_string(), "book.xlsx");
  EXPECT_EQ(au::call(wb, "FullName").as_string(), book_);
  EXPECT_FALSE(au::call(wb, "HasVBProject").as_bool());
  au::call(wb, "Close", {Variant(false)});
}

TEST_F(ExcelApplication, SheetsByIndexCountAndSaveAs) {
  auto wb = open(book_);
  auto coll = au::call(wb, "Sheets").as_object();
  // Sheets counts all three tabs including the chart sheet, while Worksheets counts only the two
  // worksheets.
  EXPECT_EQ(au::call(coll, "Count").as_int(), 3);
  auto worksheets = au::call(wb, "Worksheets").as_object();
  EXPECT_EQ(au::call(worksheets, "Count").as_int(), 2);
  auto first = au::get(wb, "Sheets", {Variant(1)}).as_object();
  EXPECT_EQ(au::call(first, "Name").as_string(), "First");
  EXPECT_EQ(au::call(first, "Index").as_int(), 1);
  // Visible comes back as -1, the automation form of true, not 1.
  EXPECT_EQ(au::call(first, "Visible").as_int(), -1);
  au::call(first, "SaveAs", {Variant(file("s1.csv")), Variant(6)});
  EXPECT_EQ(read(file("s1.csv")), "one\r\n");
  // Item 3 is "Second" because the chart sheet takes position 2 in Sheets.
  auto third = au::call(coll, "Item", {Variant(3)}).as_object();
  EXPECT_EQ(au::call(third, "Name").as_string(), "Second");
  auto active = au::call(wb, "ActiveSheet").as_object();
  EXPECT_EQ(au::call(active, "Index").as_int(), 3);
}

TEST_F(ExcelApplication, FailuresGiveTextsTheUserCanActOn) {
  auto wb = open(book_);
  // The system's text first, which callers may match, then what was asked for.
  EXPECT_EQ(error_of([&] { au::get(wb, "Sheets", {Variant(4)}); }), "Invalid index (sheet 4 of 3)");
  // Indexes start at 1, so 0 is out of range just like 4.
  EXPECT_EQ(error_of([&] { au::get(wb, "Sheets", {Variant(0)}); }), "Invalid index (sheet 0 of 3)");
  // Index 3 is valid in Sheets but fails in Worksheets, which holds only 2.
  EXPECT_EQ(error_of([&] { au::get(wb, "Worksheets", {Variant(3)}); }), "Invalid index (sheet 3 of 2)");
  EXPECT_EQ(error_of([&] { au::get(wb, "Sheets", {Variant("Nope")}); }), "Invalid index (no sheet named \"Nope\")");
  auto chart = au::get(wb, "Sheets", {Variant(2)}).as_object();
  EXPECT_EQ(au::get(chart, "Type").as_int(), sheets::kChartSheetType);
  EXPECT_EQ(au::get(au::get(wb, "Sheets", {Variant(1)}).as_object(), "Type").as_int(), sheets::kWorksheetType);
  // The chart sheet cannot be written as CSV, and the error says why.
  EXPECT_NE(error_of([&] { au::call(chart, "SaveAs", {Variant(file("c.csv")), Variant(6)}); }).find("chart sheet"),
            std::string::npos);
  // The refused format's number appears in the text, and the next check shows no file is left at
  // the target path.
  EXPECT_NE(error_of([&] { au::call(wb, "SaveAs", {Variant(file("x.xlsx")), Variant(51)}); }).find("file format 51"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file("x.xlsx")));
  // A folder that does not exist fails with the full target path in the text.
  EXPECT_NE(error_of([&] { au::call(wb, "SaveAs", {Variant(file("no/such/dir/a.csv")), Variant(6)}); }).find("no/such/dir/a.csv"),
            std::string::npos);
  EXPECT_EQ(error_of([&] { au::call(wb, "Frobnicate"); }), "Method 'Frobnicate' not supported by automation object");
  EXPECT_EQ(error_of([&] { open(file("missing.xlsx")); }),
            "Sorry, we couldn't find " + file("missing.xlsx") + ". Is it possible it was moved, renamed or deleted?");
}

TEST_F(ExcelApplication, EncryptedWorkbooksOpenWithTheSuppliedOrTheDefaultPassword) {
  auto books = au::call(app_, "Workbooks").as_object();
  const std::string plain = read(book_);
  std::ofstream(file("default.xlsx"), std::ios::binary) << testkit::encrypt_agile(plain, "VelvetSweatshop", "SHA512", 256, 1000);
  std::ofstream(file("secret.xlsx"), std::ios::binary) << testkit::encrypt_standard(plain, "secret");
  // Encrypted with the text of the password that the call below supplies (a number).
  std::ofstream(file("given.xlsx"), std::ios::binary) << testkit::encrypt_agile(plain, "51", "SHA512", 256, 1000);
  // After the path come a missing argument, true, another missing argument and the number 51; the
  // number matches given.xlsx through its text "51".
  const std::vector<Variant> with_password = {Variant::missing(), Variant(true), Variant::missing(), Variant(51)};
  auto open_with = [&](const std::string& path, bool password) {
    std::vector<Variant> args{Variant(path)};
    if (password) args.insert(args.end(), with_password.begin(), with_password.end());
    else args.insert(args.end(), {Variant::missing(), Variant(false)});
    return au::call(books, "Open", args).as_object();
  };
  for (bool password : {false, true}) {
    // A plain workbook and one with the default password open either way.
    auto wb = open_with(book_, password);
    auto enc = open_with(file("default.xlsx"), password);
    au::call(au::call(enc, "ActiveSheet").as_object(), "SaveAs", {Variant(file("enc.csv")), Variant(6)});
    EXPECT_EQ(read(file("enc.csv")), "two\r\n");
    // Count 2 shows that both workbooks stay open until Close is called.
    EXPECT_EQ(au::call(books, "Count").as_int(), 2);
    au::call(wb, "Close", {Variant(false)});
    au::call(enc, "Close", {Variant(false)});
  }
  auto given = open_with(file("given.xlsx"), true);
  au::call(au::call(given, "ActiveSheet").as_object(), "SaveAs", {Variant(file("given.csv")), Variant(6)});
  EXPECT_EQ(read(file("given.csv")), "two\r\n");
  au::call(given, "Close", {Variant(false)});
  // Without a password, a workbook that needs one other than the default fails with its path in
  // the text.
  EXPECT_EQ(error_of([&] { open_with(file("given.xlsx"), false); }),
            "The workbook \"" + file("given.xlsx") + "\" is protected by a password and cannot be opened");
  // Any other password fails at once: with a password supplied, in the
  // application's own words (its final "." trimmed like every error description).
  EXPECT_EQ(error_of([&] { open_with(file("secret.xlsx"), true); }),
            "The password you supplied is not correct. Verify that the CAPS LOCK key is off and be sure to use the "
            "correct capitalization");
  EXPECT_EQ(error_of([&] { open_with(file("secret.xlsx"), false); }),
            "The workbook \"" + file("secret.xlsx") + "\" is protected by a password and cannot be opened");
  // No failed Open leaves a workbook behind in the collection.
  EXPECT_EQ(au::call(books, "Count").as_int(), 0);
}

TEST_F(ExcelApplication, QuitClosesEverything) {
  auto wb = open(book_);
  auto books = au::call(app_, "Workbooks").as_object();
  EXPECT_EQ(au::call(books, "Count").as_int(), 1);
  // Quit closes every open workbook; the Workbooks object still answers with a count of 0, while
  // the workbook opened earlier reports that it is closed.
  au::call(app_, "Quit");
  EXPECT_EQ(au::call(books, "Count").as_int(), 0);
  EXPECT_NE(error_of([&] { au::call(wb, "Sheets"); }).find("closed"), std::string::npos);
}

}  // namespace

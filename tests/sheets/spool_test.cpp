// Rows spooled while a sheet is read go to a scratch file in the folder of the
// file being written, never elsewhere: a full target disk fails the sheet at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sheets/csv_writer.h"

namespace sheets {
namespace {

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() / ("tabrix-spool-" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Rows of one long text cell each, well beyond what is kept in memory.
  static void Feed(CsvBuilder& b) {
    Row row;
    row.text = std::string(100, 't');
    Cell cell;
    cell.type = CellType::Text;
    cell.text_len = static_cast<std::uint32_t>(row.text.size());
    row.cells.push_back(cell);
    const std::size_t rows = kSpoolMemoryLimit / row.text.size() + 1000;
    for (std::size_t i = 0; i < rows; ++i) {
      row.index = static_cast<std::uint32_t>(i);
      b.row(row);
    }
  }
  std::string Write(const std::string& spool_folder) {
    StyleFormats formats(styles_);
    CsvBuilder b(sst_, formats, false);
    b.set_spool_folder(spool_folder);
    Feed(b);
    std::string out;
    StringOutput o(out);
    b.finish(o);
    return out;
  }

  std::string dir_;
  SharedStrings sst_;
  Styles styles_;
};

TEST_F(SpoolTest, SpooledRowsGiveTheSameTextAndLeaveNothingBehind) {
  const std::string in_memory = Write("");
  EXPECT_EQ(Write(dir_), in_memory);
  EXPECT_GT(in_memory.size(), kSpoolMemoryLimit);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(SpoolTest, TheSpoolIsWrittenInTheGivenFolderOnly) {
  // A folder that cannot take the spool fails the sheet when the rows spill,
  // instead of the spool going somewhere else.
  StyleFormats formats(styles_);
  CsvBuilder b(sst_, formats, false);
  b.set_spool_folder(dir_ + "missing/");
  try {
    Feed(b);
    FAIL() << "the rows were spooled elsewhere";
  } catch (const SpoolError& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
}

}  // namespace
}  // namespace sheets

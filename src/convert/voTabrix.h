// The product's converter: every worker of a run is a TvoTabrix, which turns one
// workbook into CSV files through the spreadsheet application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/voExcelOle.h"

class TvoProject;

class TvoTabrix : public TvoExcelOle {
 public:
  TvoTabrix(std::shared_ptr<TvoBatch> Batch, std::int32_t ThreadsCount, TvoNodeEvent OnNode);

  // Names the target (an error of the naming is raised to the worker loop; an
  // existing target with "IsOverwrite" skip skips the entry), opens the workbook,
  // saves the sheets that "AllSheets" and "Sheet" choose under temporary names in
  // the target folder, closes the workbook, puts every file in place only when all
  // of them are complete (PublishTargets), treats the source and records a
  // success. Any platform::Exception after the naming makes the entry a failure
  // with the error's text: its temporary files are removed, the old targets and
  // the source are left as they were.
  //
  //   AllSheets  Sheet       saved
  //   on         0           the workbook, to the target
  //   on         -1          every sheet i to SheetFileName(target, i)
  //   on         1 or more   sheet "Sheet", to the target
  //   on         -2 or less  the active sheet, to the target
  //   off        0 or less   the active sheet, to the target
  //   off        1 or more   sheet "Sheet", to the target
  //
  // Every sheet: each file follows "IsOverwrite" as a single target does; the
  // result text is the first file written, with " (+N)" when N more were written;
  // when every file is skipped the entry is skipped. The source is deleted or
  // renamed only when every sheet was written by this conversion. A run that is
  // being interrupted abandons the workbook between two sheets.
  void Convert(TvoBatch* Batch, TvoNode* Node) override;

  // The file of sheet Index in every-sheet mode: the folder of Target, "Sheet",
  // the number, "_" and the file name of Target (/out/Sheet2_a.csv for /out/a.csv).
  static std::string SheetFileName(const std::string& Target, std::int32_t Index);

 private:
  // Saves what "AllSheets" and "Sheet" choose; returns the number of sheet files
  // skipped because they exist ("IsOverwrite" skip, every-sheet mode).
  std::int32_t SaveSheets(TvoBatch* Batch, const std::string& Target, std::vector<Pending>& Files);
  // "AllSheets" on and "Sheet" -1: one file per sheet.
  static bool EverySheet();
  // False for a sheet whose Type says it has no cells (a chart or dialog sheet).
  static bool HasCells(const platform::automation::ObjectPtr& Sheet);
};

// The converter class of this product: makes TvoTabrix workers.
std::shared_ptr<TvoConvertor> voTabrixClass(std::shared_ptr<TvoBatch> Batch, std::int32_t ThreadsCount,
                                            TvoNodeEvent OnNode);

// The product's title and version.
inline constexpr const char* kTabrixTitle = "Tabrix Converter";
inline constexpr const char* kTabrixVersion = "2020.12.1118.2541";

// The converter module's start-up step: the product's constants in the project
// (converter class, masks, filters, extensions, product id, title, version) and the
// batch's switch that leaves out "~$" lock files.
void voTabrixStartup(TvoProject& Project);

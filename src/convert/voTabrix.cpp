#include "convert/voTabrix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "batch/voBatch.h"
#include "core/voProject.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

namespace au = platform::automation;

TvoTabrix::TvoTabrix(std::shared_ptr<TvoBatch> Batch, std::int32_t ThreadsCount, TvoNodeEvent OnNode)
    : TvoExcelOle(std::move(Batch), ThreadsCount, std::move(OnNode)) {}

std::string TvoTabrix::SheetFileName(const std::string& Target, std::int32_t Index) {
  return platform::path::folder_part(Target) + "Sheet" + std::to_string(Index) + "_" +
         platform::path::file_name_part(Target);
}

bool TvoTabrix::EverySheet() { return voProject->GetBool("AllSheets", true) && voProject->GetInt("Sheet", 0) == -1; }

bool TvoTabrix::HasCells(const au::ObjectPtr& Sheet) {
  try {
    const std::int32_t type = au::get(Sheet, "Type").as_int();
    return type != kXlChart && type != kXlDialogSheet;
  } catch (const au::Error&) {
    return true;  // a sheet that cannot tell is saved like a worksheet
  }
}

std::int32_t TvoTabrix::SaveSheets(TvoBatch* Batch, const std::string& Target, std::vector<Pending>& Files) {
  const bool all_sheets = voProject->GetBool("AllSheets", true);
  const std::int32_t sheet = voProject->GetInt("Sheet", 0);
  const au::Variant csv(kCsvFileFormat);
  // Saves one file under its temporary name; an error that names the temporary
  // file names the target instead.
  auto save = [&](const au::ObjectPtr& what, const std::string& target) {
    Files.push_back({StagingName(target), target});
    const std::string staged = Files.back().Staged;
    try {
      au::call(what, "SaveAs", {staged, csv});
    } catch (const platform::Exception& e) {
      const std::string text = e.what();
      if (text.find(staged) == std::string::npos) throw;
      throw platform::Exception(platform::text::replace_all(text, staged, target));
    }
  };

  if (all_sheets && sheet == 0) {
    save(FWorkbook, Target);
  } else if (all_sheets && sheet == -1) {
    const bool skip = voProject->IsOverwrite() == 9;
    std::int32_t skipped = 0;
    const std::int32_t n = au::call(au::call(FWorkbook, "Sheets").as_object(), "Count").as_int();
    if (n <= 0) throw platform::Exception("The workbook has no sheet to save");
    std::int32_t with_cells = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
      if (Batch->HandOutStopped()) throw platform::Exception("The run was interrupted before every sheet was saved");
      const au::ObjectPtr one = au::get(FWorkbook, "Sheets", {i}).as_object();
      // Chart and dialog sheets have no cells and get no file, as the application
      // goes on with the next sheet; the numbers stay the places in the whole list.
      if (!HasCells(one)) continue;
      ++with_cells;
      const std::string target = SheetFileName(Target, i);
      if (skip && platform::path::file_exists(target) && !Batch->TargetClaimed(target)) {
        ++skipped;
        continue;
      }
      save(one, target);
    }
    if (with_cells == 0) throw platform::Exception("The workbook has no sheet with cells to save (only chart or dialog sheets)");
    return skipped;
  } else if (sheet >= 1) {
    save(au::get(FWorkbook, "Sheets", {sheet}).as_object(), Target);
  } else {
    save(au::call(FWorkbook, "ActiveSheet").as_object(), Target);
  }
  return 0;
}

void TvoTabrix::Convert(TvoBatch* Batch, TvoNode* Node) {
  std::vector<Pending> files;
  std::vector<std::string> written;
  // Old files of a set being replaced, moved aside (where they are, where they were)
  // until the whole new set is in place.
  std::vector<Pending> set_aside;
  try {
    // A target folder that cannot be created fails the entry here, once.
    const std::string target = PlannedTarget(Batch, Node);
    // A file this run wrote is no reason to skip: the later source gets another name.
    if (!EverySheet() && voProject->IsOverwrite() == 9 && platform::path::file_exists(target) &&
        !Batch->TargetClaimed(target)) {
      Node->Status = TvoNode::Success;
      return;
    }
    OpenWorkbook(Node->SourceFile);
    const std::int32_t skipped = SaveSheets(Batch, target, files);
    CloseWorkbook();
    if (files.empty()) {
      // Every sheet's file exists and is kept: the entry is skipped.
      Node->Status = TvoNode::Success;
    } else {
      if (files.size() > 1 && voProject->IsOverwrite() == 1) {
        // Replacing several files: a later one that cannot be put in place must not
        // leave the earlier ones neither old nor new.
        for (const Pending& f : files) {
          if (!platform::path::file_exists(f.Target) || Batch->TargetClaimed(f.Target)) continue;
          const std::string aside = StagingName(f.Target);
          if (platform::file::move_no_replace(f.Target, aside) == 0) set_aside.push_back({aside, f.Target});
        }
      }
      // A skipped sheet's file may hold another workbook's data: the source stays
      // (the files written still take its times).
      const bool treat_source = skipped == 0;
      // A source that is to go is deleted or renamed only once its CSV files and
      // their names are on the disk, so that a power loss cannot lose both; a source
      // that stays needs no such wait.
      const bool durable = treat_source && TreatsSource();
      if (durable) SyncFiles(files);
      PublishTargets(Batch, files, written);
      if (durable) SyncFolders(Batch->TargetDir, written);
      FinishSource(Batch, Node, written, treat_source);
      Node->ResultText = written.front();
      if (written.size() > 1) Node->ResultText += " (+" + std::to_string(written.size() - 1) + ")";
      Node->Status = TvoNode::Success;
      Batch->AddSuccess();
    }
  } catch (const platform::Exception& e) {
    // All or nothing: what this workbook put in place already is taken back.
    for (const std::string& w : written) {
      platform::file::remove_file(w);
      Batch->ReleaseTarget(w);
    }
    for (const Pending& old : set_aside) ::rename(old.Staged.c_str(), old.Target.c_str());
    set_aside.clear();
    Node->ResultText = e.what();
    Node->Status = TvoNode::Failure;
    Batch->AddFailure(e.what());
  }
  for (const Pending& f : files) platform::file::remove_file(f.Staged);
  // The new set is in place: the old files it replaced go; one whose name the set
  // did not take (it took other names) comes back.
  for (const Pending& old : set_aside) {
    if (std::find(written.begin(), written.end(), old.Target) != written.end()) platform::file::remove_file(old.Staged);
    else ::rename(old.Staged.c_str(), old.Target.c_str());
  }
  CloseWorkbook();
}

std::shared_ptr<TvoConvertor> voTabrixClass(std::shared_ptr<TvoBatch> Batch, std::int32_t ThreadsCount,
                                            TvoNodeEvent OnNode) {
  return std::make_shared<TvoTabrix>(std::move(Batch), ThreadsCount, std::move(OnNode));
}

void voTabrixStartup(TvoProject& Project) {
  Project.FConverterClass = voTabrixClass;
  Project.FSourceMask = "*.xls?";
  Project.FSourceFilter = "Excel Workbook (*.xls;*.xlsx)|*.xls;*.xlsx";
  Project.FTargetExt = ".csv";
  Project.FProductId = "tabrix";
  Project.FProjectExt = ".batch-" + Project.FProductId;
  Project.FProjectFilter = "Tabrix Project|*" + Project.FProjectExt;
  Project.FTitle = kTabrixTitle;
  voSkipLockFiles.store(true);
  Project.FVersion = kTabrixVersion;
}

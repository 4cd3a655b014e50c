/*
 * Table model of the result list: one row per batch entry, with a status icon, the file name and
 * the first line of the result. Apply takes a batch of updates keyed by entry index, grows the
 * rows up to the highest index and keeps FDone counting rows per status, 0 running, 1 success and
 * 2 failure. Clear empties the rows and counts together, and ExportLine renders a row as text for
 * the saved list.
 */
#include "ui/voResultModel.h"

#include <algorithm>

#include "ui/voIcons.h"
#include "ui/voQtSupport.h"

TvoResultModel::TvoResultModel(QObject* Parent) : QAbstractTableModel(Parent) {}

int TvoResultModel::rowCount(const QModelIndex& Parent) const {
  // A flat table: only the invalid root index has rows, and the same holds for the three columns.
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TvoResultModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : 3; }

QVariant TvoResultModel::data(const QModelIndex& Index, int Role) const {
  // A row outside the current rows gives an empty variant.
  if (!Index.isValid() || Index.row() >= Count()) return {};
  const Row& r = At(Index.row());
  switch (Role) {
    case Qt::DecorationRole:
      // The status 0, 1 or 2 doubles as the icon index: running, success or failure.
      if (Index.column() == 0) return voIcon(r.Status);
      return {};
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      if (Index.column() == 1) return r.File;
      if (Index.column() == 2) return r.Result;
      return {};
    case Qt::UserRole:
      // UserRole gives the raw status for any column of the row.
      return r.Status;
    default:
      return {};
  }
}

QVariant TvoResultModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
  static const char* const kCaptions[] = {"@", "File Name", "Result"};
  return Section >= 0 && Section < 3 ? QString::fromLatin1(kCaptions[Section]) : QVariant();
}

void TvoResultModel::Apply(const std::vector<TvoListUpdate>& Updates) {
  if (Updates.empty()) return;
  int top = -1;
  // Example: with 3 rows and updates for indexes 1 and 5, top is 5, rows 3 to 5 are inserted and
  // FDone[0] grows by 3.
  for (const auto& u : Updates) top = std::max(top, u.Index);
  const int old_count = Count();
  if (top >= old_count) {
    beginInsertRows({}, old_count, top);
    FRows.resize(static_cast<std::size_t>(top) + 1);
    FDone[0] += top + 1 - old_count;
    endInsertRows();
  }
  int first = Count(), last = -1;
  for (const auto& u : Updates) {
    if (u.Index < 0) continue;
    Row& r = FRows[static_cast<std::size_t>(u.Index)];
    // Only the first non-empty file name is kept; later reports for the row do not rename it.
    if (r.File.isEmpty()) r.File = voQ(u.File);
    if (u.HasResult) {
      // The text after the file name and a line break is the result; a result
      // with line breaks of its own keeps only its first line in the column.
      const std::string& result = u.Result;
      r.Result = voQ(result.substr(0, result.find_first_of("\r\n")));
      r.HasResult = true;
      // Any status other than 1 or 2 counts as running, which keeps every FDone index in 0 to 2.
      const int status = (u.Status == 1 || u.Status == 2) ? u.Status : 0;
      // The row moves from its old status count to the new one, so a second result for the same
      // row is not counted twice.
      --FDone[static_cast<std::size_t>(r.Status)];
      r.Status = status;
      ++FDone[static_cast<std::size_t>(status)];
    }
    // Rows inserted in this call are already announced by the insert, so only older rows join one
    // dataChanged range from the lowest to the highest index.
    if (u.Index < old_count) {
      first = std::min(first, u.Index);
      last = std::max(last, u.Index);
    }
  }
  if (last >= first) emit dataChanged(index(first, 0), index(last, 2));
}

void TvoResultModel::Clear() {
  beginResetModel();
  FRows.clear();
  FDone = {};
  endResetModel();
}

std::string TvoResultModel::ExportLine(const Row& Row) {
  const char* word = Row.Status == 1 ? "Success" : Row.Status == 2 ? "Failure" : "Running";
  return "[" + std::string(word) + "] => " + voS(Row.File) + " => " + voS(Row.Result);
}

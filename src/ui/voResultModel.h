// The rows of the result list: one per batch entry, at the entry's index, with its
// status icon, source and result text. Updates arrive in batches on the main
// thread, so that a long search or run repaints the list once per batch and not
// once per entry.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>

#include <array>
#include <string>
#include <vector>

// One report about an entry: its appearance (File only) or its result.
struct TvoListUpdate {
  int Index = 0;
  int Status = 0;
  std::string File;
  std::string Result;
  bool HasResult = false;
};

class TvoResultModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Row {
    int Status = 0;  // the icon: 0 running or waiting, 1 success, 2 failure
    QString File;
    QString Result;
    bool HasResult = false;
  };

  explicit TvoResultModel(QObject* Parent = nullptr);

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

  // Applies the updates in order. An entry's row is its index: rows missing below
  // an index are inserted (waiting, without text) and filled by their own report.
  // An appearance never takes back a result that came first.
  void Apply(const std::vector<TvoListUpdate>& Updates);
  void Clear();

  const Row& At(int Index) const { return FRows.at(static_cast<std::size_t>(Index)); }
  int Count() const { return static_cast<int>(FRows.size()); }
  int SuccessCount() const { return FDone[1]; }
  int FailureCount() const { return FDone[2]; }

  // "[Success] => source => result": the status word ("Success", "Failure", else
  // "Running"), the source and the result text.
  static std::string ExportLine(const Row& Row);

 private:
  std::vector<Row> FRows;
  std::array<int, 3> FDone{};  // rows per status
};

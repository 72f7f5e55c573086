// One table model over a store of the recorder model: a row per record in
// the store's order, the columns as the window describes them. The model
// follows the store's list and holds nothing of its own, so every view of
// one store shows the same rows.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <vector>

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>

#include "viewer/recorder/ResourceStore.h"

namespace Ui::Recorder {

template <typename Record>
struct StoreColumn {
    QString title;
    // The cell's value for a role (DisplayRole, DecorationRole, ...); an
    // invalid QVariant for a role the column does not give.
    std::function<QVariant(const Record& record, int role)> data;
};

class StoreTableModelBase : public QAbstractTableModel {
  public:
    explicit StoreTableModelBase(Viewer::Recorder::ResourceStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The Id of the row's record; 0 for none.
    int idAt(int row) const;
    // The row of the record with the Id; -1 when none has it.
    int rowOf(int id) const;

  protected:
    QPointer<Viewer::Recorder::ResourceStore> store_;
};

template <typename Record>
class StoreTableModel final : public StoreTableModelBase {
  public:
    StoreTableModel(Viewer::Recorder::ListStore<Record>& store, std::vector<StoreColumn<Record>> columns,
                    QObject* parent = nullptr)
        : StoreTableModelBase(store, parent), records_(&store), columns_(std::move(columns)) {}

    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const Record* record = recordAt(index.row());
        if (record == nullptr || index.column() < 0 || index.column() >= columnCount()) return {};
        const StoreColumn<Record>& column = columns_[static_cast<std::size_t>(index.column())];
        return column.data ? column.data(*record, role) : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= columnCount())
            return {};
        return columns_[static_cast<std::size_t>(section)].title;
    }
    const Record* recordAt(int row) const {
        if (!store_ || row < 0 || row >= rowCount()) return nullptr;
        return &records_->records()[static_cast<std::size_t>(row)];
    }

  private:
    Viewer::Recorder::ListStore<Record>* records_;
    std::vector<StoreColumn<Record>> columns_;
};

}  // namespace Ui::Recorder

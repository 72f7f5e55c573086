#include "ui/recorder/StoreTableModel.h"

namespace Ui::Recorder {

StoreTableModelBase::StoreTableModelBase(Viewer::Recorder::ResourceStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(&store) {
    // The store says only that its list changed, not how: the views start
    // over (they keep their selection by Id through idAt and rowOf).
    connect(&store, &Viewer::Recorder::ResourceStore::listChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(&store, &QObject::destroyed, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int StoreTableModelBase::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !store_ ? 0 : store_->count();
}

int StoreTableModelBase::idAt(int row) const {
    return store_ ? store_->idAt(row) : 0;
}

int StoreTableModelBase::rowOf(int id) const {
    return store_ ? store_->rowOf(id) : -1;
}

}  // namespace Ui::Recorder

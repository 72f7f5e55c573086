// The rows of a Container settings table: one per capability of the edited
// Container's driver (unless hidden) followed by one per capability of the
// Container's own list, each with the parameter's label and its value.
//
// The model edits a private copy of the Container it is given; its owner
// reads the result back from container(). A new copy starts locked: nothing
// can be edited until the owner unlocks it.
//
// Threads: main thread only.
#pragma once

#include <QAbstractTableModel>

#include <set>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"

namespace Ui {

class QVContainerSettingsModel final : public QAbstractTableModel {
  public:
    enum Column { NameColumn = 0, ValueColumn = 1 };
    // The value column's extra roles, for the editors.
    enum Role {
        KindRole = Qt::UserRole + 1,  // the capability's type (Capability::Type)
        ParamRole,                    // the parameter's id
        ChoicesRole,                  // a StringEnum's display names, in order
    };

    explicit QVContainerSettingsModel(QObject* parent = nullptr);

    QVLib::Container* container() const { return container_.get(); }
    // The held copy itself: reloads only and keeps the lock. Another
    // Container: a parentless copy of its parameters, own capabilities and
    // driver replaces the held one. Null: the held copy stays. In both of
    // the latter cases the table locks.
    void setContainer(QVLib::Container* container);

    bool isLocked() const { return locked_; }
    // Stores the lock and reloads.
    void setLocked(bool locked);
    bool hideApiCaps() const { return hideApiCaps_; }
    // Takes effect at the next reload.
    void setHideApiCaps(bool hide) { hideApiCaps_ = hide; }
    void reload();

    // 0 without a Container; else the driver's list (unless hidden at the
    // last reload) plus the own list.
    int capsCount() const;
    // 0 and the entry of a row, -1 when there is no Container or no such row.
    int capabilityAtIndex(int row, QVLib::ParamName& id, const QVLib::Capability*& capability) const;
    // True for a value cell that is edited as text (number, text, secret text).
    bool isTextCell(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    QVariant valueData(int row, QVLib::ParamName id, const QVLib::Capability& capability, int role) const;
    // The stored text of a StringEnum and its index among the values (-1 when absent).
    int enumIndex(QVLib::ParamName id, const QVLib::Capability& capability, std::string& text) const;

    QVLib::AutoContainer container_;
    bool locked_ = true;
    bool hideApiCaps_ = false;
    // hideApiCaps_ as the last reload took it: the rows change only with a reset.
    bool driverRowsHidden_ = false;
    // Rows whose out-of-list choice was logged since the last reload.
    mutable std::set<int> loggedRows_;
};

}  // namespace Ui

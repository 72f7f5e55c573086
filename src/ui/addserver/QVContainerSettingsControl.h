// The generic editor of a device's parameters: a two-column table of names
// and values with one editor per capability kind (check box, number, text,
// secret text, pop-up list) and a pane that explains the selected
// parameter. It edits a private copy of the Container it is given (see
// QVContainerSettingsModel); its owner reads the result from container().
//
// Threads: main thread only.
#pragma once

#include <QStyledItemDelegate>
#include <QWidget>

#include "QVLib/Container/Capability.h"
#include "ui/addserver/QVContainerSettingsModel.h"

class QTableView;
class QTextEdit;

namespace Ui {

// Makes the value cells' editors: a number field, a text field, a secret
// text field or a pop-up list; check boxes are the table's own.
class QVContainerSettingsDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // Writes the editor's value and closes it.
    void finishEditing(QWidget* editor);
};

class QVContainerSettingsControl final : public QWidget {
  public:
    explicit QVContainerSettingsControl(QWidget* parent = nullptr);

    QVLib::Container* container() const { return model_->container(); }
    void setContainer(QVLib::Container* container);
    bool isLocked() const { return model_->isLocked(); }
    // On a change: stores, reloads, then makeCurrentRowEditable.
    void setIsLocked(bool locked);
    bool hideApiCaps() const { return model_->hideApiCaps(); }
    void setHideApiCaps(bool hide) { model_->setHideApiCaps(hide); }
    // Reloads the table and shows the description of the selected row.
    void reload();
    // Edits the row after the first.
    void editFirstField() { editFieldAtIndex(1); }
    // Starts editing the value of the row, its text selected, and shows its description.
    void editFieldAtIndex(int row);
    // Ends the edit under way, writing its value.
    void stopEditing();
    // Replaces the copy's own capability list and reloads.
    void setCapabilities(const QVLib::CapabilityList& capabilities);
    // Removes the motion and notification settings from the list, then
    // setCapabilities with it.
    void hideMotionCapabilities(QVLib::CapabilityList& capabilities);
    int capsCount() const { return model_->capsCount(); }
    int capabilityAtIndex(int row, QVLib::ParamName& id, const QVLib::Capability*& capability) const {
        return model_->capabilityAtIndex(row, id, capability);
    }
    void showDescriptionForRow(int row);
    // Unlocked with a text row selected: starts editing it.
    void makeCurrentRowEditable();

    QTableView* tableView() const { return table_; }
    QTextEdit* descriptionView() const { return description_; }
    QVContainerSettingsModel* model() const { return model_; }

  private:
    int selectedRow() const;

    QVContainerSettingsModel* model_;
    QVContainerSettingsDelegate* delegate_;
    QTableView* table_;
    QTextEdit* description_;
};

}  // namespace Ui

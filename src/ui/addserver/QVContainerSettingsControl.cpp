#include "ui/addserver/QVContainerSettingsControl.h"

#include <QComboBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

#include "QVLib/Container/ParamName.h"

namespace Ui {

using QVLib::Capability;
using QVLib::ParamName;

namespace {

// The table's spacing between cells, as the settings screens have it.
constexpr int kCellSpacingX = 3;
constexpr int kCellSpacingY = 5;
constexpr int kDescriptionHeight = 80;

// The motion and notification settings that hideMotionCapabilities removes;
// 150 is the ONVIF security mode.
constexpr int kMotionCapabilityIds[] = {6000, 6001, 6002, 89, 73, 92, 90, 97, 98, 150, 38};

}  // namespace

// --- The editors ---

QWidget* QVContainerSettingsDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                   const QModelIndex& index) const {
    const int kind = index.data(QVContainerSettingsModel::KindRole).toInt();
    const auto id = static_cast<ParamName>(index.data(QVContainerSettingsModel::ParamRole).toInt());
    switch (kind) {
        case Capability::Int: {
            auto* field = new QLineEdit(parent);
            field->setValidator(new QIntValidator(field));
            field->setFrame(false);
            return field;
        }
        case Capability::String: {
            auto* field = new QLineEdit(parent);
            if (id == ParamName::Password) field->setEchoMode(QLineEdit::Password);
            field->setFrame(false);
            return field;
        }
        case Capability::StringEnum: {
            auto* popUp = new QComboBox(parent);
            popUp->setFrame(false);
            popUp->addItems(index.data(QVContainerSettingsModel::ChoicesRole).toStringList());
            // A choice is written as soon as it is made.
            connect(popUp, &QComboBox::activated, this, [this, popUp] {
                emit const_cast<QVContainerSettingsDelegate*>(this)->commitData(popUp);
            });
            return popUp;
        }
        default:
            return nullptr;
    }
}

void QVContainerSettingsDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QVariant value = index.data(Qt::EditRole);
    if (auto* popUp = qobject_cast<QComboBox*>(editor))
        popUp->setCurrentIndex(value.toInt());
    else if (auto* field = qobject_cast<QLineEdit*>(editor))
        field->setText(value.toString());
}

void QVContainerSettingsDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                               const QModelIndex& index) const {
    if (auto* popUp = qobject_cast<QComboBox*>(editor)) {
        if (popUp->currentIndex() >= 0) model->setData(index, popUp->currentIndex(), Qt::EditRole);
    } else if (auto* field = qobject_cast<QLineEdit*>(editor)) {
        if (index.data(QVContainerSettingsModel::KindRole).toInt() == Capability::Int)
            model->setData(index, field->text().toInt(), Qt::EditRole);
        else
            model->setData(index, field->text(), Qt::EditRole);
    }
}

void QVContainerSettingsDelegate::finishEditing(QWidget* editor) {
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// --- The table ---

QVContainerSettingsControl::QVContainerSettingsControl(QWidget* parent)
    : QWidget(parent),
      model_(new QVContainerSettingsModel(this)),
      delegate_(new QVContainerSettingsDelegate(this)),
      table_(new QTableView(this)),
      description_(new QTextEdit(this)) {
    setObjectName("containerSettings");
    table_->setObjectName("settingsTable");
    table_->setModel(model_);
    table_->setItemDelegateForColumn(QVContainerSettingsModel::ValueColumn, delegate_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::SelectedClicked);
    table_->setShowGrid(false);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QVContainerSettingsModel::NameColumn,
                                                     QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setStyleSheet(
        QString("QTableView::item { padding: %1px %2px; }").arg(kCellSpacingY / 2).arg(kCellSpacingX));
    description_->setObjectName("settingsDescription");
    description_->setReadOnly(true);
    description_->setFixedHeight(kDescriptionHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(table_, 1);
    column->addWidget(description_);

    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                makeCurrentRowEditable();
                showDescriptionForRow(current.isValid() ? current.row() : -1);
            });
}

int QVContainerSettingsControl::selectedRow() const {
    const QModelIndex current = table_->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void QVContainerSettingsControl::setContainer(QVLib::Container* container) {
    const int row = selectedRow();
    model_->setContainer(container);
    if (row >= 0 && row < model_->rowCount()) {
        const QSignalBlocker quiet(table_->selectionModel());
        table_->setCurrentIndex(model_->index(row, QVContainerSettingsModel::NameColumn));
    }
    showDescriptionForRow(selectedRow());
}

void QVContainerSettingsControl::setIsLocked(bool locked) {
    if (locked == model_->isLocked()) return;
    const int row = selectedRow();
    model_->setLocked(locked);
    if (row >= 0 && row < model_->rowCount()) {
        const QSignalBlocker quiet(table_->selectionModel());
        table_->setCurrentIndex(model_->index(row, QVContainerSettingsModel::NameColumn));
    }
    showDescriptionForRow(selectedRow());
    makeCurrentRowEditable();
}

void QVContainerSettingsControl::reload() {
    setContainer(model_->container());
}

void QVContainerSettingsControl::editFieldAtIndex(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const QModelIndex value = model_->index(row, QVContainerSettingsModel::ValueColumn);
    {
        const QSignalBlocker quiet(table_->selectionModel());
        table_->setCurrentIndex(value);
    }
    table_->edit(value);
    if (auto* field = qobject_cast<QLineEdit*>(table_->indexWidget(value))) field->selectAll();
    showDescriptionForRow(row);
}

void QVContainerSettingsControl::stopEditing() {
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid()) return;
    QWidget* editor = table_->indexWidget(current.siblingAtColumn(QVContainerSettingsModel::ValueColumn));
    // Only an open editor has a widget at its cell.
    if (editor) delegate_->finishEditing(editor);
}

void QVContainerSettingsControl::setCapabilities(const QVLib::CapabilityList& capabilities) {
    stopEditing();
    if (QVLib::Container* c = model_->container()) c->setCapabilities(QVLib::CapabilityList(capabilities));
    reload();
}

void QVContainerSettingsControl::hideMotionCapabilities(QVLib::CapabilityList& capabilities) {
    for (const int id : kMotionCapabilityIds) capabilities.removeCapability(static_cast<ParamName>(id));
    setCapabilities(capabilities);
}

void QVContainerSettingsControl::showDescriptionForRow(int row) {
    description_->clear();
    ParamName id{};
    const Capability* capability = nullptr;
    if (row < 0 || model_->capabilityAtIndex(row, id, capability) != 0) return;
    description_->setPlainText(QString::fromStdString(QVLib::getParamDescription(id)));
}

void QVContainerSettingsControl::makeCurrentRowEditable() {
    const int row = selectedRow();
    if (model_->isLocked() || row < 0 || !model_->isTextCell(row)) return;
    editFieldAtIndex(row);
}

}  // namespace Ui

#include "ui/layouts/QVLayoutListWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "viewer/display/Display.h"
#include "viewer/display/Layout.h"

namespace Ui::Layouts {

QVLayoutListWindow::QVLayoutListWindow(Viewer::QVDisplay& display, QWidget* parent)
    : QDialog(parent),
      display_(display),
      defaultLayoutCount_(static_cast<int>(QVLib::getDefaultLayouts().size())) {
    setObjectName("QVLayoutListWindow");
    setWindowTitle("Layouts");
    table_ = new QTableWidget(this);
    table_->setObjectName("layoutTable");
    table_->setColumnCount(1);
    table_->setHorizontalHeaderLabels({"Name"});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    delete_ = new QPushButton("Delete", this);
    close_ = new QPushButton("Close", this);
    close_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    auto* column = new QVBoxLayout(this);
    column->addWidget(table_, 1);
    column->addLayout(buttons);

    connect(table_, &QTableWidget::itemSelectionChanged, this, &QVLayoutListWindow::selectionChanged);
    connect(delete_, &QPushButton::clicked, this, &QVLayoutListWindow::onDelete);
    connect(close_, &QPushButton::clicked, this, &QVLayoutListWindow::onClose);
    reload();
    // The first user layout is selected when there is one.
    if (table_->rowCount() > defaultLayoutCount_) table_->selectRow(defaultLayoutCount_);
    selectionChanged();
}

void QVLayoutListWindow::reload() {
    const std::vector<QVLib::Layout>& layouts = display_.layouts();
    table_->clearContents();
    table_->setRowCount(static_cast<int>(layouts.size()));
    for (std::size_t row = 0; row < layouts.size(); ++row)
        table_->setItem(static_cast<int>(row), 0,
                        new QTableWidgetItem(QString::fromStdString(layouts[row].name)));
    table_->clearSelection();
    selectionChanged();
}

void QVLayoutListWindow::selectionChanged() {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    canRemove_ = !rows.isEmpty() && rows.first().row() >= defaultLayoutCount_;
    delete_->setEnabled(canRemove_);
}

void QVLayoutListWindow::onDelete() {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const int row = rows.first().row();
    // The presets are never removed, whatever enabled the action.
    if (row < defaultLayoutCount_ || row >= static_cast<int>(display_.layouts().size())) return;
    display_.removeLayoutAtIndex(row);
    reload();
}

}  // namespace Ui::Layouts

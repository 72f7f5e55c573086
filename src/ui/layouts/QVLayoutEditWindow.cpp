#include "ui/layouts/QVLayoutEditWindow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/layouts/LayoutEditing.h"
#include "ui/layouts/QVLayoutEditView.h"

namespace Ui::Layouts {

namespace {

int clampIndex(int index) {
    return std::clamp(index, 0, kMaxGrid - kMinGrid);
}

}  // namespace

QStringList QVLayoutEditWindow::colValues() {
    QStringList values;
    for (int n = kMinGrid; n <= kMaxGrid; ++n) values << QString::number(n);
    return values;
}

QVLayoutEditWindow::QVLayoutEditWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("QVLayoutEditWindow");
    setWindowTitle("New Layout");
    view_ = new QVLayoutEditView(this);
    view_->setMinimumSize(480, 320);
    colsMenu_ = new QComboBox(this);
    colsMenu_->setObjectName("colsMenu");
    colsMenu_->addItems(colValues());
    rowsMenu_ = new QComboBox(this);
    rowsMenu_->setObjectName("rowsMenu");
    rowsMenu_->addItems(colValues());
    nameField_ = new QLineEdit(this);
    nameField_->setObjectName("nameField");
    reset_ = new QPushButton("Reset", this);
    add_ = new QPushButton("Add", this);
    add_->setDefault(true);
    cancel_ = new QPushButton("Cancel", this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Columns:", this));
    top->addWidget(colsMenu_);
    top->addWidget(new QLabel("Rows:", this));
    top->addWidget(rowsMenu_);
    top->addWidget(new QLabel("Name:", this));
    top->addWidget(nameField_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(reset_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(add_);
    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(view_, 1);
    column->addLayout(buttons);

    {
        const QSignalBlocker blockCols(colsMenu_);
        const QSignalBlocker blockRows(rowsMenu_);
        colsMenu_->setCurrentIndex(colsIndex());
        rowsMenu_->setCurrentIndex(rowsIndex());
    }
    nameField_->setText(view_->name());
    reset_->setEnabled(view_->canReset());

    connect(colsMenu_, &QComboBox::currentIndexChanged, this, &QVLayoutEditWindow::setColsIndex);
    connect(rowsMenu_, &QComboBox::currentIndexChanged, this, &QVLayoutEditWindow::setRowsIndex);
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) { view_->setName(text); });
    connect(view_, &QVLayoutEditView::canResetChanged, reset_, &QPushButton::setEnabled);
    connect(reset_, &QPushButton::clicked, this, &QVLayoutEditWindow::onReset);
    connect(add_, &QPushButton::clicked, this, &QVLayoutEditWindow::onAdd);
    connect(cancel_, &QPushButton::clicked, this, &QVLayoutEditWindow::onCancel);
}

int QVLayoutEditWindow::colsIndex() const {
    return view_->cols() - kMinGrid;
}

int QVLayoutEditWindow::rowsIndex() const {
    return view_->rows() - kMinGrid;
}

void QVLayoutEditWindow::setColsIndex(int index) {
    index = clampIndex(index);
    view_->setCols(index + kMinGrid);
    const QSignalBlocker block(colsMenu_);
    colsMenu_->setCurrentIndex(index);
}

void QVLayoutEditWindow::setRowsIndex(int index) {
    index = clampIndex(index);
    view_->setRows(index + kMinGrid);
    const QSignalBlocker block(rowsMenu_);
    rowsMenu_->setCurrentIndex(index);
}

QString QVLayoutEditWindow::name() const {
    return view_->name();
}

void QVLayoutEditWindow::setName(const QString& name) {
    view_->setName(name);
    nameField_->setText(view_->name());
}

void QVLayoutEditWindow::onReset() {
    view_->setCols(view_->cols());
}

}  // namespace Ui::Layouts

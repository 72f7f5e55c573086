#include "ui/devices/QVAddServerSheet.h"

#include <QDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "QVLib/Container/ParamName.h"

namespace Ui {

using QVLib::ParamName;

namespace {
constexpr int kMaxPort = 65535;
}

QVAddServerSheet::QVAddServerSheet() {
    build();
}

QVAddServerSheet::QVAddServerSheet(std::vector<QVDiscoveredDevice> discovered)
    : discovered_(std::move(discovered)) {
    build();
}

QVAddServerSheet::~QVAddServerSheet() {
    if (!dialog_) return;
    QObject::disconnect(dialog_, nullptr, nullptr, nullptr);
    for (QPushButton* b : {add_, other_, report_, cancel_}) QObject::disconnect(b, nullptr, dialog_, nullptr);
    dialog_->hide();
    // A button's own click may end the sheet: the dialog then goes once that
    // click is over.
    if (*calling_)
        dialog_->deleteLater();
    else
        delete dialog_.data();
}

void QVAddServerSheet::tellDelegate(
    void (QVAddServerSheetControllerDelegate::*message)(QVAddServerSheetController*)) {
    if (!delegate_) return;
    const std::shared_ptr<bool> calling = calling_;
    const bool outer = !*calling;
    *calling = true;
    (delegate_->*message)(this);
    if (outer) *calling = false;
}

void QVAddServerSheet::build() {
    dialog_ = new QDialog;
    dialog_->setObjectName("addServerSheet");
    dialog_->setWindowTitle("Add");
    auto* column = new QVBoxLayout(dialog_);

    if (!discovered_.empty()) {
        column->addWidget(new QLabel("Found on the network:"));
        discoveredList_ = new QListWidget(dialog_);
        discoveredList_->setObjectName("discoveredList");
        for (const QVDiscoveredDevice& device : discovered_)
            discoveredList_->addItem(
                QString("%1 (%2:%3)")
                    .arg(QString::fromStdString(device.name), QString::fromStdString(device.address))
                    .arg(device.port));
        QObject::connect(discoveredList_, &QListWidget::currentRowChanged, dialog_,
                         [this](int row) { chooseDiscovered(row); });
        column->addWidget(discoveredList_);
    }

    auto* form = new QFormLayout;
    form_ = form;
    name_ = new QLineEdit(dialog_);
    address_ = new QLineEdit(dialog_);
    port_ = new QSpinBox(dialog_);
    port_->setRange(0, kMaxPort);
    user_ = new QLineEdit(dialog_);
    password_ = new QLineEdit(dialog_);
    password_->setEchoMode(QLineEdit::Password);
    form->addRow("Name:", name_);
    form->addRow("Address:", address_);
    form->addRow("Port:", port_);
    protocol_ = new QComboBox(dialog_);
    protocol_->setObjectName("protocolField");
    protocol_->addItem("HTTPS", QStringLiteral("https"));
    protocol_->addItem("HTTP", QStringLiteral("http"));
    form->addRow("Connection:", protocol_);
    form->addRow("User Name:", user_);
    form->addRow("Password:", password_);
    column->addLayout(form);

    error_ = new QLabel(dialog_);
    error_->setObjectName("errorLabel");
    // Error texts may carry what a device answered: never rich text.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);

    auto* row = new QHBoxLayout;
    report_ = new QPushButton(kReportTitle, dialog_);
    other_ = new QPushButton(kOtherTitle, dialog_);
    cancel_ = new QPushButton(kCancelTitle, dialog_);
    add_ = new QPushButton(kAddTitle, dialog_);
    add_->setDefault(true);
    report_->hide();
    row->addWidget(report_);
    row->addWidget(other_);
    row->addStretch(1);
    row->addWidget(cancel_);
    row->addWidget(add_);
    column->addLayout(row);

    QObject::connect(add_, &QPushButton::clicked, dialog_, [this] {
        applyFields();
        setLocked(true);
        tellDelegate(&QVAddServerSheetControllerDelegate::addServerSheetAddServer);
    });
    QObject::connect(other_, &QPushButton::clicked, dialog_, [this] {
        tellDelegate(&QVAddServerSheetControllerDelegate::addServerSheetAddOtherServer);
    });
    QObject::connect(cancel_, &QPushButton::clicked, dialog_,
                     [this] { tellDelegate(&QVAddServerSheetControllerDelegate::addServerSheetCancel); });
    QObject::connect(report_, &QPushButton::clicked, dialog_,
                     [this] { tellDelegate(&QVAddServerSheetControllerDelegate::addServerReportError); });
    // Escape or the window's close button cancels.
    QObject::connect(dialog_, &QDialog::rejected, dialog_,
                     [this] { tellDelegate(&QVAddServerSheetControllerDelegate::addServerSheetCancel); });
}

void QVAddServerSheet::setContainer(QVLib::Container* container) {
    container_ = QVLib::AutoContainer(container);
    if (!container) return;
    name_->setText(QString::fromStdString(container->getParam(ParamName::Name, false)));
    address_->setText(QString::fromStdString(container->getParam(ParamName::Address, false)));
    port_->setValue(container->getParamInt(ParamName::Port, false));
    const std::string protocol = container->getParam(ParamName::Protocol, false);
    const int choice = protocol_->findData(QString::fromStdString(protocol));
    if (choice >= 0) protocol_->setCurrentIndex(choice);
    // Only a Container that speaks one of the two chooses between them.
    form_->setRowVisible(protocol_, choice >= 0);
    user_->setText(QString::fromStdString(container->getParam(ParamName::UserName, false)));
    password_->setText(QString::fromStdString(container->getParam(ParamName::Password, false)));
    reset();
}

void QVAddServerSheet::applyFields() {
    if (!container_) return;
    container_->setParam(ParamName::Name, name_->text().trimmed().toStdString());
    container_->setParam(ParamName::Address, address_->text().toStdString());
    container_->normalizeAddress();
    container_->setParamInt(ParamName::Port, port_->value());
    if (form_->isRowVisible(protocol_))
        container_->setParam(ParamName::Protocol, protocol_->currentData().toString().toStdString());
    container_->setParam(ParamName::UserName, user_->text().toStdString());
    container_->setParam(ParamName::Password, password_->text().toStdString());
}

void QVAddServerSheet::chooseDiscovered(int row) {
    if (row < 0 || row >= static_cast<int>(discovered_.size()) || locked_) return;
    const QVDiscoveredDevice& device = discovered_[row];
    name_->setText(QString::fromStdString(device.name));
    address_->setText(QString::fromStdString(device.address));
    if (device.port > 0) port_->setValue(device.port);
}

void QVAddServerSheet::setLocked(bool locked) {
    locked_ = locked;
    for (QWidget* w :
         std::initializer_list<QWidget*>{name_, address_, port_, protocol_, user_, password_, add_, other_})
        w->setEnabled(!locked);
    if (discoveredList_) discoveredList_->setEnabled(!locked);
}

void QVAddServerSheet::reset() {
    setLocked(false);
    error_->clear();
    error_->hide();
    report_->hide();
}

void QVAddServerSheet::setError(const std::string& text) {
    error_->setText(QString::fromStdString(text));
    error_->setVisible(!text.empty());
    report_->setVisible(!text.empty());
    setLocked(false);
}

QWidget* QVAddServerSheet::window() {
    return dialog_;
}

}  // namespace Ui

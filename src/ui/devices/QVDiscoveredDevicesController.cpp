#include "ui/devices/QVDiscoveredDevicesController.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "QVLib/Container/IHttpApi.h"

namespace Ui {

QVDiscoveredDevicesController::QVDiscoveredDevicesController(std::vector<QVWsDevicePtr> devices,
                                                             QWidget* parent)
    : QWidget(parent),
      devices_(std::move(devices)),
      selectedAddressIndexes_(devices_.size(), 0),
      table_(new QTableWidget(this)) {
    setObjectName("QVDiscoveredDevicesList");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    table_->setColumnCount(2);
    table_->setHorizontalHeaderLabels({"Device", "Address"});
    table_->horizontalHeaderItem(0)->setData(Qt::UserRole, QString::fromLatin1(kNameColumn));
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setRowCount(static_cast<int>(devices_.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QVWsDevicePtr& device = devices_[static_cast<std::size_t>(row)];
        const QString driver = device->api() ? QString::fromStdString(device->api()->getFriendlyName())
                                             : QString(kUnknownDriver);
        auto* name = new QTableWidgetItem(device->name() + "\n" + driver);
        name->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table_->setItem(row, 0, name);
        auto* addresses = new QComboBox(table_);
        addresses->setFrame(false);
        for (const QString& address : device->addresses())
            addresses->addItem(QVWsDevice::friendlyAddress(address));
        addresses->setCurrentIndex(0);
        connect(addresses, &QComboBox::currentIndexChanged, this, [this, row](int index) {
            if (index >= 0) selectedAddressIndexes_[static_cast<std::size_t>(row)] = index;
        });
        table_->setCellWidget(row, 1, addresses);
    }
    table_->resizeRowsToContents();
    if (table_->rowCount() > 0) table_->selectRow(0);
}

QVWsDevicePtr QVDiscoveredDevicesController::device() const {
    const int row = table_->currentRow();
    if (row < 0 || row >= static_cast<int>(devices_.size())) return nullptr;
    return devices_[static_cast<std::size_t>(row)];
}

QString QVDiscoveredDevicesController::address() const {
    const QVWsDevicePtr chosen = device();
    if (!chosen) return {};
    const int index = selectedAddressIndexes_[static_cast<std::size_t>(table_->currentRow())];
    return index < chosen->addresses().size() ? chosen->addresses().at(index) : QString();
}

}  // namespace Ui

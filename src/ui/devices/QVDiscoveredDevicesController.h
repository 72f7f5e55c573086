// The list of discovered devices that the add-server sheet shows: one row
// per device of a snapshot taken when it is made, the device's name over its
// driver's name, and a pop-up of its addresses from which the user picks one.
//
// Threads: main thread only.
#pragma once

#include <QWidget>

#include <vector>

#include "ui/setup/discovery/QVDiscovery.h"

class QTableWidget;

namespace Ui {

class QVDiscoveredDevicesController final : public QWidget {
  public:
    static constexpr const char* kNameColumn = "name";
    static constexpr const char* kUnknownDriver = "Unknown Camera";

    explicit QVDiscoveredDevicesController(std::vector<QVWsDevicePtr> devices, QWidget* parent = nullptr);

    bool hasDevices() const { return !devices_.empty(); }
    // The selected row's device, or null.
    QVWsDevicePtr device() const;
    // The selected row's chosen address in full ("http://a.b.c.d:port"), or
    // empty.
    QString address() const;
    QTableWidget* table() const { return table_; }
    // The index of the address chosen for a row.
    int selectedAddressIndex(int row) const {
        return selectedAddressIndexes_.at(static_cast<std::size_t>(row));
    }

  private:
    std::vector<QVWsDevicePtr> devices_;
    std::vector<int> selectedAddressIndexes_;
    QTableWidget* table_;
};

}  // namespace Ui

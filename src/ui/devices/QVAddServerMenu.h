// The menu behind the sidebar's add button: "Add Camera", which asks the
// sidebar's owner to add a camera to the selected recorder. Making the menu
// starts the discovery of recorders on the local network; a found device
// enables the item again.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/devices/QVBonjourDiscovery.h"

class QMenu;

namespace QVLib {
class DriverRegistry;
class IHttpApi;
}  // namespace QVLib

namespace Ui {

class QVAddServerMenu;

// What the menu tells its owner: the owner's handler, which may be empty.
// Held by value, so the menu reaches its owner only through it.
struct QVAddServerMenuDelegate {
    // No driver, name or address and port 0: add a camera to the selected
    // recorder.
    std::function<void(QVAddServerMenu* menu, QVLib::IHttpApi* api, const std::string* name,
                       const std::string* address, int port)>
        addServerMenuSelected;
};

class QVAddServerMenu final {
  public:
    static constexpr const char* kAddCameraTitle = "Add Camera";
    static constexpr int kAddCameraTag = 2000;

    // With a recorder driver in the registry: the item, and discovery of
    // `discovery` started. Otherwise an empty menu (logged).
    QVAddServerMenu(const QVLib::DriverRegistry* drivers, std::shared_ptr<QVDiscoveredDevices> discovery);
    ~QVAddServerMenu();
    QVAddServerMenu(const QVAddServerMenu&) = delete;
    QVAddServerMenu& operator=(const QVAddServerMenu&) = delete;

    void setDelegate(QVAddServerMenuDelegate delegate) { delegate_ = std::move(delegate); }
    QMenu* menu() const { return menu_.get(); }
    std::vector<QVWsDevicePtr> discoveredDevices() const;
    QVDiscoveredDevices* discovery() const { return discovery_.get(); }

    // The service names the owner has added (a name may appear twice).
    void addKnownService(const std::string& name) { knownServices_.push_back(name); }
    void removeKnownService(const std::string& name);
    const std::vector<std::string>& knownServices() const { return knownServices_; }

    // The item's action.
    void onServer(int tag);

    // The list's reports: a found device enables the item.
    void deviceFound();

  private:
    class Listener;

    std::unique_ptr<QMenu> menu_;
    QVAddServerMenuDelegate delegate_;
    std::vector<std::string> knownServices_;
    std::shared_ptr<QVDiscoveredDevices> discovery_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace Ui

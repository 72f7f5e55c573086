#include "ui/devices/QVAddServerMenu.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/LogLevel.h"

namespace Ui {

// The list holds its listener strongly; the menu may go first.
class QVAddServerMenu::Listener final : public QVDiscoveryDelegate {
  public:
    explicit Listener(QVAddServerMenu* owner) : owner(owner) {}
    void onDeviceFound(QVDiscoveryProtocol*, const QVWsDevicePtr&, const QVWsDevicePtr&) override {
        if (owner) owner->deviceFound();
    }
    void onDeviceLost(QVDiscoveryProtocol*, const QVWsDevicePtr&) override {}
    QVAddServerMenu* owner;
};

QVAddServerMenu::QVAddServerMenu(const QVLib::DriverRegistry* drivers,
                                 std::shared_ptr<QVDiscoveredDevices> discovery)
    : menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName("addMenu");
    if (drivers == nullptr || drivers->countApisOfKind(QVLib::RecorderKind) == 0) {
        QVLib::logWarning(QVLib::LogTag::Devices, __FILE__, __LINE__, "Missing recorder driver type", "");
        return;
    }
    QAction* item = menu_->addAction(kAddCameraTitle);
    item->setData(kAddCameraTag);
    QObject::connect(item, &QAction::triggered, menu_.get(), [this] { onServer(kAddCameraTag); });
    discovery_ = std::move(discovery);
    if (discovery_) {
        listener_ = std::make_shared<Listener>(this);
        discovery_->setDelegate(listener_);
        discovery_->startDiscovery();
    }
}

QVAddServerMenu::~QVAddServerMenu() {
    if (listener_) listener_->owner = nullptr;
    if (discovery_) {
        discovery_->setDelegate(nullptr);
        discovery_->stopDiscovery();
    }
}

std::vector<QVWsDevicePtr> QVAddServerMenu::discoveredDevices() const {
    return discovery_ ? discovery_->devices() : std::vector<QVWsDevicePtr>{};
}

void QVAddServerMenu::removeKnownService(const std::string& name) {
    knownServices_.erase(std::remove(knownServices_.begin(), knownServices_.end(), name),
                         knownServices_.end());
}

void QVAddServerMenu::onServer(int tag) {
    if (tag == kAddCameraTag && delegate_.addServerMenuSelected)
        delegate_.addServerMenuSelected(this, nullptr, nullptr, nullptr, 0);
}

void QVAddServerMenu::deviceFound() {
    if (!menu_->actions().isEmpty()) menu_->actions().front()->setEnabled(true);
}

}  // namespace Ui

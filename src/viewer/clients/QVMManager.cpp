#include "viewer/clients/QVMManager.h"

#include <algorithm>
#include <utility>

#include "QVLib/Container/DriverRegistry.h"
#include "viewer/log/Logger.h"
#include "viewer/support/ContainerDict.h"

namespace Viewer {

using QVLib::Container;

QVMManager::QVMManager(Bridge::LoaderFactoryPtr loaders, const QVLib::DriverRegistry& drivers)
    : loaders_(std::move(loaders)), drivers_(drivers), container_(Container::create()) {
    container_->clearParams();
}

QVMManager::~QVMManager() {
    // The servers may outlive the list; their Containers must not keep a
    // link to the root that goes with it.
    while (!servers_.empty()) removeServer(servers_.back());
}

int QVMManager::addServer(ServerPtr server) {
    if (!server) return 0;
    container_->addChild(server->container());
    servers_.push_back(std::move(server));
    return 0;
}

int QVMManager::removeServer(const ServerPtr& server) {
    const auto it = std::find(servers_.begin(), servers_.end(), server);
    if (it == servers_.end()) return -1;
    container_->removeChild((*it)->container());
    servers_.erase(it);
    return 0;
}

QVMManager::ServerPtr QVMManager::serverForContainer(const Container* container) const {
    for (const ServerPtr& server : servers_) {
        if (server->container()->containsChild(container)) return server;
    }
    return nullptr;
}

int QVMManager::loadFromDict(const QVariantMap& dict) {
    while (!servers_.empty()) removeServer(servers_.back());
    for (const QVariant& element : dict.value(kServersKey).toList()) {
        QVLib::AutoContainer server = Container::create();
        QVContainerDict::loadFromDict(element.toMap(), server.get());
        const std::string type = server->getParam(QVLib::ParamName::DeviceType, QVLib::Inherit::Yes);
        QVLib::IHttpApi* api = drivers_.findApi(type);
        if (!api) {
            Logger::logError(__FILE__, __LINE__, "missing camera type", QString::fromStdString(type));
            continue;
        }
        server->setApi(api);
        addServer(std::make_shared<Bridge::QVMHServer>(server.get(), loaders_));
    }
    return 0;
}

QVariantMap QVMManager::saveToDict() {
    QVariantList servers;
    for (const ServerPtr& server : servers_)
        servers.append(QVContainerDict::saveToDictionary(server->container()));
    return QVariantMap{{kServersKey, servers}};
}

}  // namespace Viewer

#include "QVLib/Network/Discovery/CameraDiscoveryManager.h"

#include <algorithm>
#include <utility>

#include "QVLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"
#include "QVLib/Network/Discovery/SSDPCameraDiscovery.h"
#include "QVLib/Network/Discovery/VendorCameraDiscovery.h"
#include "QVLib/Util/Log.h"

namespace QVLib {

CameraDiscoveryManager::CameraDiscoveryManager(Network::Client::AsioUrlLoaderFactoryPtr loaders,
                                               const std::string& serviceName, uint16_t port,
                                               const Network::Discovery::DiscoverySettings& settings) {
    const Network::Client::BoostIoServicePtr ioService = loaders->getService();
    discoverers_.push_back(
        std::make_shared<MDNSBonjourCameraDiscovery>(ioService, serviceName, port, settings));
    discoverers_.push_back(SSDPCameraDiscovery::create(std::move(loaders), settings));
    discoverers_.push_back(FoscamSSDPCameraDiscovery::create(ioService, settings));
    discoverers_.push_back(FoscamUdp10000CameraDiscovery::create(ioService, settings));
}

CameraDiscoveryManager::CameraDiscoveryManager(std::vector<ICameraDiscoveryPtr> discoverers)
    : discoverers_(std::move(discoverers)) {}

std::string CameraDiscoveryManager::getName() const {
    return "Manager";
}

int CameraDiscoveryManager::start() {
    for (const ICameraDiscoveryPtr& discoverer : discoverers_) {
        if (!discoverer) continue;
        const std::string name = discoverer->getName();
        QVLib::SlowOperationTimer timer(__FILE__, __LINE__, name.c_str());
        discoverer->start();
    }
    return 0;
}

int CameraDiscoveryManager::getCameras(std::vector<DiscoveredCamera>& cameras) {
    for (const ICameraDiscoveryPtr& discoverer : discoverers_) {
        if (!discoverer) continue;
        std::vector<DiscoveredCamera> found;
        {
            const std::string name = discoverer->getName();
            QVLib::SlowOperationTimer timer(__FILE__, __LINE__, name.c_str());
            discoverer->getCameras(found);
        }
        for (const DiscoveredCamera& camera : found) mergeCamera(cameras, camera);
    }
    return 0;
}

std::vector<DiscoveredCamera>::iterator CameraDiscoveryManager::findByAddress(
    std::vector<DiscoveredCamera>& cameras, const DiscoveredCamera& camera) {
    return std::find_if(cameras.begin(), cameras.end(), [&](const DiscoveredCamera& listed) {
        for (const std::string& address : listed.addresses)
            for (const std::string& candidate : camera.addresses)
                if (address == candidate) return true;
        return false;
    });
}

void CameraDiscoveryManager::mergeCamera(std::vector<DiscoveredCamera>& cameras,
                                         const DiscoveredCamera& camera) {
    const auto match = findByAddress(cameras, camera);
    if (match == cameras.end()) {
        cameras.push_back(camera);
        return;
    }
    const bool replace = (!match->api && camera.api) || camera.name.size() > match->name.size();
    if (!replace) return;
    cameras.erase(match);
    cameras.push_back(camera);
}

}  // namespace QVLib

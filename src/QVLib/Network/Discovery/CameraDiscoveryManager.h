#pragma once

// Owns the discoverers (Bonjour, SSDP, the two vendor probes), starts them
// together and merges their findings into one list without duplicate
// addresses. Each recorder runtime owns one.
//
// Threads: start and getCameras run on the recorder service thread (the
// thread of the runtime's I/O context); no lock is needed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Discovery/DiscoverySettings.h"
#include "QVLib/Network/Discovery/ICameraDiscovery.h"

namespace QVLib {

class CameraDiscoveryManager;
using CameraDiscoveryManagerPtr = std::shared_ptr<CameraDiscoveryManager>;

class CameraDiscoveryManager : public ICameraDiscovery {
  public:
    // The four discoverers in their fixed order, all on the I/O context of
    // loaders: a new Bonjour discoverer (publishing serviceName on port when
    // the name is not empty), an SSDP discoverer reading descriptions through
    // loaders, the vendor SSDP-like and UDP probe discoverers.
    CameraDiscoveryManager(Network::Client::AsioUrlLoaderFactoryPtr loaders, const std::string& serviceName,
                           uint16_t port, const Network::Discovery::DiscoverySettings& settings);
    // A manager over the given discoverers (in list order).
    explicit CameraDiscoveryManager(std::vector<ICameraDiscoveryPtr> discoverers);

    // "Manager".
    std::string getName() const override;
    // Starts every discoverer in list order, each timed by a slow-operation
    // timer labelled with its name. Returns 0.
    int start() override;
    // Keeps what the list holds and merges every discoverer's records into it
    // (mergeCamera). Returns 0.
    int getCameras(std::vector<DiscoveredCamera>& cameras) override;

    // Merge rule: a record sharing no address with a listed one is appended;
    // a match without driver is replaced by a newcomer with one; otherwise the
    // newcomer replaces the match only when its name is longer (in bytes).
    // A replacement goes to the end of the list.
    static void mergeCamera(std::vector<DiscoveredCamera>& cameras, const DiscoveredCamera& camera);
    // The first listed record that shares an address (exact bytes) with the
    // record; end() when none does.
    static std::vector<DiscoveredCamera>::iterator findByAddress(std::vector<DiscoveredCamera>& cameras,
                                                                 const DiscoveredCamera& camera);

    const std::vector<ICameraDiscoveryPtr>& getDiscoverers() const { return discoverers_; }

  private:
    std::vector<ICameraDiscoveryPtr> discoverers_;
};

}  // namespace QVLib

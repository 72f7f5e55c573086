#pragma once

// Camera discovery on the local network: one interface shared by every
// discoverer (Bonjour, SSDP, the vendor probes) and the record of one found
// device.
//
// Threads: start and getCameras are called on the thread that runs the shared
// I/O context (the recorder service thread).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"

namespace QVLib {

class IHttpApi;

// One found device. A plain value: lists of records are copied between the
// discoverers, the manager and the caller.
struct DiscoveredCamera {
    // Display name (UPnP friendly name, Bonjour service name or a vendor
    // discoverer's name); untrusted text, already sanitised; may be empty.
    std::string name;
    // The vendor's name when the discoverer knows it.
    std::string brand;
    // Base URLs of the device ("http://10.0.0.5:8080"); every discoverer puts
    // exactly one address into each record.
    std::vector<std::string> addresses;
    // The driver this kind of device needs, or null. Not owned: drivers live
    // for the life of the process.
    IHttpApi* api = nullptr;
    // When the record was made or last confirmed.
    Time lastSeen;
};

class ICameraDiscovery {
  public:
    // The discoverer's name (label of slow-operation log lines).
    virtual std::string getName() const = 0;
    // Begins a new search (opens sockets, sends probes). Always 0.
    virtual int start() = 0;
    // Fills the list with the discoverer's records (each discoverer says
    // whether it appends or replaces). Always 0.
    virtual int getCameras(std::vector<DiscoveredCamera>& cameras) = 0;

    virtual ~ICameraDiscovery() = default;
};

using ICameraDiscoveryPtr = std::shared_ptr<ICameraDiscovery>;

}  // namespace QVLib

// What the cloud endpoint asks of the port forwarder and of an ICE channel,
// and no more, so that either can be bound to it by a small adapter.
//
// Threads: every call on the recorder service thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QVLib::Network::ICE {

// Told when the router's mappings or public address change.
class ICloudPortForwardDelegate {
  public:
    virtual ~ICloudPortForwardDelegate() = default;
    virtual void onPortForwardChanged() = 0;
};

class ICloudPortForwarder {
  public:
    virtual ~ICloudPortForwarder() = default;
    // (public address, external port) of every working mapping.
    virtual std::vector<std::pair<std::string, int>> getExternalAddresses() = 0;
    virtual int mapPort(int port) = 0;
    virtual void addDelegate(std::shared_ptr<ICloudPortForwardDelegate> delegate) = 0;
};

// One ICE channel towards a remote client.
class ICloudIceChannel {
  public:
    virtual ~ICloudIceChannel() = default;
    // Applies the client's description, which answers the local one of id
    // `localSdpId`.
    virtual int setRemoteSdp(uint64_t localSdpId, const std::string& sdp) = 0;
    virtual uint64_t getLocalSdpId() = 0;
};

}  // namespace QVLib::Network::ICE

// What an ICE channel offers its users (the HTTP-over-ICE manager, the
// cloud endpoint), what it tells its owner, and who receives its data.
//
// Threads: as each implementation says.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace QVLib::Network::ICE {

class IHttpPacketReceiverDelegate {
  public:
    virtual ~IHttpPacketReceiverDelegate() = default;
    // One chunk of data from the peer. False when it is no HTTP-over-ICE
    // packet.
    virtual bool onHttpPacket(std::span<const uint8_t> buffer) = 0;
};

class IIceChannelSender {
  public:
    // Applies the peer's description, given with the id of the local
    // description it answers.
    virtual int setRemoteSdp(uint64_t channelId, const std::string& sdp) = 0;
    virtual uint64_t getLocalSdpId() = 0;
    virtual uint64_t getRemoteSdpId() = 0;
    // Sends one datagram (or chunk) to the peer; 0 or an error.
    virtual int send(const std::vector<uint8_t>& bytes) = 0;
    virtual int setDelegate(std::shared_ptr<IHttpPacketReceiverDelegate> receiver) = 0;
    virtual ~IIceChannelSender() = default;
};

class ICEChannelDelegate {
  public:
    virtual ~ICEChannelDelegate() = default;
    // Gathering is over: the local description to hand to the peer.
    virtual void onStunComplete(std::shared_ptr<IIceChannelSender> sender, const std::string& sdp) = 0;
    virtual void onPairSelected(std::shared_ptr<IIceChannelSender> sender) = 0;
    virtual void onICEConnectionLost(std::shared_ptr<IIceChannelSender> sender) = 0;
};

}  // namespace QVLib::Network::ICE

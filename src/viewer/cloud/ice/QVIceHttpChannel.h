// HTTP carried over one ICE channel to a recorder, on the viewer's side: the
// channel that hands received HTTP-over-ICE packets to the loaders waiting
// for them and sends their request packets, and a send queue over a UDP
// socket. The loaders themselves are in QVObjCIceUrlLoader.h.
//
// Threads: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "QVLib/Util/Clock.h"

namespace Bridge {
class QVUdpSocket;
}

namespace Viewer {

class QVObjCIceUrlLoader;

// What sends the HTTP channel's packets: the viewer's ICE channel.
class IIceHttpPacketSender {
  public:
    virtual ~IIceHttpPacketSender() = default;
    // 0, or a negative code when the packet could not be handed on.
    virtual int sendHttpPacket(const uint8_t* bytes, std::size_t length) = 0;
};

class QVIceHttpChannel : public std::enable_shared_from_this<QVIceHttpChannel> {
  public:
    // A loader fails when nothing it accepts arrives for this long while it
    // works (100-ns ticks: 15 s).
    static constexpr uint64_t kLoaderTimeoutTicks = 150'000'000;

    // `iceChannel` must be set (std::invalid_argument "zero channel"). The
    // ICE channel owns its HTTP channel, so the HTTP channel holds it weakly;
    // sending after it is gone answers -1. `clock` dates the loaders'
    // activity.
    static std::shared_ptr<QVIceHttpChannel> create(const std::shared_ptr<IIceHttpPacketSender>& iceChannel,
                                                    std::shared_ptr<QVLib::IClock> clock);
    ~QVIceHttpChannel();
    QVIceHttpChannel(const QVIceHttpChannel&) = delete;
    QVIceHttpChannel& operator=(const QVIceHttpChannel&) = delete;

    // The channel does not keep a loader alive: its caller does, as with
    // every loader, and a released loader leaves the list.
    void addLoader(const std::shared_ptr<QVObjCIceUrlLoader>& loader);
    // Offers an HTTP-over-ICE packet to the loaders in order until one takes
    // it; true for every such packet, false for anything else.
    bool handlePacket(std::span<const uint8_t> bytes);
    // Keeps the loaders that are still open, in order, after giving each
    // the time (100-ns ticks) so it can time out; drops the others.
    void onTimer(uint64_t nowTicks);
    int sendPacket(std::span<const uint8_t> bytes);

    const QVLib::IClock& clock() const { return *clock_; }
    const std::shared_ptr<QVLib::IClock>& clockPtr() const { return clock_; }
    // The loaders in the list that still exist.
    std::size_t loaderCount() const;

  private:
    QVIceHttpChannel(const std::shared_ptr<IIceHttpPacketSender>& iceChannel,
                     std::shared_ptr<QVLib::IClock> clock);

    std::weak_ptr<IIceHttpPacketSender> iceChannel_;
    std::shared_ptr<QVLib::IClock> clock_;
    std::vector<std::weak_ptr<QVObjCIceUrlLoader>> loaders_;
};

// Sends datagrams to one IPv4 address and port through a UDP socket and
// keeps every packet sent.
class QVObjCIceSendQueue {
  public:
    // `socket` must be set (std::invalid_argument "expected non-null
    // socket"); `address` is in network byte order.
    QVObjCIceSendQueue(std::shared_ptr<Bridge::QVUdpSocket> socket, uint32_t address, int port);

    // 0 when every byte went out, -1 otherwise.
    int send(std::vector<uint8_t> data);
    bool handlePacket(std::span<const uint8_t>) { return false; }
    const std::vector<std::vector<uint8_t>>& packets() const { return packets_; }

  private:
    std::shared_ptr<Bridge::QVUdpSocket> socket_;
    uint32_t address_;
    int port_;
    std::vector<std::vector<uint8_t>> packets_;
};

}  // namespace Viewer

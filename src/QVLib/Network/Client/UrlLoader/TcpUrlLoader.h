#pragma once

// A raw, long-lived TCP connection behind the IUrlLoader interface: every
// received byte goes to the delegate through the receive buffer, and write()
// sends whatever the owner hands over, in call order. Knows nothing of HTTP.
// Made by AsioUrlLoaderFactory::createTcpLoader; implementation header
// (includes Asio).
//
// Threads: every method and handler runs on the shared I/O context's thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/InactivityTick.h"
#include "QVLib/Util/CircularBuffer.h"

namespace QVLib::Network::Client {

class TcpUrlLoader : public IUrlLoader, public std::enable_shared_from_this<TcpUrlLoader> {
  public:
    static constexpr uint64_t kReceiveBufferMaxSize = 1024 * 1024;
    static constexpr uint64_t kReceiveBufferMinFree = 4096;
    // Room for one read from the start: an RTSP camera's interleaved frames
    // (a 1080p picture is tens of kilobytes) are taken in one read of what
    // has arrived rather than in reads of a few kilobytes each.
    static constexpr uint64_t kReceiveBufferInitialSize = 64 * 1024;
    // Ticks per inactivity-setting step, and the silent ticks tolerated before
    // the connection is dropped.
    static constexpr int kSecondsPerTick = 3;
    static constexpr int kMaxSilentTicks = 3;

    // inactivitySeconds of 3 or more arms the inactivity tick after the first
    // completed write. Throws std::invalid_argument("delegate") for a null
    // delegate or I/O context.
    TcpUrlLoader(IUrlLoaderDelegatePtr delegate, BoostIoServicePtr ioService, int id, void* userData,
                 int inactivitySeconds, std::chrono::milliseconds tickPeriod = kInactivityTickPeriod);
    ~TcpUrlLoader() override;
    TcpUrlLoader(const TcpUrlLoader&) = delete;
    TcpUrlLoader& operator=(const TcpUrlLoader&) = delete;

    // Resolves the host (IPv4) and connects; urlLoaderConnected follows.
    void connect(const std::string& host, int port);

    int getId() const override { return id_; }
    void* getUserData() const override { return userData_; }
    bool isClosed() const override { return closed_; }
    QVLib::CircularBuffer* getReceivedData() const override { return &receiveBuffer_; }
    const std::string& getMultipartBoundary() const override;
    std::string getUrl() const override { return {}; }
    int getLocalEndpoint(std::string& address, int& port) const override;
    bool areResponseHeadersComplete() const override { return false; }
    int getStatus() const override { return 200; }
    void close() override;
    const std::map<std::string, std::string>& getResponseHeaders() const override;
    int write(const char* in_buffer, int len) override;
    int setReceiveLowWatermark(int bytes) override;

    // Buffers handed to write() and not yet confirmed sent, oldest first.
    std::size_t getPendingWriteCount() const { return writeBuffers_.size(); }

  private:
    using tcp = boost::asio::ip::tcp;

    void fail(const char* message, const boost::system::error_code& error);
    void readSome();
    void onRead(const boost::system::error_code& error, std::size_t bytes);
    void sendFront();
    void onWrite(const boost::system::error_code& error, std::size_t bytes);
    void armTick();

    bool closed_ = false;
    std::weak_ptr<IUrlLoaderDelegate> delegate_;  // weak: the delegate owns the loader
    int id_;
    void* userData_;
    int tickSwitch_;
    BoostIoServicePtr ioService_;
    tcp::socket socket_;
    tcp::resolver resolver_;
    mutable QVLib::CircularBuffer receiveBuffer_;
    InactivityTick tick_;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> writeBuffers_;
};

}  // namespace QVLib::Network::Client

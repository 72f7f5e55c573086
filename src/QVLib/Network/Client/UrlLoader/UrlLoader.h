#pragma once

// One HTTP request over a plain TCP connection. Made and started by
// AsioUrlLoaderFactory; implementation header (includes Asio).
//
// Threads: every method and handler runs on the shared I/O context's thread.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "QVLib/Network/Client/UrlLoader/BaseUrlLoader.h"

namespace QVLib::Network::Client {

class EndpointCache;

class UrlLoader : public IUrlLoader,
                  public std::enable_shared_from_this<UrlLoader>,
                  private BaseUrlLoader::Transport {
  public:
    // Throws std::invalid_argument("delegate") for a null delegate or I/O context.
    UrlLoader(IUrlLoaderDelegatePtr delegate, const QVLib::HttpServer::Request& request,
              BoostIoServicePtr ioService, int id, void* userData,
              std::chrono::milliseconds tickPeriod = kInactivityTickPeriod,
              std::chrono::milliseconds headTimeout = kResponseHeadTimeout);
    ~UrlLoader() override;
    UrlLoader(const UrlLoader&) = delete;
    UrlLoader& operator=(const UrlLoader&) = delete;

    // Begins the request: parse the URL, connect (cached endpoint, literal
    // address or name resolution), write, read.
    void start();
    // The deadline of a one-shot response (kRequestTimeout until set). Set
    // before start().
    void setRequestTimeout(std::chrono::milliseconds timeout) { base_.requestTimeout = timeout; }
    // The clock for send-time values (the owner's). Must be set, not null,
    // before start().
    void setClock(std::shared_ptr<QVLib::IClock> clock) { base_.clock = std::move(clock); }

    // Where endpoints reached through name resolution are remembered and
    // looked up (the factory's); null: every host name is resolved. Set
    // before start().
    void setEndpointCache(std::shared_ptr<EndpointCache> endpoints) { endpoints_ = std::move(endpoints); }

    int getId() const override { return base_.id; }
    void* getUserData() const override { return base_.userData; }
    bool isClosed() const override { return base_.closed; }
    QVLib::CircularBuffer* getReceivedData() const override;
    const std::string& getMultipartBoundary() const override { return base_.getMultipartBoundary(); }
    std::string getUrl() const override { return base_.request.url; }
    int getLocalEndpoint(std::string& address, int& port) const override;
    bool areResponseHeadersComplete() const override { return base_.parser.areResponseHeadersComplete(); }
    int getStatus() const override { return base_.parser.getStatus(); }
    void close() override;
    const std::map<std::string, std::string>& getResponseHeaders() const override {
        return base_.parser.getResponseHeaders();
    }
    int write(const char* in_buffer, int len) override;
    int setReadingPaused(bool paused) override {
        base_.setReadingPaused(paused);
        return 0;
    }

  private:
    using tcp = boost::asio::ip::tcp;

    // BaseUrlLoader::Transport
    IUrlLoaderPtr self() override { return shared_from_this(); }
    void readSome() override;
    void restart() override;
    void dropForInactivity() override;
    void closeLoader() override { close(); }
    bool isEndOfStream(const boost::system::error_code& error) const override;

    void connectTo(const tcp::endpoint& endpoint, bool cached);
    void resolve();
    void onConnected();
    void shutdownSocket();
    void forgetEndpoint();

    std::shared_ptr<tcp::socket> socket_;
    BaseUrlLoader base_;
    std::shared_ptr<EndpointCache> endpoints_;
};

}  // namespace QVLib::Network::Client

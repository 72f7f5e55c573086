// Keeps the live connections of one listener, caps them in total and per
// source address, and passes every complete request on to the server
// delegate with the listener's transport name as its kind.
//
// Threads: the recorder service thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "server/common/IServerConnection.h"

namespace QVLib::HttpServer {

struct ConnectionLimits {
    static constexpr std::size_t kMaxConnections = 512;
    static constexpr std::size_t kMaxConnectionsPerAddress = 128;
    std::size_t maxConnections = kMaxConnections;
    std::size_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;
};

class ConnectionManager final : public IConnectionDelegate {
  public:
    ConnectionManager(std::shared_ptr<IServerDelegate> delegate, std::shared_ptr<IConnectionFactory> factory,
                      ConnectionLimits limits = {}, ConnectionSettings settings = {});
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // A new connection for the next accept.
    IServerConnectionPtr create(boost::asio::io_context& io);
    // True when one more connection from `address` stays within the caps.
    bool admits(const std::string& address) const;
    // Adds the accepted connection and starts it.
    void start(const IServerConnectionPtr& connection, const std::string& address);
    // Finishes every live connection and forgets them all.
    void stopAll();

    std::size_t size() const { return connections_.size(); }
    const IConnectionFactory& factory() const { return *factory_; }

    void onError(IConnectionPtr connection, std::error_code error) override;
    void onRequest(IConnectionPtr connection, Request& request) override;
    void onClose(IConnectionPtr connection) override;

  private:
    struct Entry {
        IServerConnectionPtr connection;
        std::string address;
    };
    std::shared_ptr<IServerDelegate> delegate_;
    std::shared_ptr<IConnectionFactory> factory_;
    ConnectionLimits limits_;
    ConnectionSettings settings_;
    std::unordered_map<const IConnection*, Entry> connections_;
    std::map<std::string, std::size_t> perAddress_;
};

}  // namespace QVLib::HttpServer

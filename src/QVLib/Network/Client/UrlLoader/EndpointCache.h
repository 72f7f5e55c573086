#pragma once

// The endpoints that accepted a connection reached through name resolution,
// by (host, port): the next request to the same host and port connects at
// once. Each URL loader factory keeps one for the loaders it makes, so two
// runtimes in one process never see each other's entries. A failed connect
// or write forgets the entry and resolves the name again.
//
// Implementation header (includes Asio): only the loaders and their tests
// include it.
//
// Threads: any; the entries are guarded by a lock.

#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace QVLib::Network::Client {

class EndpointCache {
  public:
    bool find(const std::string& host, int port, boost::asio::ip::tcp::endpoint& endpoint) const {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find({host, port});
        if (it == entries_.end()) return false;
        endpoint = it->second;
        return true;
    }
    void remember(const std::string& host, int port, const boost::asio::ip::tcp::endpoint& endpoint) {
        std::lock_guard lock(mutex_);
        entries_[{host, port}] = endpoint;
    }
    void forget(const std::string& host, int port) {
        std::lock_guard lock(mutex_);
        entries_.erase({host, port});
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, boost::asio::ip::tcp::endpoint> entries_;
};

}  // namespace QVLib::Network::Client

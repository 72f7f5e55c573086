#pragma once

// Helpers for the URL loader tests: a delegate that records what it hears,
// running the I/O context until something happened, and temporary folders.
// Peer processes are in support/PeerProcess.h.

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Util/CircularBuffer.h"
#include "support/Wait.h"

namespace QVTest {

// Records the delegate calls of one loader.
class RecordingDelegate : public QVLib::Network::Client::IUrlLoaderDelegate {
  public:
    using IUrlLoaderPtr = QVLib::Network::Client::IUrlLoaderPtr;

    void urlLoaderComplete(IUrlLoaderPtr loader) override {
        events.push_back("complete");
        status = loader->getStatus();
        received = loader->getReceivedData()->toString();
        finished = true;
    }
    void urlLoaderFailed(IUrlLoaderPtr loader, const boost::system::error_code& failure) override {
        events.push_back("failed");
        error = failure;
        status = loader->getStatus();
        finished = true;
        if (onFailed) onFailed(loader);
    }
    void urlLoaderConnected(IUrlLoaderPtr loader) override {
        events.push_back("connected");
        if (onConnected) onConnected(loader);
    }
    void urlLoaderReceivedData(IUrlLoaderPtr loader) override {
        events.push_back("data");
        if (onData) onData(loader);
    }

    int count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : events) n += e == event;
        return n;
    }

    std::vector<std::string> events;
    boost::system::error_code error;
    int status = -1;
    std::string received;
    bool finished = false;
    std::function<void(IUrlLoaderPtr)> onData;
    std::function<void(IUrlLoaderPtr)> onConnected;
    std::function<void(IUrlLoaderPtr)> onFailed;
};

// Lets the handlers of closed loaders finish (a TLS close_notify exchange,
// cancelled timers), so that no connection outlives its test. Returns when
// nothing is left to do.
inline void drain(boost::asio::io_context& io, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    io.restart();
    io.run_for(limit);
}

// The body of a raw response (everything after the first empty line).
inline std::string bodyOf(const std::string& response) {
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// A fresh folder under the build tree for files a test makes.
inline std::filesystem::path makeTempFolder(const std::string& name) {
    std::filesystem::path folder =
        std::filesystem::path(QV_BINARY_DIR) / "test-tmp" / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace QVTest

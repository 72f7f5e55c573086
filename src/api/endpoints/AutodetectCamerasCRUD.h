// "/qvnvr/autodetect/cameras/": the cameras network discovery has found, for
// users with full rights (role 0).
// Each list request sends fresh discovery probes, waits kDiscoveryWait for
// answers, then answers every request that arrived meanwhile with the same
// text: {"cameras":[..], "unknown":[..]} (devices with and without a
// driver; "unknown" only when there is one).
//
// Threads: the recorder service thread only (the timer runs on its I/O
// context).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/InputStreams/DelayTimer.h"
#include "api/BaseCrud.h"

namespace boost::asio {
class io_context;
}
namespace QVLib {
struct DiscoveredCamera;
}
namespace QVLib::Recorder::CRUD {
class IAutodetectCameras;
}

namespace QVLib::HttpServer::CRUD {

// The answer for these records, as the endpoint sends it.
std::string writeAutodetectedCameras(const std::vector<DiscoveredCamera>& cameras);

class AutodetectCameras : public BaseCrud {
  public:
    static constexpr std::chrono::milliseconds kDiscoveryWait{2000};

    // The Recorder and the I/O context outlive the endpoint.
    AutodetectCameras(Recorder::CRUD::IAutodetectCameras* discovery, boost::asio::io_context& io,
                      std::chrono::milliseconds wait = kDiscoveryWait);
    ~AutodetectCameras() override;

    void list(Request& request, ResponderPtr responder) override;

  private:
    void onTimer();

    Recorder::CRUD::IAutodetectCameras* discovery_;
    boost::asio::io_context& io_;
    std::chrono::milliseconds wait_;
    std::vector<ResponderPtr> pendingResponders_;
    bool waiting_ = false;
    Network::InputStreams::DelayTimer discoveryTimer_;
    // Timer callbacks that run after the endpoint has gone find this expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace QVLib::HttpServer::CRUD

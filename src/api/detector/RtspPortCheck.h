// Which ports of the probed address speak RTSP. Every RTSP stream probe asks
// before it opens its stream: the RTSP clients try a port that refuses or
// answers another protocol again and again until the probe's time runs out,
// so without this one probe per RTSP driver would wait the whole sample
// limit. Each port is asked once per job with an OPTIONS request (RFC 2326
// section 10.1, no credentials) and counts as RTSP when the reply begins
// with "RTSP/".
//
// Threads: the recorder service thread only (the loaders' I/O context).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/InputStreams/DelayTimer.h"

namespace QVLib::CameraTypeDetector {

class RtspPortCheck : public Network::Client::IUrlLoaderDelegate,
                      public std::enable_shared_from_this<RtspPortCheck> {
  public:
    RtspPortCheck(Network::Client::AsioUrlLoaderFactoryPtr loaders, std::string host,
                  std::chrono::milliseconds limit);
    ~RtspPortCheck() override;
    RtspPortCheck(const RtspPortCheck&) = delete;
    RtspPortCheck& operator=(const RtspPortCheck&) = delete;

    // Calls `done` with true as soon as one of the ports speaks RTSP, with
    // false once none does; at once when every port was asked before. A
    // check still running at stop() never calls back.
    void check(const std::vector<int>& ports, std::function<void(bool)> done);
    void stop();

    void urlLoaderComplete(Network::Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(Network::Client::IUrlLoaderPtr loader,
                         const boost::system::error_code& error) override;
    void urlLoaderConnected(Network::Client::IUrlLoaderPtr loader) override;
    void urlLoaderReceivedData(Network::Client::IUrlLoaderPtr loader) override;

  private:
    enum class State { Checking, Rtsp, NotRtsp };
    struct Port {
        State state = State::Checking;
        Network::Client::IUrlLoaderPtr loader;
        std::unique_ptr<Network::InputStreams::DelayTimer> timer;
    };
    struct Waiter {
        std::vector<int> ports;
        std::function<void(bool)> done;
    };

    void settle(int port, State state);
    // Calls back every waiter whose answer is known.
    void answerWaiters();

    Network::Client::AsioUrlLoaderFactoryPtr loaders_;
    std::string host_;
    std::chrono::milliseconds limit_;
    std::map<int, Port> ports_;
    std::vector<Waiter> waiters_;
    bool stopped_ = false;
};

}  // namespace QVLib::CameraTypeDetector

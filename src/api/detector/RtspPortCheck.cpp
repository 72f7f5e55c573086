#include "api/detector/RtspPortCheck.h"

#include <cstring>
#include <exception>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"

namespace QVLib::CameraTypeDetector {

namespace {
constexpr const char* kRtspVersion = "RTSP/";
}

RtspPortCheck::RtspPortCheck(Network::Client::AsioUrlLoaderFactoryPtr loaders, std::string host,
                             std::chrono::milliseconds limit)
    : loaders_(std::move(loaders)), host_(std::move(host)), limit_(limit) {}

RtspPortCheck::~RtspPortCheck() {
    stop();
}

void RtspPortCheck::stop() {
    stopped_ = true;
    waiters_.clear();
    for (auto& [number, port] : ports_) {
        if (port.timer) port.timer->cancel();
        if (port.loader) {
            const auto loader = std::move(port.loader);
            port.loader.reset();
            loader->close();
        }
    }
}

void RtspPortCheck::check(const std::vector<int>& ports, std::function<void(bool)> done) {
    if (stopped_) return;
    for (const int number : ports) {
        if (ports_.contains(number)) continue;
        Port& port = ports_[number];
        try {
            port.loader = loaders_->createTcpLoader(shared_from_this(), host_, number, 0, number, nullptr);
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "camera-type detection: RTSP port check");
        }
        if (!port.loader) {
            port.state = State::NotRtsp;
            continue;
        }
        port.timer = std::make_unique<Network::InputStreams::DelayTimer>();
        std::weak_ptr<RtspPortCheck> weak = weak_from_this();
        port.timer->arm(*loaders_->getService(), limit_, [weak, number](bool expired) {
            if (!expired) return;
            if (const auto self = weak.lock()) self->settle(number, State::NotRtsp);
        });
    }
    waiters_.push_back({ports, std::move(done)});
    answerWaiters();
}

void RtspPortCheck::settle(int number, State state) {
    const auto it = ports_.find(number);
    if (stopped_ || it == ports_.end() || it->second.state != State::Checking) return;
    Port& port = it->second;
    port.state = state;
    if (port.timer) port.timer->cancel();
    if (port.loader) {
        const auto loader = std::move(port.loader);
        port.loader.reset();
        loader->close();
    }
    answerWaiters();
}

void RtspPortCheck::answerWaiters() {
    const auto self = shared_from_this();
    std::vector<std::function<void()>> answers;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        bool anyRtsp = false;
        bool allKnown = true;
        for (const int number : it->ports) {
            const State state = ports_[number].state;
            anyRtsp = anyRtsp || state == State::Rtsp;
            allKnown = allKnown && state != State::Checking;
        }
        if (anyRtsp || allKnown) {
            answers.push_back([done = std::move(it->done), anyRtsp] { done(anyRtsp); });
            it = waiters_.erase(it);
        } else {
            ++it;
        }
    }
    // Callbacks last: they may start further checks.
    for (const auto& answer : answers) {
        if (stopped_) return;
        answer();
    }
}

void RtspPortCheck::urlLoaderConnected(Network::Client::IUrlLoaderPtr loader) {
    if (stopped_ || !loader) return;
    const std::string request =
        "OPTIONS rtsp://" + host_ + ":" + std::to_string(loader->getId()) + "/ RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    if (loader->write(request.data(), static_cast<int>(request.size())) != 0)
        settle(loader->getId(), State::NotRtsp);
}

void RtspPortCheck::urlLoaderReceivedData(Network::Client::IUrlLoaderPtr loader) {
    if (stopped_ || !loader) return;
    const CircularBuffer* received = loader->getReceivedData();
    const std::size_t need = std::strlen(kRtspVersion);
    if (received == nullptr || received->getSize() < need) return;
    const bool rtsp = std::memcmp(received->getReadPointer(), kRtspVersion, need) == 0;
    settle(loader->getId(), rtsp ? State::Rtsp : State::NotRtsp);
}

void RtspPortCheck::urlLoaderComplete(Network::Client::IUrlLoaderPtr loader) {
    if (loader) settle(loader->getId(), State::NotRtsp);
}

void RtspPortCheck::urlLoaderFailed(Network::Client::IUrlLoaderPtr loader, const boost::system::error_code&) {
    if (loader) settle(loader->getId(), State::NotRtsp);
}

}  // namespace QVLib::CameraTypeDetector

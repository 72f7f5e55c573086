// A whole recorder service on a thread of its own (it makes, runs and
// destroys the service there), with a server of the test's attached to its
// I/O context and its request handler: the way a dormant server would be
// started, were anything to start one.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "api/HttpRecorderApi.h"
#include "app/service/NVRService.h"

namespace QVTest {

class RecorderServiceHost {
  public:
    // Runs on the service thread once the service is up; returns what stops
    // the attached server (run on the service thread before it stops).
    using Attach = std::function<std::function<void()>(QVLib::NVRService&)>;

    RecorderServiceHost(const std::filesystem::path& base, Attach attach) {
        namespace fs = std::filesystem;
        fs::create_directories(base / "qv_storage" / "qvdb");
        QVLib::NVRServiceParams params;
        params.configPath = (base / "qv_storage" / "qvnvr.config").string();
        params.databaseFolder = (base / "qv_storage" / "qvdb").string();
        params.storageFolder = (base / "qv_storage").string();
        params.tlsFolder = (base / "ssl").string() + "/";
        params.applicationName = "DormantServerTest";
        params.systemPickedPorts = true;
        params.handleSignals = false;
        std::promise<void> started;
        std::future<void> ready = started.get_future();
        thread_ = std::thread([this, params, attach, &started] {
            service_ = QVLib::NVRService::create(params);
            httpPort_ = service_->httpPort();
            token_ = service_->getLocalAccessToken();
            detach_ = attach(*service_);
            started.set_value();
            service_->run();
            service_.reset();
        });
        ready.wait();
    }
    ~RecorderServiceHost() {
        if (!thread_.joinable()) return;
        std::promise<void> detached;
        boost::asio::post(*service_->runtime().io, [&] {
            if (detach_) detach_();
            detached.set_value();
        });
        detached.get_future().wait();
        service_->stop();
        thread_.join();
    }
    RecorderServiceHost(const RecorderServiceHost&) = delete;
    RecorderServiceHost& operator=(const RecorderServiceHost&) = delete;

    uint16_t httpPort() const { return httpPort_; }
    const std::string& token() const { return token_; }
    // curl's -u argument that sends the local access token.
    std::string credentials() const { return ":" + token_; }

  private:
    std::shared_ptr<QVLib::NVRService> service_;
    std::function<void()> detach_;
    uint16_t httpPort_ = 0;
    std::string token_;
    std::thread thread_;
};

}  // namespace QVTest

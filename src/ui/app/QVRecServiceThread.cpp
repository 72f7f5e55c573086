#include "ui/app/QVRecServiceThread.h"

#include <exception>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "app/service/NVRService.h"
#include "app/service/ServiceSetup.h"
#include "platform/core/MainThread.h"
#include "QVLib/Util/ThreadName.h"

namespace Ui {

QVRecServiceThread::QVRecServiceThread() = default;

QVRecServiceThread::~QVRecServiceThread() {
    stop();
}

int QVRecServiceThread::start(QObject* context, std::function<void()> started, Folders folders,
                              Options options) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || state_ != State::NotStarted) return -1;
    folders_ = std::move(folders);
    options_ = std::move(options);
    state_ = State::Starting;
    thread_ = std::thread([this, context, started = std::move(started)]() mutable {
        QVLib::nameThisThread("qv-service");
        threadProc(context, std::move(started));
    });
    return 0;
}

void QVRecServiceThread::threadProc(QObject* context, std::function<void()> started) {
    QVLib::NVRServiceParams params;
    std::string error;
    std::shared_ptr<QVLib::NVRService> service;
    if (QVLib::ServiceSetup::prepareServiceParams(folders_.databaseFolder, folders_.logFolder,
                                                  folders_.resourceFolder, params, error)) {
        // The viewer ends the service itself when it quits.
        params.handleSignals = false;
        params.systemPickedPorts = options_.systemPickedPorts;
        params.configureRuntime = options_.configureRuntime;
        try {
            service = QVLib::NVRService::create(params);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
    }
    if (!service) {
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "the embedded recorder could not start",
                        error);
        {
            std::lock_guard lock(mutex_);
            state_ = State::Failed;
            threadEnded_ = true;
        }
        Platform::postTo(context, std::move(started));
        return;
    }
    // The token file as qvrecorder writes it: the README's walk-through and
    // other programs of the user reach the embedded recorder with it.
    ServiceAddress address;
    address.httpPort = service->httpPort();
    address.httpsPort = service->httpsPort();
    const std::string token = service->getLocalAccessToken();
    const std::string tokenFile = QVLib::ServiceSetup::tokenFilePath(folders_.databaseFolder);
    std::string tokenError;
    if (QVLib::ServiceSetup::writeTokenFile(tokenFile, token, tokenError))
        address.tokenFile = tokenFile;
    else
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "the local access token file", tokenError);
    {
        std::lock_guard lock(mutex_);
        service_ = service;
        localAccessToken_ = token;
        address_ = address;
        state_ = State::Running;
        // A stop that came while the service was being built: the loop
        // runs the stop at once.
        if (stopRequested_) service->stop();
    }
    Platform::postTo(context, std::move(started));
    service->run();
    if (!service->terminated())
        QVLib::logError(QVLib::LogTag::Ui, __FILE__, __LINE__, "the embedded recorder ended", "");
    {
        std::lock_guard lock(mutex_);
        service_.reset();
        state_ = State::Stopped;
    }
    // Destroyed on the thread that built and ran it: its catalogue is bound
    // to this thread.
    service.reset();
    std::lock_guard lock(mutex_);
    threadEnded_ = true;
}

void QVRecServiceThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        if (service_) service_->stop();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::string QVRecServiceThread::localAccessToken() const {
    std::lock_guard lock(mutex_);
    return localAccessToken_;
}

ServiceAddress QVRecServiceThread::address() const {
    std::lock_guard lock(mutex_);
    return address_;
}

QVRecServiceThread::State QVRecServiceThread::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool QVRecServiceThread::isThreadRunning() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && !threadEnded_;
}

}  // namespace Ui

#include "QVLib/Util/BaseThread.h"

#include <csignal>
#include <system_error>

#include "QVLib/Util/Log.h"

namespace QVLib {

BaseThread::~BaseThread() {
    stop();
    // Only when the worker destroyed its own object: it cannot join itself.
    if (thread_.joinable()) thread_.detach();
}

int BaseThread::start() {
    std::lock_guard<std::mutex> control(controlMutex_);
    if (!isStopped()) return kErrorAlreadyRunning;
    // A worker that was stopped from its own thread is still joinable; it has
    // left run() or is about to.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) return kErrorAlreadyRunning;
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = false;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        QVLib::logError(__FILE__, __LINE__, e, "thread");
        return kErrorThreadFailed;
    }
    return 0;
}

void BaseThread::stop() {
    std::lock_guard<std::mutex> control(controlMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_) {
            stopped_ = true;
            condition_.notify_all();
        }
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool BaseThread::isStopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void ignoreSigPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace QVLib

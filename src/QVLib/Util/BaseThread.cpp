#include "QVLib/Util/BaseThread.h"

#include <csignal>
#include <system_error>

#include "QVLib/Util/Log.h"

namespace QVLib {

BaseThread::~BaseThread() {
    stop();
    // Only when the worker destroys its own object: it cannot join itself.
    if (thread_.joinable()) thread_.detach();
}

bool BaseThread::onWorker() const {
    return workerId_.load() == std::this_thread::get_id();
}

void BaseThread::setStopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_) {
        stopped_ = true;
        condition_.notify_all();
    }
}

int BaseThread::start() {
    // The worker cannot replace its own thread.
    if (onWorker()) return kErrorAlreadyRunning;
    std::lock_guard<std::mutex> control(controlMutex_);
    if (!isStopped()) return kErrorAlreadyRunning;
    // A worker that stopped itself is still joinable; it has left run() or is
    // about to.
    join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = false;
    }
    try {
        thread_ = std::thread([this] {
            workerId_.store(std::this_thread::get_id());
            run();
        });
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
    if (onWorker()) {
        // From run() itself: raise the flag only; the owner's stop() or the
        // destructor joins. Taking controlMutex_ here could wait for an owner
        // that is joining this very thread.
        setStopped();
        return;
    }
    std::lock_guard<std::mutex> control(controlMutex_);
    setStopped();
    join();
}

void BaseThread::join() {
    if (!thread_.joinable()) return;
    thread_.join();
    // Once joined, the worker's id may be given to any new thread (pthread ids
    // are reused); a stale id would make that thread's stop() skip the join
    // and its start() fail.
    workerId_.store(std::thread::id());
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

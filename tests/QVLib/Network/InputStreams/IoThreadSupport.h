#pragma once

// Helpers for tests of streams that run threads of their own: the shared I/O
// context run on a thread of its own (as the recorder service runs it), a
// stream delegate that records its calls under a lock and can be waited on,
// and a log sink that keeps every line.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Network/InputStreams/IInputStream.h"
#include "QVLib/Util/Log.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

namespace QVTest {

// An I/O context running on its own thread until destroyed. Whatever still
// posts to it must have ended before (see waitUntilGone).
class IoThread {
  public:
    IoThread()
        : io(std::make_shared<boost::asio::io_context>()),
          guard_(boost::asio::make_work_guard(*io)),
          thread_([this] { io->run(); }) {}
    ~IoThread() {
        guard_.reset();
        thread_.join();
    }
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // Runs f on the I/O thread and returns its result.
    template <class F>
    auto call(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        boost::asio::post(*io, [&task] { task(); });
        return result.get();
    }

    std::thread::id id() const { return thread_.get_id(); }

    std::shared_ptr<boost::asio::io_context> io;

  private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// True once nothing holds the object any more.
template <class T>
bool waitUntilGone(const std::weak_ptr<T>& object,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return waitUntil([&] { return object.expired(); }, limit);
}

// Records the calls of one stream, in order: "connected", "sample",
// "disconnected", "denied:<status>"; notes any call made off the I/O thread.
class LockedStreamDelegate : public QVLib::Network::InputStreams::IInputStreamDelegate {
  public:
    using IInputStreamPtr = QVLib::Network::InputStreams::IInputStreamPtr;

    explicit LockedStreamDelegate(std::thread::id ioThread) : ioThread_(ioThread) {}

    void inputStreamSample(IInputStreamPtr, const QVLib::AutoVideoSample& sample) override {
        record("sample", sample);
    }
    void inputStreamDisconnected(IInputStreamPtr) override { record("disconnected", {}); }
    void inputStreamAccessDenied(IInputStreamPtr, int status) override {
        record("denied:" + std::to_string(status), {});
    }
    void inputStreamConnected(IInputStreamPtr, const QVLib::AutoVideoSample& sample) override {
        record("connected", sample);
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<QVLib::AutoVideoSample> samples() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    std::vector<QVLib::AutoVideoSample> connectedSamples() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connectedSamples_;
    }
    int count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& e : events_) n += e == event;
        return n;
    }
    bool calledOffIoThread() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return offThread_;
    }

  private:
    void record(const std::string& event, const QVLib::AutoVideoSample& sample) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() != ioThread_) offThread_ = true;
        events_.push_back(event);
        if (event == "sample") samples_.push_back(sample);
        if (event == "connected") connectedSamples_.push_back(sample);
    }

    const std::thread::id ioThread_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<QVLib::AutoVideoSample> samples_;
    std::vector<QVLib::AutoVideoSample> connectedSamples_;
    bool offThread_ = false;
};

// Keeps every log call; installed for the life of a ScopedLogCapture.
using CapturingLogSink = QVLib::Testing::CapturingSink;

class ScopedLogCapture {
  public:
    ScopedLogCapture() : sink(std::make_shared<CapturingLogSink>()) { QVLib::setLogSink(sink); }
    ~ScopedLogCapture() { QVLib::setLogSink(nullptr); }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::shared_ptr<CapturingLogSink> sink;
};

}  // namespace QVTest

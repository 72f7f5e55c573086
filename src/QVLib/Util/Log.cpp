#include "QVLib/Util/Log.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>

#include <boost/system/error_code.hpp>

#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/LogSink.h"
#include "QVLib/Util/Time.h"

namespace QVLib {

namespace {

// Both objects are created on first use and never destroyed, so threads (and
// static destructors) that log while the process exits still find them.
std::shared_ptr<ILogSink> defaultSinkHandle() {
    static const std::shared_ptr<ILogSink>* handle =
        new std::shared_ptr<ILogSink>(&defaultLogSink(), [](ILogSink*) {});
    return *handle;
}

std::atomic<std::shared_ptr<ILogSink>>& currentSink() {
    static auto* sink = new std::atomic<std::shared_ptr<ILogSink>>(defaultSinkHandle());
    return *sink;
}

void forward(const char* file, int line, const char* message, const char* comment) noexcept {
    try {
        std::shared_ptr<ILogSink> sink = currentSink().load();
        sink->write(file, line, message, comment);
    } catch (...) {
        // Logging never fails towards the caller (out of memory while
        // formatting is the only way here).
    }
}

void forwardLevelled(LogLevel level, LogTag tag, const char* file, int line, const char* message,
                     const char* comment) noexcept {
    try {
        std::shared_ptr<ILogSink> sink = currentSink().load();
        if (auto* levelled = dynamic_cast<ILevelledLogSink*>(sink.get()))
            levelled->write(level, tag, file, line, message, comment);
        else if (level != LogLevel::Debug)  // a plain sink never saw debug lines
            sink->write(file, line, message, comment);
    } catch (...) {
    }
}

std::string errorCodeText(const boost::system::error_code& ec) {
    return std::to_string(ec.value()) + ":" + ec.message();
}

}  // namespace

std::int64_t SecondsOfClock::nowSeconds() const {
    const uint64_t ticks = clock_->now().getTicks();
    // Whole Unix seconds, as time() counts them.
    if (ticks >= Time::kOffset1970)
        return static_cast<std::int64_t>((ticks - Time::kOffset1970) / Time::kTicksPerSecond);
    return -static_cast<std::int64_t>((Time::kOffset1970 - ticks + Time::kTicksPerSecond - 1) /
                                      Time::kTicksPerSecond);
}

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "error";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Info:
            return "info";
        case LogLevel::Debug:
            return "debug";
    }
    return "error";
}

const char* logTagName(LogTag tag) {
    switch (tag) {
        case LogTag::None:
            return "";
        case LogTag::Service:
            return "service";
        case LogTag::Viewer:
            return "viewer";
        case LogTag::Bridge:
            return "bridge";
        case LogTag::Ui:
            return "ui";
        case LogTag::Tiles:
            return "tiles";
        case LogTag::Document:
            return "document";
        case LogTag::Events:
            return "events";
        case LogTag::Devices:
            return "devices";
        case LogTag::Video:
            return "video";
        case LogTag::Platform:
            return "platform";
        case LogTag::Audio:
            return "audio";
    }
    return "";
}

void logAt(LogLevel level, LogTag tag, const char* file, int line, const LogText& message,
           const LogText& comment) {
    forwardLevelled(level, tag, file, line, message.get(), comment.get());
}

void setLogSink(std::shared_ptr<ILogSink> sink) {
    currentSink().store(sink ? std::move(sink) : defaultSinkHandle());
}

std::shared_ptr<ILogSink> getLogSink() {
    return currentSink().load();
}

void logError(const char* file, int line, const std::string& message, const char* comment) {
    forward(file, line, message.c_str(), comment);
}

void logError(const char* file, int line, const std::string& message, const std::string& comment) {
    forward(file, line, message.c_str(), comment.c_str());
}

void logError(const char* file, int line, const std::string& message, int comment) {
    forward(file, line, message.c_str(), std::to_string(comment).c_str());
}

void logError(const char* file, int line, const char* message, const char* comment) {
    forward(file, line, message, comment);
}

void logError(const char* file, int line, const char* message, const std::string& comment) {
    forward(file, line, message, comment.c_str());
}

void logError(const char* file, int line, const char* message, int comment) {
    forward(file, line, message, std::to_string(comment).c_str());
}

void logError(const char* file, int line, int message, int comment) {
    forward(file, line, std::to_string(message).c_str(), std::to_string(comment).c_str());
}

void logError(const char* file, int line, const char* message, const boost::system::error_code& comment) {
    forward(file, line, message, errorCodeText(comment).c_str());
}

void logError(const char* file, int line, const std::string& message,
              const boost::system::error_code& comment) {
    forward(file, line, message.c_str(), errorCodeText(comment).c_str());
}

void logError(const char* file, int line, const std::exception& message, const std::string& comment) {
    forward(file, line, message.what(), comment.c_str());
}

void logError(const char* file, int line, const std::exception& message, const char* comment) {
    forward(file, line, message.what(), comment);
}

void logError(const char* file, int line, const std::exception& message, int comment) {
    forward(file, line, message.what(), std::to_string(comment).c_str());
}

const ISecondsClock& systemSecondsClock() {
    // The log's own reading of the system's clock: log lines are dated by the
    // system, whatever clock the components run on. Made once and never
    // destroyed, so threads that still log while the program exits can read it.
    static const SecondsOfClock* const clock = new SecondsOfClock(makeSystemClock());
    return *clock;
}

SlowOperationTimer::SlowOperationTimer(const char* file, int line, const char* label,
                                       const ISecondsClock& clock)
    : clock_(clock),
      startSeconds_(clock.nowSeconds()),
      file_(file),
      line_(line),
      label_(label ? label : ""),
      hasLabel_(label != nullptr) {}

SlowOperationTimer::SlowOperationTimer(const char* file, int line, int label, const ISecondsClock& clock)
    : clock_(clock),
      startSeconds_(clock.nowSeconds()),
      file_(file),
      line_(line),
      label_(std::to_string(label)),
      hasLabel_(true) {}

SlowOperationTimer::~SlowOperationTimer() {
    try {
        const std::int64_t elapsed = clock_.nowSeconds() - startSeconds_;
        if (elapsed < kSlowSeconds) return;
        const std::int64_t shown = std::min<std::int64_t>(elapsed, std::numeric_limits<int>::max());
        const std::string message = "slow(" + std::to_string(shown) + ")";
        forward(file_, line_, message.c_str(), hasLabel_ ? label_.c_str() : nullptr);
    } catch (...) {
        // A destructor never throws.
    }
}

}  // namespace QVLib

// The log of the whole process.
//
// Call as QVLib::logError(__FILE__, __LINE__, "short fixed phrase", detail).
// The message is a fixed phrase or the calling operation's name; the comment
// carries the detail (an identifier, a number, an error text).
//
// A comment that can hold a URL, HTTP header text or a request/response body
// MUST be passed through QVLib::Util::redact() (QVLib/Util/Redact.h) first, so
// passwords, Authorization values, URL user information and the local access
// token never reach the log:
//     QVLib::logError(__FILE__, __LINE__, "connect failed", QVLib::Util::redact(url));
//
// Every call is forwarded at once, on the caller's thread, to the process-wide
// sink (ILogSink). The default sink (QVLib/Util/LogSink.h) writes the line
//     YYYY-MM-DD HH:MM:SS +0000 <file name>(<line>): <message> + <comment>
// to the system log and keeps the newest 50 lines in memory. Any thread may
// log; the functions themselves hold no lock and never throw.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "QVLib/Util/Clock.h"

namespace boost {
namespace system {
class error_code;
}
}  // namespace boost

namespace QVLib {

// Receives every log call. `file` is the raw source path; `message` and
// `comment` are null when absent. Called on the logging thread, from any
// thread at once: implementations serialise themselves and never throw.
class ILogSink {
  public:
    virtual ~ILogSink() = default;
    virtual void write(const char* file, int line, const char* message, const char* comment) = 0;
};

// Replaces the process-wide sink; null restores the default sink. Calls that
// are already running finish on the sink they started with.
void setLogSink(std::shared_ptr<ILogSink> sink);

// The sink now in use (the default sink unless one was set).
std::shared_ptr<ILogSink> getLogSink();

void logError(const char* file, int line, const std::string& message, const char* comment);
void logError(const char* file, int line, const std::string& message, const std::string& comment);
void logError(const char* file, int line, const std::string& message, int comment);
void logError(const char* file, int line, const char* message, const char* comment);
void logError(const char* file, int line, const char* message, const std::string& comment);
void logError(const char* file, int line, const char* message, int comment);
void logError(const char* file, int line, int message, int comment);
// Comment: "<value>:<category message>", e.g. "111:Connection refused".
void logError(const char* file, int line, const char* message, const boost::system::error_code& comment);
void logError(const char* file, int line, const std::string& message,
              const boost::system::error_code& comment);
// Message: the exception's what().
void logError(const char* file, int line, const std::exception& message, const std::string& comment);
void logError(const char* file, int line, const std::exception& message, const char* comment);
void logError(const char* file, int line, const std::exception& message, int comment);

// Debug log calls stay in the code and do nothing.
inline void logDebug(const char*, int, std::string_view, std::string_view) {}
inline void logDebug(const char*, int, std::string_view, int) {}

// Whole-second wall clock for SlowOperationTimer; tests pass their own.
class ISecondsClock {
  public:
    virtual ~ISecondsClock() = default;
    virtual std::int64_t nowSeconds() const = 0;
};

// The whole Unix seconds of an IClock's wall time.
class SecondsOfClock final : public ISecondsClock {
  public:
    explicit SecondsOfClock(std::shared_ptr<IClock> clock) : clock_(std::move(clock)) {}
    std::int64_t nowSeconds() const override;

  private:
    std::shared_ptr<IClock> clock_;
};

// The system wall clock in whole seconds, the log's own.
const ISecondsClock& systemSecondsClock();

// Logs "slow(<seconds>)" with the label as comment, from the file and line
// given at construction, when the scope it guards took kSlowSeconds or more
// (measured as the difference of two whole-second clock readings). Used by
// one thread; place it at the top of an operation that may block.
class SlowOperationTimer {
  public:
    static constexpr int kSlowSeconds = 4;

    SlowOperationTimer(const char* file, int line, const char* label,
                       const ISecondsClock& clock = systemSecondsClock());
    SlowOperationTimer(const char* file, int line, int label,
                       const ISecondsClock& clock = systemSecondsClock());
    ~SlowOperationTimer();

    SlowOperationTimer(const SlowOperationTimer&) = delete;
    SlowOperationTimer& operator=(const SlowOperationTimer&) = delete;

  private:
    const ISecondsClock& clock_;
    std::int64_t startSeconds_;
    const char* file_;
    int line_;
    std::string label_;
    bool hasLabel_;
};

}  // namespace QVLib

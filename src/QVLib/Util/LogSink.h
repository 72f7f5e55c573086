// The default log sink: formats each call as one line, keeps the newest lines
// in memory for error reports and writes every line to the system log.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Util/Log.h"

namespace QVLib {

class DefaultLogSink : public ILogSink {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using SystemLogWriter = std::function<void(const std::string& line)>;

    // Lines kept in memory for error reports.
    static constexpr std::size_t kMemoryLines = 50;

    // An empty clock means the system clock; an empty writer means syslog(3).
    explicit DefaultLogSink(Clock clock = {}, SystemLogWriter systemLog = {});

    // Formats the line, then under one lock appends it to the memory (dropping
    // the oldest beyond kMemoryLines) and writes it to the system log.
    void write(const char* file, int line, const char* message, const char* comment) override;

    // The newest lines, oldest first (at most kMemoryLines).
    std::vector<std::string> recentLines() const;

    // "YYYY-MM-DD HH:MM:SS +0000 <last path component>(<line>): <message> + <comment>"
    // in UTC. A null text, or one that is not valid UTF-8, prints as "(null)".
    // Control characters inside a text are written as visible escapes, so
    // every call stays one line and no text sends a terminal command: CR, LF
    // and TAB as "\r", "\n", "\t", every other byte below 0x20 and DEL as
    // "\xHH", the C1 controls U+0080 to U+009F as "\u00HH".
    static std::string formatLine(std::chrono::system_clock::time_point when, const char* file, int line,
                                  const char* message, const char* comment);

  private:
    Clock clock_;
    SystemLogWriter systemLog_;
    mutable std::mutex mutex_;  // plain lock: serialises memory and system log
    std::deque<std::string> lines_;
};

// The process-wide default sink (created on first use, never destroyed).
DefaultLogSink& defaultLogSink();

// The newest lines of the default sink, for error reports.
std::vector<std::string> recentLogLines();

}  // namespace QVLib

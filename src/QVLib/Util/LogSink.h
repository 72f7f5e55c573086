// The default log sink: formats each call as one line, keeps the newest lines
// in memory for error reports and writes every line to the system log.
// Levelled lines (QVLib/Util/LogLevel.h) below the minimum level are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"

namespace QVLib {

class DefaultLogSink : public ILevelledLogSink {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using SystemLogWriter = std::function<void(const std::string& line)>;

    // Lines kept in memory for error reports.
    static constexpr std::size_t kMemoryLines = 50;
    // The least severe level kept unless setMinimumLevel says otherwise.
    static constexpr LogLevel kDefaultMinimumLevel = LogLevel::Info;

    // An empty clock means the system clock; an empty writer means syslog(3).
    explicit DefaultLogSink(Clock clock = {}, SystemLogWriter systemLog = {});

    // Formats the line, then under one lock appends it to the memory (dropping
    // the oldest beyond kMemoryLines) and writes it to the system log.
    void write(const char* file, int line, const char* message, const char* comment) override;
    // The same for a levelled line, unless it is less severe than the
    // minimum level. The default system log receives it at the syslog(3)
    // priority of its level (LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG).
    void write(LogLevel level, LogTag tag, const char* file, int line, const char* message,
               const char* comment) override;

    // Any thread.
    void setMinimumLevel(LogLevel level);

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
    // A levelled line: the level and, when there is one, the tag in brackets
    // stand between the date and the file name:
    // "YYYY-MM-DD HH:MM:SS +0000 info [viewer] <file>(<line>): <message> + <comment>".
    static std::string formatLine(std::chrono::system_clock::time_point when, LogLevel level, LogTag tag,
                                  const char* file, int line, const char* message, const char* comment);

  private:
    void keep(LogLevel level, std::string text);

    Clock clock_;
    bool systemLogIsSyslog_;  // before systemLog_, which takes the writer given
    SystemLogWriter systemLog_;
    std::atomic<LogLevel> minimumLevel_{kDefaultMinimumLevel};
    mutable std::mutex mutex_;  // plain lock: serialises memory and system log
    std::deque<std::string> lines_;
};

// The process-wide default sink (created on first use, never destroyed).
DefaultLogSink& defaultLogSink();

// The newest lines of the default sink, for error reports.
std::vector<std::string> recentLogLines();

}  // namespace QVLib

#include "QVLib/Util/LogSink.h"

#include <syslog.h>

#include <cstring>
#include <ctime>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/TextForms.h"
#include "QVLib/Util/Time.h"

namespace QVLib {

namespace {

// RFC 3629 section 4: well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            const unsigned char bound_lo = i == 0 ? lo : 0x80;
            const unsigned char bound_hi = i == 0 ? hi : 0xBF;
            if (*p < bound_lo || *p > bound_hi) return false;  // also stops at NUL
        }
    }
    return true;
}

const char* shownText(const char* text) {
    return text && isValidUtf8(text) ? text : "(null)";
}

// A logged text may come from anyone who can reach a socket. A line break
// inside it would cut the entry in two and let the text forge an entry of its
// own; any other control character (ESC above all) would reach the console
// and the log file as a terminal command. So every control character is
// written as visible text (appendEscapedControls).
void appendEscaped(std::string& out, const char* text) {
    appendEscapedControls(out, text);
}

void writeSyslog(const std::string& line) {
    ::syslog(LOG_ERR, "%s", line.c_str());
}

int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return LOG_ERR;
        case LogLevel::Warning:
            return LOG_WARNING;
        case LogLevel::Info:
            return LOG_INFO;
        case LogLevel::Debug:
            return LOG_DEBUG;
    }
    return LOG_ERR;
}

// Errors first: Error is the smallest value.
bool atLeast(LogLevel level, LogLevel minimum) {
    return static_cast<int>(level) <= static_cast<int>(minimum);
}

}  // namespace

DefaultLogSink::DefaultLogSink(Clock clock, SystemLogWriter systemLog)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      systemLogIsSyslog_(!systemLog),
      systemLog_(systemLog ? std::move(systemLog) : SystemLogWriter(&writeSyslog)) {}

namespace {

// The line, with `marks` (level and tag, or nothing) after the date.
std::string formatWithMarks(std::chrono::system_clock::time_point when, const std::string& marks,
                            const char* file, int line, const char* message, const char* comment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &utc);

    const char* shortFile = "(null)";
    if (file) {
        const char* slash = std::strrchr(file, '/');
        shortFile = shownText(slash ? slash + 1 : file);
    }

    std::string out = date;
    out += ' ';
    out += marks;
    appendEscaped(out, shortFile);
    out += '(';
    out += std::to_string(line);
    out += "): ";
    appendEscaped(out, shownText(message));
    out += " + ";
    appendEscaped(out, shownText(comment));
    return out;
}

}  // namespace

std::string DefaultLogSink::formatLine(std::chrono::system_clock::time_point when, const char* file, int line,
                                       const char* message, const char* comment) {
    return formatWithMarks(when, {}, file, line, message, comment);
}

std::string DefaultLogSink::formatLine(std::chrono::system_clock::time_point when, LogLevel level, LogTag tag,
                                       const char* file, int line, const char* message, const char* comment) {
    std::string marks = logLevelName(level);
    marks += ' ';
    if (tag != LogTag::None) {
        marks += '[';
        marks += logTagName(tag);
        marks += "] ";
    }
    return formatWithMarks(when, marks, file, line, message, comment);
}

void DefaultLogSink::keep(LogLevel level, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(text);
    while (lines_.size() > kMemoryLines) lines_.pop_front();
    if (systemLogIsSyslog_)
        ::syslog(syslogPriority(level), "%s", text.c_str());
    else
        systemLog_(text);
}

void DefaultLogSink::write(const char* file, int line, const char* message, const char* comment) {
    keep(LogLevel::Error, formatLine(clock_(), file, line, message, comment));
}

void DefaultLogSink::write(LogLevel level, LogTag tag, const char* file, int line, const char* message,
                           const char* comment) {
    if (!atLeast(level, minimumLevel_.load())) return;
    keep(level, formatLine(clock_(), level, tag, file, line, message, comment));
}

void DefaultLogSink::setMinimumLevel(LogLevel level) {
    minimumLevel_.store(level);
}

std::vector<std::string> DefaultLogSink::recentLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

DefaultLogSink& defaultLogSink() {
    // Never destroyed: threads may still log while the process exits.
    static DefaultLogSink* sink = new DefaultLogSink();
    return *sink;
}

std::vector<std::string> recentLogLines() {
    return defaultLogSink().recentLines();
}

}  // namespace QVLib

// Log lines with a level and a component tag.
//
// Call as QVLib::logInfo(QVLib::LogTag::Viewer, __FILE__, __LINE__, "READY", detail).
// The rules of QVLib/Util/Log.h hold: the message is a fixed phrase, the
// comment carries the detail, and a comment that can hold a URL, header text
// or a body passes through QVLib::Util::redact() first.
//
// Levels:
//   error    something failed that the user or the operator must know about
//            (a request, a file, a device that did not do its job);
//   warning  something unexpected that the program recovered from (a bad
//            setting replaced by its default, a retry, a missing optional file);
//   info     a step of normal work worth finding in a report (started, ready,
//            connected, a user's choice that changes what runs);
//   debug    detail for a developer; the default sink drops it.
//
// The tag names the component that logs, one fixed short name per folder of
// the source tree (see logTagName). A sink that implements ILevelledLogSink
// receives level and tag with the line; any other sink receives the line as
// QVLib::logError passes it (file, line, message, comment), so sinks written
// before levels existed keep working. QVLib::logError itself is unchanged: it
// reaches a levelled sink as an untagged error (LogTag::None), which the
// default sink writes in its original form.
#pragma once

#include <string>
#include <string_view>

#include "QVLib/Util/Log.h"

namespace QVLib {

enum class LogLevel { Error, Warning, Info, Debug };

// The component that logged a line.
enum class LogTag {
    None,      // QVLib::logError: the recorder's untagged lines
    Service,   // src/app: the recorder service embedded in the viewer
    Viewer,    // src/viewer
    Bridge,    // src/bridge
    Ui,        // src/ui/app, tabs, preferences, alerts, theme
    Tiles,     // src/ui/tiles
    Document,  // src/ui/document
    Events,    // src/ui/events
    Devices,   // src/ui/devices
    Video,     // src/ui/imageview
    Platform,  // src/platform (audio excepted)
    Audio,     // src/platform/audio
};

// "error", "warning", "info", "debug".
const char* logLevelName(LogLevel level);
// The tag's short name ("viewer", "bridge", ...); "" for LogTag::None.
const char* logTagName(LogTag tag);

// A sink that also receives level and tag. Called as ILogSink::write is: on
// the logging thread, from any thread at once, never throwing.
class ILevelledLogSink : public ILogSink {
  public:
    virtual void write(LogLevel level, LogTag tag, const char* file, int line, const char* message,
                       const char* comment) = 0;
    using ILogSink::write;
};

// A message or comment: a C string (null: absent), a string or a number.
class LogText {
  public:
    LogText(const char* text) : text_(text) {}                                // NOLINT: implicit by design
    LogText(const std::string& text) : text_(text.c_str()) {}                 // NOLINT
    LogText(std::string_view text) : own_(text), text_(own_.c_str()) {}       // NOLINT
    LogText(int value) : own_(std::to_string(value)), text_(own_.c_str()) {}  // NOLINT
    LogText(unsigned value) : own_(std::to_string(value)), text_(own_.c_str()) {}            // NOLINT
    LogText(long value) : own_(std::to_string(value)), text_(own_.c_str()) {}                // NOLINT
    LogText(long long value) : own_(std::to_string(value)), text_(own_.c_str()) {}           // NOLINT
    LogText(unsigned long value) : own_(std::to_string(value)), text_(own_.c_str()) {}       // NOLINT
    LogText(unsigned long long value) : own_(std::to_string(value)), text_(own_.c_str()) {}  // NOLINT
    LogText(const LogText&) = delete;
    LogText& operator=(const LogText&) = delete;

    // Null when absent. Valid while this object lives.
    const char* get() const { return text_; }

  private:
    std::string own_;
    const char* text_;
};

// Forwards one line to the process-wide sink. Any thread; never throws.
void logAt(LogLevel level, LogTag tag, const char* file, int line, const LogText& message,
           const LogText& comment);

inline void logError(LogTag tag, const char* file, int line, const LogText& message, const LogText& comment) {
    logAt(LogLevel::Error, tag, file, line, message, comment);
}
inline void logWarning(LogTag tag, const char* file, int line, const LogText& message,
                       const LogText& comment) {
    logAt(LogLevel::Warning, tag, file, line, message, comment);
}
inline void logInfo(LogTag tag, const char* file, int line, const LogText& message, const LogText& comment) {
    logAt(LogLevel::Info, tag, file, line, message, comment);
}
inline void logDebug(LogTag tag, const char* file, int line, const LogText& message, const LogText& comment) {
    logAt(LogLevel::Debug, tag, file, line, message, comment);
}

}  // namespace QVLib

// Log lines caused by outside input, limited.
//
// A client decides how often a malformed request, a refused login or an
// unknown path happens; writing a line for each lets it fill the disk and
// hold every thread that logs. Such lines go through logInputError instead
// of logError: each place in the code (file and line) writes at most one line
// per interval, the lines left out are counted, and the next line written for
// that place (or, once the interval has passed, the next outside-input line
// of any place) says how many: "<message> + <n> more like this".
//
// A connection that carries an InputLogScope writes each place's line at
// most once; its further lines are only counted.
//
// Any thread; the limiter serialises itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace QVLib {

class InputLogLimiter {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // One line per place and interval.
    static constexpr std::chrono::milliseconds kInterval{1000};

    // An empty clock means std::chrono::steady_clock.
    explicit InputLogLimiter(Clock clock = {}, std::chrono::milliseconds interval = kInterval);

    // What to write for one line of the place.
    struct Decision {
        // Write the line itself.
        bool write = false;
        // Lines of this place left out since its last written line; the
        // line written says so.
        std::uint64_t leftOut = 0;
        // Other places whose interval has passed with lines left out.
        struct Summary {
            std::string file;
            int line = 0;
            std::string message;
            std::uint64_t leftOut = 0;
        };
        std::vector<Summary> summaries;
    };
    Decision admit(const char* file, int line, const std::string& message);
    // Replaces the interval (0: every line is written; tests that check each
    // line of a place).
    void setInterval(std::chrono::milliseconds interval);
    // Counts a line of the place that is not written (a connection's
    // repeat); it is reported with the place's next written line.
    void count(const char* file, int line, const std::string& message);

    // Lines written and left out so far, over every place.
    std::uint64_t written() const;
    std::uint64_t leftOut() const;

  private:
    struct Place {
        std::chrono::steady_clock::time_point lastWritten{};
        bool everWritten = false;
        std::uint64_t pending = 0;
        std::string message;
    };
    using Key = std::pair<std::string, int>;

    Clock clock_;
    std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::map<Key, Place> places_;
    std::uint64_t written_ = 0;
    std::uint64_t leftOut_ = 0;
};

// The places one connection has written a line for.
class InputLogScope {
  public:
    // True the first time for the place, false afterwards.
    bool first(const char* file, int line);

  private:
    std::vector<std::pair<const char*, int>> logged_;
};

// The process-wide limiter.
InputLogLimiter& inputLogLimiter();

// Sets the process-wide limiter's interval for the life of the object, then
// puts kInterval back (tests).
class ScopedInputLogInterval {
  public:
    explicit ScopedInputLogInterval(std::chrono::milliseconds interval) {
        inputLogLimiter().setInterval(interval);
    }
    ~ScopedInputLogInterval() { inputLogLimiter().setInterval(InputLogLimiter::kInterval); }
    ScopedInputLogInterval(const ScopedInputLogInterval&) = delete;
    ScopedInputLogInterval& operator=(const ScopedInputLogInterval&) = delete;
};

// logError through the process-wide limiter (and the connection's scope when
// one is given).
void logInputError(const char* file, int line, const std::string& message, const std::string& comment,
                   InputLogScope* scope = nullptr);
// The same through the given limiter (tests).
void logInputError(InputLogLimiter& limiter, const char* file, int line, const std::string& message,
                   const std::string& comment, InputLogScope* scope = nullptr);

}  // namespace QVLib

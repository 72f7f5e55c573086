// A log line for an event that an attack can repeat thousands of times a
// second (a refused connection, a failed accept): the first event of a
// stretch is logged, the rest are counted, and the next line, at least one
// period later, tells how many there were in between.
//
// Threads: the recorder service thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace QVLib::HttpServer {

class StretchLog {
  public:
    explicit StretchLog(std::chrono::steady_clock::duration period) : period_(period) {}

    // Logs "<message>" with "<detail>" (and the count of the events not
    // logged since the last line) when the last line is a period old or
    // there was none; otherwise only counts. True when it logged.
    bool note(std::chrono::steady_clock::time_point now, const std::string& message,
              const std::string& detail);

  private:
    std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point lastLine_{};
    bool logged_ = false;
    uint64_t unlogged_ = 0;
};

}  // namespace QVLib::HttpServer

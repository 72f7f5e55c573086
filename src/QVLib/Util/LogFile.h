// An append-only log file with a size bound.
//
// The file is opened once and kept open: a line costs one write(2), not an
// open, a write and a close. When a line would take the file past its size
// bound, the file is renamed to "<path>.1" (replacing an older one) and a new
// file is started, so the log never holds more than about twice the bound on
// the disk. The file is created with mode 0600.
//
// Another program (or the service at its end) may rename the file away: the
// lines that follow still go to the open file under its new name until the
// size bound starts a new one. reopen() starts writing at `path` again.
//
// Any thread; calls are serialised.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace QVLib {

class LogFile {
  public:
    // The size a log file grows to before it is rotated.
    static constexpr std::uint64_t kDefaultMaxBytes = 8ull * 1024 * 1024;
    // Suffix of the previous file after a rotation.
    static constexpr const char* kRotatedSuffix = ".1";

    explicit LogFile(std::string path, std::uint64_t maxBytes = kDefaultMaxBytes);
    ~LogFile();

    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends the line and a line feed. A file that cannot be opened is tried
    // again at the next line; the line is then lost (a log has nowhere to
    // report its own failure).
    void write(std::string_view line);
    // Closes the file; the next line opens `path` again.
    void reopen();

    const std::string& path() const { return path_; }
    std::uint64_t maxBytes() const { return maxBytes_; }

  private:
    bool openLocked();
    void closeLocked();
    void rotateLocked();

    const std::string path_;
    const std::uint64_t maxBytes_;
    std::mutex mutex_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace QVLib

// Whole-file and byte-range reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QVLib::File {

// The longest range a read hands out: movie files are below 2^31 bytes (their
// offsets are 32-bit fields), and nothing else the system reads comes near.
// A longer range is refused like a file that cannot be read, before any
// memory is taken for it.
inline constexpr std::uint64_t kMaxReadBytes = 0x7FFFFFFF;

// An open file descriptor, closed with its owner.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Opens the file at `path` for reading when it is a regular file. A FIFO, a
// device, a socket or a folder is refused, and the open itself never waits
// (a FIFO without a writer, a terminal): the name is checked first and the
// opened descriptor again, so a name swapped in between is refused too.
// Returns 0 with the descriptor in `out`, or -1 (nothing open).
int openRegularFile(const std::string& path, FileDescriptor& out);

// Reads `count` bytes from `offset` of the regular file at `path` into `out`,
// resized to exactly that range; count 0 reads from the offset to the end
// (offset 0, count 0: the whole file). Returns 0, or:
//   -1 the file cannot be opened, is not a regular file, or the range is
//      longer than kMaxReadBytes (or cannot be allocated),
//   -2 its size cannot be found,
//   -3 the offset is not below the file's size (an empty file always),
//   -4 the range ends beyond the file,
//   -5 seeking to the offset failed,
//   -6 fewer bytes than asked could be read.
// After -1..-4 `out` is as the caller passed it; after -5 and -6 it is empty.
// Logs "slow(n)" with the path when the read takes 4 s or more.
int readFile(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t offset = 0,
             std::uint64_t count = 0);

// The same on a file already open (openRegularFile), so that what was checked
// about the opened file is what is read. The descriptor's position is not
// used or moved. `label` names the file in the slow-operation line.
int readFile(const FileDescriptor& file, const std::string& label, std::vector<std::uint8_t>& out,
             std::uint64_t offset = 0, std::uint64_t count = 0);

// Writes the bytes [first, end) to the file at path, opened with the fopen
// mode given ("wb" to replace it). Returns 0, or
//   -10 nothing to write (the range is empty; no file is created),
//   -20 the file cannot be opened,
//   -30 fewer bytes were written than given (including a failed final flush).
// The file is closed in every case. Logs "slow(n)" with the path when the
// write takes 4 s or more.
int32_t writeFile(const std::string& path, const uint8_t* first, const uint8_t* end, const char* mode);

}  // namespace QVLib::File

// Whole-file and byte-range reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QVLib::File {

// Reads `count` bytes from `offset` of the regular file at `path` into `out`,
// resized to exactly that range; count 0 reads from the offset to the end
// (offset 0, count 0: the whole file). Returns 0, or:
//   -1 the file cannot be opened (or is not a regular file),
//   -2 its size cannot be found,
//   -3 the offset is not below the file's size (an empty file always),
//   -4 the range ends beyond the file,
//   -5 seeking to the offset failed,
//   -6 fewer bytes than asked could be read.
// After -1..-4 `out` is as the caller passed it; after -5 and -6 it is empty.
// Logs "slow(n)" with the path when the read takes 4 s or more.
int readFile(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t offset = 0,
             std::uint64_t count = 0);

// Writes the bytes [first, end) to the file at path, opened with the fopen
// mode given ("wb" to replace it). Returns 0, or
//   -10 nothing to write (the range is empty; no file is created),
//   -20 the file cannot be opened,
//   -30 fewer bytes were written than given (including a failed final flush).
// The file is closed in every case. Logs "slow(n)" with the path when the
// write takes 4 s or more.
int32_t writeFile(const std::string& path, const uint8_t* first, const uint8_t* end, const char* mode);

}  // namespace QVLib::File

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

}  // namespace QVLib::File

// Writing a whole file in one call: movie files from the file-writer thread,
// the recorder's configuration and event pictures.
#pragma once

#include <cstdint>
#include <string>

namespace QVLib::File {

// Writes the bytes [first, end) to the file at path, opened with the fopen
// mode given ("wb" to replace it). Returns 0, or
//   -10 nothing to write (the range is empty; no file is created),
//   -20 the file cannot be opened,
//   -30 fewer bytes were written than given (including a failed final flush).
// The file is closed in every case. Logs "slow(n)" with the path when the
// write takes 4 s or more.
int32_t writeFile(const std::string& path, const uint8_t* first, const uint8_t* end, const char* mode);

}  // namespace QVLib::File

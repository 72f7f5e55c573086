#include "recorder/MovieFiles/WriteFile.h"

#include <cstdio>

#include "QVLib/Util/Log.h"

namespace QVLib::File {

int32_t writeFile(const std::string& path, const uint8_t* first, const uint8_t* end, const char* mode) {
    SlowOperationTimer timer(__FILE__, __LINE__, path.c_str());
    if (first == nullptr || end == nullptr || end <= first) return -10;
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr) return -20;
    const auto size = static_cast<size_t>(end - first);
    const size_t written = std::fwrite(first, 1, size, file);
    // Buffered bytes reach the disk at fclose: a full disk shows up there.
    const bool closed = std::fclose(file) == 0;
    if (written != size || !closed) return -30;
    return 0;
}

}  // namespace QVLib::File

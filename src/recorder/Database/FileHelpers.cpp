#include "recorder/Database/FileHelpers.h"

#include <cstdio>
#include <filesystem>

#include "QVLib/Util/Log.h"

namespace QVLib::catalogue {

std::error_code createDirectories(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return {};
    ec.clear();
    std::filesystem::create_directories(path, ec);
    if (ec) logError(__FILE__, __LINE__, ec.message() + "_" + path, ec.value());
    return ec;
}

int writeFile(const std::string& path, const uint8_t* bytes, uint64_t size, const char* mode) {
    if (bytes == nullptr || size == 0) return -10;
    FILE* f = std::fopen(path.c_str(), mode);
    if (f == nullptr) return -20;
    size_t written = std::fwrite(bytes, 1, size, f);
    // A failed close loses buffered bytes as surely as a short write.
    int closed = std::fclose(f);
    if (written != size || closed != 0) return -30;
    return 0;
}

}  // namespace QVLib::catalogue

#include "QVLib/Util/File.h"

#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <memory>

#include "QVLib/Util/Log.h"

namespace QVLib::File {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int readFile(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t offset,
             std::uint64_t count) {
    SlowOperationTimer timer(__FILE__, __LINE__, path.c_str());

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return -1;
    // A folder opens too on Linux, and a FIFO or device has no size to read.
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return -1;

    if (::fseeko(file.get(), 0, SEEK_END) != 0) return -2;
    const off_t end = ::ftello(file.get());
    if (end < 0) return -2;
    const auto size = static_cast<std::uint64_t>(end);

    if (offset >= size) return -3;
    const std::uint64_t length = count == 0 ? size - offset : count;
    if (length > size - offset) return -4;  // offset + count would end beyond the file
    if (length > out.max_size() || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return -4;

    if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        out.clear();
        return -5;
    }
    out.resize(static_cast<std::size_t>(length));
    if (std::fread(out.data(), 1, out.size(), file.get()) != out.size()) {
        out.clear();
        return -6;
    }
    return 0;
}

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

// Header-block helpers on received bytes: every pointer they return lies
// inside the buffer they were given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "QVLib/Util/StringUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;

    const char* body = nullptr;
    const char* headerEnd = QVLib::findHeaderEnd(begin, size, &body);
    if (headerEnd) {
        if (headerEnd < begin || headerEnd >= end) std::abort();
        if (body <= headerEnd || body > end || body - headerEnd > 4) std::abort();
        if (QVLib::findHeaderEnd(begin, end) != headerEnd) std::abort();
    }

    const char* lineStart = nullptr;
    const char* lineEnd = nullptr;
    const int bounds = QVLib::findLineBounds(begin, static_cast<int>(size), lineStart, lineEnd);
    if (bounds == 0 && (lineStart < begin || lineEnd < lineStart || lineEnd >= end)) std::abort();

    const std::string head(begin, headerEnd ? headerEnd : end);
    const std::vector<std::string> lines = QVLib::splitLines(head);
    int status = 0;
    QVLib::parseHttpStatusLines(lines, status);
    QVLib::getFirstLine(begin, end);
    for (const auto& line : lines) {
        std::string name, value;
        QVLib::splitPair(line, ":", name, value);
    }
    QVLib::toInt(head);
    return 0;
}

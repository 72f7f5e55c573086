// Fuzz target of the movie reader: sample tables from untrusted bytes, then a
// sample from every entry the reader hands out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/QuickTime/QtFileFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVLib::QuickTime::QtFileFormat format;
    std::vector<QVLib::QuickTime::QtSampleEntry> entries;
    QVLib::MediaTypePtr mediaType;
    if (format.readFile(data, size, entries, mediaType) != 0) {
        if (!entries.empty()) std::abort();  // a failed read hands out nothing
        return 0;
    }
    for (const auto& e : entries) {
        if (e.offset < 0 || e.size < 0 || static_cast<size_t>(e.offset) + static_cast<size_t>(e.size) > size)
            std::abort();
        QVLib::AutoVideoSample sample =
            QVLib::QuickTime::QtFileFormat::createSample(e, mediaType, data, size);
        if (sample && sample.getIsH264()) (void)sample.getIsKeyFrame();
    }
    return 0;
}

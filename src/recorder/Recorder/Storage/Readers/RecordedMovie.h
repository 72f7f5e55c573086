// One catalogued movie file loaded for reading: its bytes, its sample table
// and its media type. Used by the storage readers only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib::Recorder::Storage {

// Whether opening `path` found no such file while its folder is there: the
// file is verifiably gone (a volume that is not mounted leaves the folder
// missing too, and its recordings are not gone).
bool isVerifiablyAbsent(const std::string& path);

struct RecordedMovie {
    // Results of load() besides 0 and the reader's own negative codes.
    static constexpr int32_t kMissing = -2;     // the file is verifiably not there
    static constexpr int32_t kUnreadable = -1;  // there, but it cannot be opened or read
    static constexpr int32_t kEmpty = -3;       // read and parsed, but without samples

    std::vector<uint8_t> bytes;
    std::vector<QuickTime::QtSampleEntry> entries;
    MediaTypePtr mediaType;

    // Reads the whole file at path and parses it. 0 with at least one entry;
    // kMissing only when opening found no such file while its folder is there
    // (a volume that is not mounted leaves the folder missing too, and its
    // recordings are not gone); kUnreadable; a negative QtError code when the
    // bytes are no movie; kEmpty. On failure the object holds nothing.
    int32_t load(const std::string& path);
    void clear();
};

}  // namespace QVLib::Recorder::Storage

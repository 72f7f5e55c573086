// The disk side of a tile's clips and the free-space check before one: both
// run on worker threads, never on the GUI thread, because the movies folder
// may lie on a slow or hung file system. Both are handed to the session so
// that tests can hold them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "media/Export/QVQTFileWriter.h"

namespace Viewer {

// What a finished clip left on disk.
struct SavedClip {
    // The movie file, complete.
    std::string path;
    // Where its pieces lie (first sample, size, first and last times).
    QVLib::QVQTFileInfo info;
    int32_t numSamples = 0;
    // The camera a tile's clip was recorded from, which the tile may have
    // left by the time the clip is written; none where not known. Set and
    // read on the main thread only.
    QVLib::AutoContainer camera;
};

// The disk side of one clip. Made on the main thread, then used only on the
// clip's worker thread and destroyed there.
class IClipDiskWriter {
  public:
    virtual ~IClipDiskWriter() = default;
    // Once, before the first sample: the samples go to files in
    // `spoolFolder` as they come, never held in memory; `limitBytes` caps the
    // movie. 0, or an error code (nothing can be recorded).
    virtual int32_t begin(const std::string& spoolFolder, int64_t limitBytes) = 0;
    // 0; anything else when the sample was not taken (the limit, a failed
    // spool write): the clip ends without it.
    virtual int32_t add(const QVLib::AutoVideoSample& sample) = 0;
    // Lays the movie out at `path`, complete or not at all: 0 with `clip`
    // filled, or an error code.
    virtual int32_t finish(const std::string& path, SavedClip* clip) = 0;
};

using ClipWriterFactory = std::function<std::unique_ptr<IClipDiskWriter>()>;

// The viewer's movie writer, spooling to unnamed files in the movies folder.
std::unique_ptr<IClipDiskWriter> makeSpoolingClipWriter();

// Free bytes of the file system that holds `folder`; nothing when it cannot
// be read. Runs on a worker thread and may block for as long as the file
// system does.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::string& folder)>;

// statvfs through std::filesystem::space; nothing for an empty or unreadable folder.
std::optional<uint64_t> freeBytesAt(const std::string& folder);

}  // namespace Viewer

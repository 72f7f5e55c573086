// The disk side of an export: takes the samples as they come and, at the
// end, lays the movie out under a temporary name in the destination folder,
// syncs it and only then renames it to its final name. Nothing is held in
// memory but the samples' sizes and times: the bytes go to unnamed spool
// files in the destination folder, which the system removes whatever
// happens.
//
// Threads: made on any thread, then used on one worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QVLib/Container/VideoSample.h"
#include "viewer/session/ClipWriting.h"

namespace Viewer {

class IExportDiskWriter {
  public:
    // Result of finish() when the span held no picture: no file is made.
    static constexpr int kNoVideo = -1;
    // Result of add() when the movie is as large as a movie can be: the
    // sample was not taken, and finish() still writes the samples before it
    // as a complete movie.
    static constexpr int kMovieFull = -2;

    virtual ~IExportDiskWriter() = default;
    // Once, before the first sample. `forcedFps` 0 keeps the samples'
    // timing; otherwise every picture lasts 1 / forcedFps s. 0, or an errno
    // value (ENOSPC for a full disk).
    virtual int begin(const std::string& folder, int forcedFps) = 0;
    // 0; kMovieFull; or an errno value: the export cannot go on.
    virtual int add(const QVLib::AutoVideoSample& sample) = 0;
    // Writes the movie to `path`, complete or not at all: 0 with `clip`
    // filled, kNoVideo, or an errno value.
    virtual int finish(const std::string& path, SavedClip* clip) = 0;
};

using ExportWriterFactory = std::function<std::unique_ptr<IExportDiskWriter>()>;

// The viewer's movie writer, spooling into the destination folder.
std::unique_ptr<IExportDiskWriter> makeSpoolingExportWriter();
// The same with movies of at most `maxMovieBytes` (below the format's own
// largest), so that a short span shows what a long one does at 2^31 bytes.
std::unique_ptr<IExportDiskWriter> makeSpoolingExportWriterUpTo(int64_t maxMovieBytes);

// The errno value a failed write in `folder` is reported with: ENOSPC when
// the folder's file system has (almost) no room left, else EIO.
int writeFailureIn(const std::string& folder);

}  // namespace Viewer

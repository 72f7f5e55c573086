// The one way the viewer writes a movie it is handed picture by picture:
// a video export, a tile's clip, a merge of movie files and the scheduled
// export's day files. The samples' bytes go to unnamed spool files in a
// folder as they come (the movie writer's spool), so a movie of any length
// takes little memory and a writer that is killed or stopped leaves nothing
// of its spool behind. finish() lays the movie out with the movie writer,
// under a temporary name beside the movie, syncs it, only then gives it its
// name and syncs the folder: a final name never holds a movie cut short.
//
// Not thread-safe: one owner fills and finishes it, on any one thread
// (a worker: finish() blocks for as long as the disk does).
#pragma once

#include <cstdint>
#include <string>

#include "QVLib/Container/VideoSample.h"
#include "media/Export/QVQTFileWriter.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib {

class SpoolingMovieWriter {
  public:
    struct Options {
        // 0: the samples keep their own timing; else every picture lasts
        // 1 / forcedFps s.
        int32_t forcedFps = 0;
        // 0: no limit of the owner's; else the samples' bytes stay at most
        // this many (the sample past it is refused and isFull()).
        int64_t limitBytes = 0;
        // The largest movie laid out, header and subtitles included: the
        // format's own, or less where a test wants to reach it quickly.
        int64_t maxMovieBytes = QuickTime::QtFileFormat::kMaxFileSize;
    };

    // How the finished movie gets its name.
    enum class Naming {
        // It replaces a file of that name: the owner's own file (a day
        // file, a volume, a merge target the user chose to replace). Its
        // temporary name is "<path>.writing", taken over by the next write
        // if a crash left it.
        kReplace,
        // It never replaces a file: the name, or the first free one of
        // "<name> (2).<ext>", "<name> (3).<ext>"... Its temporary name is
        // hidden and new, as two writers may want one name at once.
        kFreeName,
    };

    // What finish() left on disk.
    struct Written {
        std::string path;
        QVQTFileInfo info;
        int32_t numSamples = 0;
    };

    // Once, before the first sample: the spool goes to `spoolFolder` (best
    // the movie's own). 0, or -1 (logged) when the folder takes no file.
    int32_t begin(const std::string& spoolFolder, const Options& options);
    // 0; -1 when the sample was not taken: a null sample, the limit or the
    // largest movie (isFull()), or a failed spool write (finish() then
    // fails too).
    int32_t add(const AutoVideoSample& sample);
    bool isFull() const { return writer_.isFull(); }
    int32_t numSamples() const { return writer_.numSamples(); }
    // Where the pieces of the movie would lie; -1 without a picture.
    int32_t getFileInfo(QVQTFileInfo* info) const { return writer_.getFileInfo(info); }

    // Writes the movie and names it after `path` as `naming` says: 0 with
    // `written` filled; QVQTFileWriter::kNoSamples or kNoMovie when there is
    // no picture to make a movie of; kOutOfMemory or kWriteFailed; or the
    // errno of a failed sync or rename. On failure nothing is left under
    // any name, and the spool stays for another try.
    int32_t finish(const std::string& path, Naming naming, Written* written);

  private:
    QVQTFileWriter writer_;
};

// Gives the file `from` the name `wanted`, or, where a file has that name,
// the first free one of "<name> (2).<ext>", "<name> (3).<ext>"...: no file
// is ever replaced. 0 with the name given in `given` (may be null), or the
// errno. Blocks for as long as the file system does.
int moveToFreeName(const std::string& from, const std::string& wanted, std::string* given);

// The folder `path` names a file in: "." for a bare name.
std::string folderOf(const std::string& path);
// fsync of a file, or of a folder (after a rename in it): 0 or the errno.
int syncFile(const std::string& path);
int syncFolder(const std::string& folder);

}  // namespace QVLib

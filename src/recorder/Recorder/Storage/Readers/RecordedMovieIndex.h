// One recorded movie file opened to be read in pieces: its sample table,
// read from its moov atom alone, and any byte range of it on request. The
// export reads recorded stretches with it, so it holds the tables of one
// file and the pieces it copies, never a whole file.
//
// Nothing is ever deleted: a file that cannot be read is the caller's to
// log and pass over.
//
// Threads: one thread at a time (the export's worker thread).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Container/MediaType.h"
#include "QVLib/Util/File.h"
#include "media/QuickTime/QtFileFormat.h"

namespace QVLib::Recorder::Storage {

// What tells one file from another that later took its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    bool operator==(const FileIdentity&) const = default;
};

class RecordedMovieIndex {
  public:
    // The largest moov atom read: the tables of far more samples than a
    // recorded file holds (about 20 bytes a picture).
    static constexpr uint64_t kMaxMoovBytes = 64ull << 20;
    // Top-level atoms looked at before the moov atom is given up for.
    static constexpr int kMaxTopLevelAtoms = 64;

    // open() results besides 0 and the movie reader's negative codes.
    static constexpr int32_t kUnreadable = -1;    // cannot be opened, stat'ed or read
    static constexpr int32_t kEmpty = -3;         // parsed, without samples
    static constexpr int32_t kMoovTooLarge = -4;  // tables above kMaxMoovBytes
    static constexpr int32_t kChanged = -5;       // not the file `expected` named

    RecordedMovieIndex() = default;
    RecordedMovieIndex(const RecordedMovieIndex&) = delete;
    RecordedMovieIndex& operator=(const RecordedMovieIndex&) = delete;

    // Opens the file and reads its tables (the moov atom, and the leading
    // bytes of H.264 samples the reader checks, as `leadingSei` says; see
    // QtFileFormat::readIndex). 0 with at least one entry, or a negative
    // code with the object closed.
    int32_t open(const std::string& path, QuickTime::LeadingSei leadingSei = QuickTime::LeadingSei::kTrimmed);
    // Opens the file for reading ranges only, when it is still the file
    // `expected` describes; 0, kUnreadable or kChanged.
    int32_t reopen(const std::string& path, const FileIdentity& expected);
    void close();

    // Copies `count` bytes at `offset` into out; false when they cannot be
    // read in full (the file was cut short, or the disk failed).
    bool read(uint64_t offset, uint8_t* out, std::size_t count) const;
    // One preadv(2) at `offset` into the buffers: the byte count, or -1 with
    // errno set (EBADF when closed).
    ssize_t readVector(uint64_t offset, const iovec* buffers, int count) const;

    const FileIdentity& identity() const { return identity_; }
    // The entries as QtFileFormat::readFile gives them, in time order.
    const std::vector<QuickTime::QtSampleEntry>& entries() const { return entries_; }
    const MediaTypePtr& mediaType() const { return mediaType_; }
    // Bytes the tables took while they were read (the moov atom), and the
    // bytes the entries hold; for the caller's memory count.
    uint64_t tableBytes() const { return tableBytes_; }

  private:
    int32_t openFile(const std::string& path);
    int32_t findMoov(uint64_t& offset, uint64_t& size) const;

    File::FileDescriptor fd_;
    FileIdentity identity_;
    std::vector<QuickTime::QtSampleEntry> entries_;
    MediaTypePtr mediaType_;
    uint64_t tableBytes_ = 0;
};

}  // namespace QVLib::Recorder::Storage

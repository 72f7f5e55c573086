// A movie written to the disk while it is recorded, and the completion of
// one a crash left unfinished.
//
// The movie lies under its name plus QTFileWriter::kUnfinishedSuffix while it
// grows: ftyp, an mdat whose pictures are appended as they come (in large
// block-aligned writes, past the page cache where the file system allows
// it). Its sample index (times, sizes, kinds) and its sound - small, and
// stored after the pictures so that each track stays one chunk - are held in
// memory and appended to a companion file (kIndexSuffix).
//
// Two steps take the samples out of the process: writeOut() hands the staged
// pictures and then the index records that describe them to the kernel, where
// they outlive the process however it ends (a kill, a crash of whatever
// program the recorder runs in); sync() also makes both durable against a
// power cut. A write-out takes no wait on the disk's cache, so the file
// writer does one after every batch of samples, while a sync that stalls on
// a busy disk holds back nothing else. The index is written before its
// pictures are synced: after a power cut the recovery keeps only the pictures
// the data file holds in full (pictures written past the cache reach the
// disk before their records are written; buffered ones before the file's
// length covers them).
//
// At the cut, finish() appends the sound and the moov, syncs the file,
// renames it to its name and syncs the folder: the movie is whole before
// anyone catalogues it.
//
// A crash leaves the unfinished file and its companion:
// completeUnfinishedMovie() turns them into the movie that finish() would
// have written of what reached the disk.
//
// Threads: every member runs on the file-writer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "media/QuickTime/QtFileFormat.h"
#include "recorder/MovieFiles/QTFileWriter.h"
#include "recorder/MovieFiles/WrittenSamples.h"

namespace QVLib::Recorder {

class GrowingMovie {
  public:
    // Appended to the unfinished movie's name for its sample index.
    static constexpr const char* kIndexSuffix = ".index";
    // Bytes gathered before a write; a write is also made at every sync.
    static constexpr size_t kStagingBytes = 512 * 1024;

    // path: the movie's final name. Nothing is opened before the first sample.
    explicit GrowingMovie(std::string path, QTFileWriter::WriteMode mode = QTFileWriter::WriteMode::kDirect);
    // Closes the files, leaving what they hold to be completed at the next
    // start (a movie never finished nor abandoned).
    ~GrowingMovie();

    GrowingMovie(const GrowingMovie&) = delete;
    GrowingMovie& operator=(const GrowingMovie&) = delete;

    // Appends the sample. 0; -20 when the files cannot be made; -30 when a
    // write failed (the movie is failed: later samples are left out, and
    // finish() keeps what reached the disk before).
    int32_t append(const AutoVideoSample& sample);
    // Hands every sample appended so far to the kernel: the pictures, then
    // the index records. Nothing is synced. 0, or -30 (the movie is failed).
    int32_t writeOut();
    // Writes out what is not yet, then makes every sample appended so far
    // durable: the data file, then the index. 0, or -30 (the movie is failed).
    int32_t sync();
    // Writes the sound and the tables, syncs the file, renames it to its name
    // and syncs the folder; fills info on success. 0; -1 without a picture
    // (both files removed); -20 when nothing could be opened; -30 when a
    // write, a sync or the rename failed (both files removed). A movie whose
    // write failed earlier (a full disk) is finished with the samples synced
    // before the failure, when a picture is among them (cutShort() tells).
    int32_t finish(QTFileInfo& info);
    // Removes both files.
    void abandon();
    // Syncs what was appended and closes both files, leaving them to be
    // completed at the next start (the thread stops before the cut).
    void close();

    // From now on the places of the pictures are published to written once
    // their bytes are in the file (at each write-out and at the cut); before
    // the first sample.
    void publishTo(std::shared_ptr<WrittenSamples> written) { written_ = std::move(written); }
    bool isPublishing() const { return written_ != nullptr; }

    const std::string& path() const { return path_; }
    bool isOpen() const { return dataFd_ >= 0; }
    // Whether appended samples wait for a write-out, for a sync.
    bool hasUnwritten() const { return unwritten_; }
    bool hasUnsynced() const { return unsynced_; }
    // Whether a write failed: the movie takes no more samples. Any thread:
    // the recording cuts such a movie early.
    bool hasFailed() const { return failed_.load(std::memory_order_relaxed) != 0; }

    // After a finish() that kept only the samples synced before a failure:
    // true, with the pictures kept and the time of the last sample kept.
    bool cutShort() const { return cutShort_; }
    size_t keptPictures() const { return keptPictures_; }
    double lastKeptTime() const { return lastKeptTime_; }

  private:
    int32_t open();
    int32_t fail(int32_t rc);
    // After a failed write: keeps only the samples of the last sync. false
    // when no picture is among them.
    bool keepSynced();
    bool stage(const uint8_t* data, size_t size);
    bool writeStaged(bool partial);
    void closeFiles();
    void publishWritten();

    std::string path_;
    QTFileWriter::WriteMode mode_;
    int dataFd_ = -1;
    int indexFd_ = -1;
    bool unbuffered_ = false;
    std::atomic<int32_t> failed_{0};
    bool folderSynced_ = false;
    bool unwritten_ = false;
    bool unsynced_ = false;
    bool headWritten_ = false;

    // Staging buffer (block-aligned) and the file offset of its first byte.
    uint8_t* staging_ = nullptr;
    size_t filled_ = 0;
    uint64_t stagingOffset_ = 0;

    std::vector<QuickTime::QtSampleInfo> samples_;
    QuickTime::QtTrackFormat format_;
    bool haveVideo_ = false;
    bool haveAudio_ = false;
    int64_t headSize_ = 0;
    std::vector<uint8_t> sound_;
    // Index records not yet in the companion file.
    std::vector<uint8_t> pendingIndex_;
    // What the last sync made durable: samples, the end of their pictures in
    // the data file, bytes of sound.
    size_t syncedSamples_ = 0;
    uint64_t syncedPicturesEnd_ = 0;
    size_t syncedSoundBytes_ = 0;
    bool cutShort_ = false;
    size_t keptPictures_ = 0;
    double lastKeptTime_ = 0;

    // Publishing: the data file for reading, and the pictures appended since
    // the last write-out with their file offsets.
    std::shared_ptr<WrittenSamples> written_;
    std::shared_ptr<const MovieDataFile> reader_;
    std::vector<std::pair<AutoVideoSample, uint64_t>> unpublished_;
};

// Completes the movie left at `unfinished` (a movie name plus
// QTFileWriter::kUnfinishedSuffix) from its companion index: the pictures the
// data file holds in full and the sound the index holds become the movie at
// the name without the suffix, synced and named as finish() does. A movie
// with nothing written (an empty file: the process ended before its first
// write-out), without a usable index or without a whole picture is removed
// with its index, and logged. 0 when the movie was made; -1 when nothing
// could be recovered (removed); -30 on an I/O failure (the files are left).
int32_t completeUnfinishedMovie(const std::string& unfinished);

}  // namespace QVLib::Recorder

// One recording collected in memory and written as a single movie file.
//
// Filled on the service thread; once handed to the file-writer thread it is
// not touched by its producer any more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"

namespace QVLib::Recorder {

// Where the movie's pieces will lie in the file, known before it is written.
struct QTFileInfo {
    int32_t dataOffset = 0;       // header size + 8: file offset of the first sample's bytes
    int32_t firstSampleSize = 0;  // byte size of the first sample
    int32_t fileSize = 0;         // the size write() will produce
};

class QTFileWriter {
  public:
    // byteLimit 0: no limit.
    explicit QTFileWriter(int32_t byteLimit = 0) : byteLimit_(byteLimit) {}

    // Appends the sample. 0, or -1 when a non-zero limit would be passed (the
    // sample is not kept) or the sample is null.
    int32_t addSample(const AutoVideoSample& sample);

    // Time of the first sample; the writer must hold samples.
    Time getStartTime() const;
    // Ticks from the first sample's time to the last one's; 0 when empty.
    uint64_t getDuration() const;
    // -1 when the writer holds no video sample; else fills info and returns 0.
    int32_t getFileInfo(QTFileInfo& info) const;
    // Writes the movie to path (timescale 600, or 90000 for H.264; no forced
    // rate; no subtitles): the header built in memory, then the samples
    // straight from their own buffers, with gathered writes; then the file and
    // its folder are synced, so a 0 means the movie survives a crash. The
    // bytes go to path + kUnfinishedSuffix, renamed to path once synced: a
    // process killed during the write never leaves a movie cut short under a
    // recording's name (a device or pipe named by path is written directly).
    // kDirect writes past the page cache where the file system allows it
    // (a movie is written once and seldom read back soon), else through it.
    // -1 when there is nothing to write (no video sample); -20 when the file
    // cannot be opened; -30 when a write, a sync, the close or the rename
    // fails (the partial file is removed); else 0. Runs on the file-writer
    // thread.
    enum class WriteMode { kDirect, kBuffered };
    int32_t write(const std::string& path, WriteMode mode = WriteMode::kDirect) const;

    // Appended to a movie's name while it is written; such a file left by an
    // earlier run is a write that never finished.
    static constexpr const char* kUnfinishedSuffix = ".unfinished";

    size_t getSampleCount() const { return samples_.size(); }
    size_t getVideoSampleCount() const;
    int32_t getWidth() const;
    int32_t getHeight() const;
    int64_t getTotalBytes() const { return totalBytes_; }
    bool isH264() const;
    const std::vector<AutoVideoSample>& getSamples() const { return samples_; }

  private:
    std::vector<AutoVideoSample> samples_;
    int64_t totalBytes_ = 0;
    int32_t byteLimit_;
};

}  // namespace QVLib::Recorder

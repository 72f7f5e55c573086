#pragma once

// A movie file replayed as a live camera: at start its moov atom alone is
// read and its sample tables are read from it with the QuickTime reader;
// each sample's bytes are read from the file when it is due, so memory
// stays bounded however large the file is. The first sample is
// delivered one second later, then one entry per period (audio entries too),
// looping to the first entry after the last. Samples carry the current time,
// not the movie's. Only files inside the allowed folders (FileStreamFolders)
// are read. The movie format is reached through the reader its own layer
// registered (QVLib/Container/MovieFile.h); without one, no file is readable.
//
// Threads: start, stop and close are called on the shared I/O thread, where
// the pacing timer and every delegate call run too; no lock.

#include <cstddef>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/MediaType.h"
#include "QVLib/Container/MovieFile.h"
#include "QVLib/Network/InputStreams/File/BaseFileInputStream.h"
#include "QVLib/Network/InputStreams/IInputStream.h"

namespace QVLib::Network::InputStreams {

class MovFileInputStream : public BaseFileInputStream {
  public:
    // The path is the camera's StreamUri (inherited), read once here.
    MovFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                       FileStreamDelays delays = FileStreamDelays());

    // Makes and delivers the sample of the next entry.
    void requestNextSample() override;

    const MediaTypePtr& getMediaType() const { return mediaType_; }

    // The largest moov atom and the largest sample read.
    static constexpr uint64_t kMaxMoovBytes = 64ull << 20;
    static constexpr uint64_t kMaxSampleBytes = 64ull << 20;

  private:
    // Finds the moov atom, reads the sample tables and keeps the file open
    // for the samples' bytes. 0, or an error that keeps the file read before.
    int readOpenedFile(QVLib::File::FileDescriptor& file) override;
    void forgetFile() override;
    // The next sample is that of the first entry.
    void fileLoaded(LoadResult result) override;
    // The top-level moov atom of the open file: its offset and size.
    int findMoov(const QVLib::File::FileDescriptor& file, uint64_t fileSize, uint64_t& offset,
                 uint64_t& size) const;

    QVLib::File::FileDescriptor file_;
    uint64_t fileSize_ = 0;
    MediaTypePtr mediaType_;
    std::vector<MovieSampleEntry> index_;
    std::size_t cursor_ = 0;
    // The bytes of the sample being made; reused.
    std::vector<uint8_t> sampleBytes_;
};

}  // namespace QVLib::Network::InputStreams

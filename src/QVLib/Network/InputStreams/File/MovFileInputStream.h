#pragma once

// A movie file replayed as a live camera: the whole file is read at start and
// its sample tables are read with the QuickTime reader; the first sample is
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

  private:
    // Reads the sample tables of a newly read file; a refused path forgets
    // them. The next sample is that of the first entry.
    void fileLoaded(LoadResult result) override;

    MediaTypePtr mediaType_;
    std::vector<MovieSampleEntry> index_;
    std::size_t cursor_ = 0;
};

}  // namespace QVLib::Network::InputStreams

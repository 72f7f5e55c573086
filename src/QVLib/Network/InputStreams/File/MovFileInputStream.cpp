#include "QVLib/Network/InputStreams/File/MovFileInputStream.h"

#include <memory>
#include <utility>

namespace QVLib::Network::InputStreams {

MovFileInputStream::MovFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                                       FileStreamDelays delays)
    : BaseFileInputStream(std::move(delegate), camera, delays) {}

void MovFileInputStream::fileLoaded(LoadResult result) {
    if (result == LoadResult::Refused) {
        index_.clear();
        mediaType_.reset();
    } else if (result == LoadResult::Read) {
        // The reader appends to the list it is given: read into a new one.
        std::vector<MovieSampleEntry> entries;
        MediaTypePtr mediaType;
        const std::shared_ptr<IMovieFileReader> reader = getMovieFileReader();
        if (!reader || reader->readFile(data_.data(), data_.size(), entries, mediaType) != 0) entries.clear();
        index_ = std::move(entries);
        mediaType_ = mediaType;
    }
    // The first request starts from the first entry.
    cursor_ = index_.size();
}

void MovFileInputStream::requestNextSample() {
    const IInputStreamDelegatePtr delegate = delegate_.lock();
    if (!delegate || !isRunning()) return;

    if (index_.empty()) {
        delegate->inputStreamAccessDenied(shared_from_this(), kUnreadableStatus);
        return;
    }
    // The movie plays in an endless loop.
    if (cursor_ >= index_.size()) cursor_ = 0;
    const MovieSampleEntry& entry = index_[cursor_++];
    // Entries whose bytes lie outside the file give no sample.
    const std::shared_ptr<IMovieFileReader> reader = getMovieFileReader();
    const AutoVideoSample sample =
        reader ? reader->createSample(entry, mediaType_, data_.data(), data_.size()) : AutoVideoSample();
    if (!sample) {
        delegate->inputStreamDisconnected(shared_from_this());
        return;
    }
    deliverSample(delegate, sample);
}

}  // namespace QVLib::Network::InputStreams

#include "QVLib/Network/InputStreams/File/MovFileInputStream.h"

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
        QVLib::QuickTime::QtFileFormat movie;
        std::vector<QVLib::QuickTime::QtSampleEntry> entries;
        MediaTypePtr mediaType;
        if (movie.readFile(data_.data(), data_.size(), entries, mediaType) != 0) entries.clear();
        index_ = std::move(entries);
        mediaType_ = mediaType;
    }
    // The first request starts from the first entry.
    cursor_ = index_.size();
}

void MovFileInputStream::requestNextSample() {
    const IInputStreamDelegatePtr delegate = delegate_;
    if (!delegate || !isRunning()) return;

    if (index_.empty()) {
        delegate->inputStreamAccessDenied(shared_from_this(), kUnreadableStatus);
        return;
    }
    // The movie plays in an endless loop.
    if (cursor_ >= index_.size()) cursor_ = 0;
    const QVLib::QuickTime::QtSampleEntry& entry = index_[cursor_++];
    // Entries whose bytes lie outside the file give no sample.
    const AutoVideoSample sample =
        QVLib::QuickTime::QtFileFormat::createSample(entry, mediaType_, data_.data(), data_.size());
    if (!sample) {
        delegate->inputStreamDisconnected(shared_from_this());
        return;
    }
    deliverSample(delegate, sample);
}

}  // namespace QVLib::Network::InputStreams

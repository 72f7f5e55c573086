#include "QVLib/Network/InputStreams/File/MovFileInputStream.h"

#include <utility>

#include "QVLib/Container/ParamName.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/InputStreams/File/FileStreamFolders.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/Time.h"

namespace QVLib::Network::InputStreams {

namespace {

// Status reported when the file holds no readable movie, as an HTTP camera
// would refuse a request.
constexpr int kMovieUnreadableStatus = 401;

}  // namespace

MovFileInputStream::MovFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                                       FileStreamDelays delays)
    : path_(camera ? camera->getParam(QVLib::ParamName::StreamUri, true) : std::string()),
      delegate_(std::move(delegate)),
      delays_(delays) {}

MovFileInputStream::~MovFileInputStream() {
    close();
}

int MovFileInputStream::start() {
    stop();
    if (state_ == InputStreamStateClosed) return 0;
    state_ = InputStreamStateConnecting;
    std::string resolved;
    if (!FileStreamFolders::resolveAllowed(path_, resolved)) {
        // Nothing read earlier may be served once the path is refused.
        data_.clear();
        index_.clear();
        mediaType_.reset();
    } else {
        std::vector<uint8_t> bytes;
        const int rc = QVLib::File::readFile(resolved, bytes);
        if (rc != 0) {
            // An earlier read, if any, is kept: a file that went away goes on
            // being shown as it was.
            QVLib::logError(__FILE__, __LINE__, "readFile " + QVLib::Util::redact(path_), rc);
        } else {
            data_ = std::move(bytes);
            // The reader appends to the list it is given: read into a new one.
            QVLib::QuickTime::QtFileFormat movie;
            std::vector<QVLib::QuickTime::QtSampleEntry> entries;
            MediaTypePtr mediaType;
            if (movie.readFile(data_.data(), data_.size(), entries, mediaType) != 0) entries.clear();
            index_ = std::move(entries);
            mediaType_ = mediaType;
        }
    }
    // The first request starts from the first entry.
    cursor_ = index_.size();
    requestAfterDelay(delays_.first);
    return 0;
}

int MovFileInputStream::stop() {
    ++run_;
    timer_.cancel();
    if (state_ != InputStreamStateClosed) state_ = InputStreamStateStopped;
    return 0;
}

void MovFileInputStream::close() {
    stop();
    delegate_.reset();
    state_ = InputStreamStateClosed;
}

void MovFileInputStream::requestAfterDelay(std::chrono::milliseconds delay) {
    if (state_ != InputStreamStateConnecting && state_ != InputStreamStateConnected) return;
    const QVLib::Network::Client::BoostIoServicePtr io =
        QVLib::Network::Client::AsioUrlLoaderFactory::instance().getService();
    if (!io) {
        QVLib::logError(__FILE__, __LINE__, "requestAfterDelay", "no I/O service");
        return;
    }
    std::shared_ptr<MovFileInputStream> self = shared_from_this();
    timer_.arm(*io, delay, [self](bool expired) { self->onTimer(expired); });
}

void MovFileInputStream::onTimer(bool expired) {
    if (!expired) return;
    if (state_ != InputStreamStateConnecting && state_ != InputStreamStateConnected) return;
    requestNextSample();
}

void MovFileInputStream::requestNextSample() {
    const IInputStreamDelegatePtr delegate = delegate_;
    if (!delegate || (state_ != InputStreamStateConnecting && state_ != InputStreamStateConnected)) return;
    const IInputStreamPtr self = shared_from_this();
    const uint64_t run = run_;

    if (index_.empty()) {
        delegate->inputStreamAccessDenied(self, kMovieUnreadableStatus);
        return;
    }
    // The movie plays in an endless loop.
    if (cursor_ >= index_.size()) cursor_ = 0;
    const QVLib::QuickTime::QtSampleEntry& entry = index_[cursor_++];
    // Entries whose bytes lie outside the file give no sample.
    AutoVideoSample sample =
        QVLib::QuickTime::QtFileFormat::createSample(entry, mediaType_, data_.data(), data_.size());
    if (!sample) {
        delegate->inputStreamDisconnected(self);
        return;
    }
    // A replayed file stands for a live camera: its samples carry the time of
    // their delivery, not the movie's.
    sample->setTime(Time::toCFAbsoluteTime(Time::getCurrentTicks()));
    if (state_ == InputStreamStateConnecting) {
        state_ = InputStreamStateConnected;
        delegate->inputStreamConnected(self, sample);
        if (run != run_) return;
    }
    delegate->inputStreamSample(self, sample);
    if (run == run_) requestAfterDelay(delays_.period);
}

}  // namespace QVLib::Network::InputStreams

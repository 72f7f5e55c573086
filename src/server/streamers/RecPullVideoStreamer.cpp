#include "server/streamers/RecPullVideoStreamer.h"

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "QVLib/Util/Log.h"
#include "media/Codecs/Video/TranscoderThread.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "recorder/Recorder/Storage/Readers/IPullFileReader.h"
#include "server/streamers/MultipartStream.h"

namespace QVLib::HttpServer::Streamers {

using Codecs::Video::TranscoderThread;

namespace {

// Ends the head of a stream that has no media-type part.
constexpr std::string_view kCrLf = "\r\n";

std::string cameraText(int cameraId) {
    return "camera " + std::to_string(cameraId);
}

}  // namespace

RecPullVideoStreamer::RecPullVideoStreamer(std::shared_ptr<Responder> responder, int cameraId, bool h264,
                                           std::shared_ptr<IClock> clock)
    : responder_(std::move(responder)),
      cameraId_(cameraId),
      h264_(h264),
      clock_(QVLib::requireClock(std::move(clock), "RecPullVideoStreamer")) {}

RecPullVideoStreamer::~RecPullVideoStreamer() {
    close();
}

int RecPullVideoStreamer::start(std::shared_ptr<Recorder::Storage::IPullFileReader> reader, Time startTime,
                                bool mayWait) {
    if (reader_ || !reader || closed_) {
        logError(__FILE__, __LINE__, "reader exists", cameraId_);
        return kReaderExists;
    }
    reader_ = std::move(reader);
    startTime_ = startTime;
    mayWait_ = mayWait;
    return resumeStart();
}

int RecPullVideoStreamer::resumeStart() {
    if (begun_ || closed_ || !reader_) return kReaderExists;
    if (const int rc = reader_->read(current_, 0); rc != 0 || !current_) {
        current_.release();
        if (mayWait_ && !reader_->hasFailed()) return kFirstSampleNotYet;
        logError(__FILE__, __LINE__, startTime_.to3339Z(), cameraText(cameraId_));
        return rc != 0 ? rc : kNoFirstSample;
    }
    return begin();
}

int RecPullVideoStreamer::begin() {
    begun_ = true;
    lastTime_ = current_->getTime();
    // A recording of one sample still plays: next stays empty when the
    // reader has nothing more (or nothing yet).
    pull(next_);

    mediaType_ = reader_->getMediaType();
    // The head describes the first picture, whichever file the reader has
    // moved on to for the second.
    if (current_.getIsH264() && current_->getMediaType()) mediaType_ = current_->getMediaType();
    const bool h264Stream = mediaType_ && mediaType_->getIsH264();
    if (h264Stream && !h264_) {
        // Made before anything is written, so a missing codec is answered
        // with an error reply rather than an empty stream.
        auto decoder = Codecs::Video::VideoCodecFactory::createDecoder(mediaType_.get());
        auto encoder = Codecs::Video::VideoCodecFactory::createJpegEncoder(0);
        if (!decoder || !encoder) {
            logError(__FILE__, __LINE__, "no transcoder for recorded video", cameraText(cameraId_));
            return kNoTranscoder;
        }
        try {
            transcoder_ = std::make_shared<TranscoderThread>(
                std::move(decoder), std::move(encoder), [] {}, Codecs::Video::transcoderLimits(clock_));
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "recorded video transcoder");
            return kNoTranscoder;
        }
        transcoder_->setQuality(kTranscodeQuality);
    }

    // A failed write shows as a closed connection at the next pump pass.
    Multipart::startStream(*responder_);
    if (h264Stream && h264_) {
        Multipart::writeMediaType(*responder_, *mediaType_->getH264MediaType());
    } else {
        responder_->sendRaw(kCrLf);
    }
    if (transcoder_) startTranscoding();
    return 0;
}

void RecPullVideoStreamer::startTranscoding() {
    // Like every later sample: only key frames become pictures.
    if (current_.getIsH264() && current_.getIsKeyFrame()) queueForTranscoding(current_);
    if (next_ && next_.getIsH264() && next_.getIsKeyFrame()) queueForTranscoding(next_);
    current_.release();
    next_.release();
}

bool RecPullVideoStreamer::isBusy(const IConnection& connection, std::size_t maxQueuedItems) {
    return !connection.canSend() || connection.getSendQueueLength() >= maxQueuedItems;
}

bool RecPullVideoStreamer::connectionBusy() const {
    return isBusy(*responder_->getConnection(), maxQueuedItems_);
}

bool RecPullVideoStreamer::pull(AutoVideoSample& out) {
    if (readerEnded_ || !reader_) return false;
    AutoVideoSample sample;
    if (reader_->read(sample, 0) == 0 && sample) {
        out = std::move(sample);
        return true;
    }
    if (reader_->hasFailed()) readerEnded_ = true;
    return false;
}

void RecPullVideoStreamer::noteSkipped(const char* what, const AutoVideoSample& sample) {
    if (skipLogged_) return;
    skipLogged_ = true;
    logError(__FILE__, __LINE__, what,
             cameraText(cameraId_) + ", type " + std::to_string(sample ? sample->getType() : -1) + " at " +
                 (sample ? Time::fromSample(*sample).to3339Z() : std::string("?")));
}

RecPullVideoStreamer::Write RecPullVideoStreamer::write(const AutoVideoSample& sample) {
    const int32_t type = sample->getType();
    if (type != VideoSample::kJpeg && type != VideoSample::kH264 && type != VideoSample::kAudio) {
        noteSkipped("recorded sample of unexpected type skipped", sample);
        return Write::kSkipped;
    }
    // A reader's fresh sample is the streamer's alone once written: the
    // connection may hold it instead of a copy of its bytes.
    const auto bytes = reader_ && reader_->givesFreshSamples() ? Multipart::SampleBytes::kHeld
                                                               : Multipart::SampleBytes::kCopied;
    const std::error_code error = Multipart::writeSample(*responder_, sample, bytes);
    if (!error) return Write::kWritten;
    // The writer refuses a sample it cannot frame (a JPEG picture without
    // its start code) before queuing anything: that sample is passed over.
    if (error == std::errc::invalid_argument) {
        noteSkipped("recorded sample not writable, skipped", sample);
        return Write::kSkipped;
    }
    return Write::kFailed;
}

int RecPullVideoStreamer::sendNext() {
    if (transcoder_) return sendNextTranscodedSample();
    if (closed_ || !current_ || !reader_) return kNoSample;
    if (connectionBusy()) return kNotNow;

    // The sample after current must be known before current goes out (the
    // pump spaces them by it), unless the recording has ended.
    if (!next_ && !pull(next_) && !readerEnded_) return kNotNow;
    AutoVideoSample following;
    if (next_ && !pull(following) && !readerEnded_) return kNotNow;

    // A new format ends the stream before its first sample: the client opens
    // a new stream to get a head for it. Every sample of the old format has
    // been sent by then.
    if (current_.getIsH264() &&
        (!mediaType_ || !MediaType::isEqual(mediaType_.get(), current_->getMediaType().get()))) {
        logError(__FILE__, __LINE__, "recorded mediatype changed", cameraText(cameraId_));
        close();
        return kMediaTypeChanged;
    }
    if (write(current_) == Write::kFailed) {
        close();
        return kWriteFailed;
    }
    current_ = std::move(next_);
    next_ = std::move(following);
    if (!current_) {
        // The last sample of the recording has been written.
        close();
        return kEndOfRecording;
    }
    lastTime_ = current_->getTime();
    return kSent;
}

void RecPullVideoStreamer::queueForTranscoding(const AutoVideoSample& sample) {
    const int rc = transcoder_->addSample(sample);
    if (rc == TranscoderThread::kInputFull) {
        // Offered again before the reader is asked for more.
        pendingKeyFrame_ = sample;
        return;
    }
    pendingKeyFrame_.release();
    if (rc == TranscoderThread::kNotRunning) {
        logError(__FILE__, __LINE__, "recorded video transcoder has stopped", cameraText(cameraId_));
        transcoderInputEnded_ = true;
    }
}

bool RecPullVideoStreamer::collectTranscoded() {
    // Asked before popping: once the worker has ended, everything it made
    // is already queued, so an empty queue then means no more pictures.
    const bool ended = transcoderInputEnded_ && transcoder_->hasEnded();
    while (!next_) {
        TranscoderThread::OutputPair pair = transcoder_->popTranscodedSample();
        if (!pair.first && !pair.second) return ended;
        if (!pair.second) {
            noteSkipped("recorded picture not transcoded, skipped", pair.first);
            continue;
        }
        (current_ ? next_ : current_) = std::move(pair.second);
    }
    return false;
}

int RecPullVideoStreamer::sendNextTranscodedSample() {
    if (closed_ || !reader_ || !transcoder_) return kNoSample;
    if (connectionBusy()) return kNotNow;

    const bool drained = collectTranscoded();
    int answer = kNotNow;
    if (current_ && (next_ || drained)) {
        if (write(current_) == Write::kFailed) {
            logError(__FILE__, __LINE__, "rec_sam", cameraText(cameraId_));
            close();
            return kTranscodedWriteFailed;
        }
        current_ = std::move(next_);
        next_.release();
        if (current_) lastTime_ = current_->getTime();
        answer = kSent;
    }
    if (!current_ && drained) {
        // The reader has ended and every picture made from it has been sent.
        close();
        return kEndOfTranscodedRecording;
    }

    // One sample of the recording per call: key frames are transcoded, the
    // other samples dropped.
    if (!transcoderInputEnded_) {
        if (pendingKeyFrame_) {
            queueForTranscoding(AutoVideoSample(pendingKeyFrame_));
        } else if (AutoVideoSample sample; pull(sample)) {
            if (sample.getIsH264() && sample.getIsKeyFrame()) queueForTranscoding(sample);
        } else if (readerEnded_) {
            // The worker finishes what it holds, then ends.
            transcoder_->addSample(AutoVideoSample());
            transcoderInputEnded_ = true;
        }
    }
    return answer;
}

AutoVideoSample RecPullVideoStreamer::readSample(double time) {
    AutoVideoSample out;
    if (current_) {
        out = std::move(current_);
        current_ = std::move(next_);
        next_.release();
    } else if (next_) {
        out = std::move(next_);
        next_.release();
    } else if (!reader_) {
        return out;
    } else if (reader_->read(out, time) != 0 || !out) {
        out.release();
        if (transcoder_ && !wantedPictures_.empty()) {
            readerEnded_ = true;
        } else {
            close();
        }
        return out;
    }
    lastTime_ = out->getTime();
    return out;
}

std::error_code RecPullVideoStreamer::writePicture(const AutoVideoSample& sample) {
    if (closed_ || !sample) return std::make_error_code(std::errc::connection_aborted);
    if (!transcoder_) {
        const int32_t type = sample->getType();
        if (type != VideoSample::kJpeg && type != VideoSample::kH264 && type != VideoSample::kAudio) {
            noteSkipped("recorded sample of unexpected type skipped", sample);
            return {};
        }
        const std::error_code error = Multipart::writeSample(*responder_, sample);
        if (error == std::errc::invalid_argument) {
            noteSkipped("recorded sample not writable, skipped", sample);
            return {};
        }
        return error;
    }
    if (!sample.getIsH264()) {
        noteSkipped("recorded sample of unexpected type skipped", sample);
        return {};
    }
    wantedPictures_.push_back(sample->getTime());
    queueForTranscoding(sample);
    // The input queue is only full when pictures are chosen far faster than
    // they are made; this one is then left out.
    if (pendingKeyFrame_) {
        pendingKeyFrame_.release();
        wantedPictures_.pop_back();
    }
    return {};
}

void RecPullVideoStreamer::flushTranscoded() {
    if (closed_ || !transcoder_) return;
    for (;;) {
        TranscoderThread::OutputPair pair = transcoder_->popTranscodedSample();
        if (!pair.first && !pair.second) return;
        if (!pair.second) {
            noteSkipped("recorded picture not transcoded, skipped", pair.first);
            continue;
        }
        // Pictures come out in the order they went in; one the decoder
        // refused leaves its time behind at the front.
        const double time = pair.second->getTime();
        while (!wantedPictures_.empty() && wantedPictures_.front() < time) wantedPictures_.pop_front();
        if (wantedPictures_.empty() || wantedPictures_.front() != time) continue;
        wantedPictures_.pop_front();
        if (write(pair.second) == Write::kFailed) return;
    }
}

bool RecPullVideoStreamer::finishPictures() {
    if (closed_ || !transcoder_ || wantedPictures_.empty()) return true;
    if (!transcoderInputEnded_) {
        transcoder_->addSample(AutoVideoSample());
        transcoderInputEnded_ = true;
    }
    // Asked before flushing: once the worker has ended, all it made is in
    // its queue.
    const bool ended = transcoder_->hasEnded();
    flushTranscoded();
    return ended;
}

double RecPullVideoStreamer::getDuration() const {
    if (!current_ || !next_) return 0;
    return next_->getTime() - current_->getTime();
}

double RecPullVideoStreamer::getCurrentTime() const {
    return current_ ? current_->getTime() : lastTime_;
}

void RecPullVideoStreamer::close() {
    if (!closed_) {
        closed_ = true;
        if (responder_) {
            responder_->finish();
            responder_.reset();
        }
    }
    if (reader_) {
        reader_->close();
        reader_.reset();
    }
    current_.release();
    next_.release();
    pendingKeyFrame_.release();
    // Stops and joins the worker.
    transcoder_.reset();
}

}  // namespace QVLib::HttpServer::Streamers

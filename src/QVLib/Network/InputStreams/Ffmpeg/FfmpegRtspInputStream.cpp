#include "QVLib/Network/InputStreams/Ffmpeg/FfmpegRtspInputStream.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <malloc.h>

#include <csignal>
#include <cstdarg>
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "QVLib/Container/H264Sample.h"
#include "QVLib/Network/InputStreams/Ffmpeg/SampleTimeline.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::Network::InputStreams {

namespace {

using Clock = std::chrono::steady_clock;

// Characters of a user name or password that must be escaped inside the user
// information of a URL: the general and sub-delimiters of RFC 3986 section
// 2.2 (Poco escapes "%", blanks, controls and non-ASCII bytes on its own).
constexpr const char* kUserInfoReserved = ":/?#[]@!$&'()*+,;=";

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
    return text;
}

// FFmpeg's own log output is switched off: failures are logged here, with
// secrets removed, and FFmpeg would write URLs with credentials.
void silentLog(void*, int, const char*, va_list) {}

}  // namespace

// The state the interrupt callback of one format context works on. Lives on
// the worker's stack for as long as the context does.
struct FfmpegRtspInputStream::CallGuard {
    FfmpegRtspInputStream* stream;
    const Worker* worker;
    std::chrono::milliseconds limit;
    Clock::time_point deadline{};
    // Set when the deadline passed: logged once, and every later call on the
    // context is aborted too.
    bool expired = false;

    // A new deadline for a new connection attempt.
    void arm() {
        deadline = stream->timing_.clock->monotonicNow() + limit;
        expired = false;
    }

    // A packet arrived: the connection lives on, unless it has already timed
    // out (FFmpeg hands out what its parsers held after an aborted read).
    void renew() {
        if (!expired) deadline = stream->timing_.clock->monotonicNow() + limit;
    }

    // FFmpeg polls this during every blocking call on the context; non-zero
    // aborts the call.
    static int onInterrupt(void* opaque) {
        auto* guard = static_cast<CallGuard*>(opaque);
        if (!guard->stream->isRunning(*guard->worker)) return 1;
        if (guard->deadline == Clock::time_point{} ||
            guard->stream->timing_.clock->monotonicNow() < guard->deadline)
            return 0;
        // FFmpeg polls many times a second: say it once per deadline.
        if (!guard->expired) {
            guard->expired = true;
            QVLib::logError(__FILE__, __LINE__, "Timeout", 1);
        }
        return 1;
    }

    AVFormatContext* newContext() {
        AVFormatContext* context = avformat_alloc_context();
        if (context) {
            context->interrupt_callback.callback = &CallGuard::onInterrupt;
            context->interrupt_callback.opaque = this;
        }
        return context;
    }
};

FfmpegRtspInputStream::FfmpegRtspInputStream(QVLib::Network::Client::BoostIoServicePtr ioService,
                                             std::string url, int alternativePort, std::string userName,
                                             std::string password, IInputStreamDelegatePtr delegate,
                                             Timing timing)
    : ioService_(std::move(ioService)),
      url_(std::move(url)),
      userName_(std::move(userName)),
      password_(std::move(password)),
      timing_([&timing] {
          timing.clock = QVLib::requireClock(std::move(timing.clock), "FfmpegRtspInputStream");
          return std::move(timing);
      }()),
      delegate_(std::move(delegate)) {
    if (!ioService_) throw std::invalid_argument("ioService");
    if (alternativePort != 0 && alternativePort != kDefaultRtspPort) ports_.push_back(alternativePort);
    ports_.push_back(kDefaultRtspPort);
    setUpFfmpeg();
}

FfmpegRtspInputStream::~FfmpegRtspInputStream() {
    close();
    wakeup_.notify_all();
    if (worker_.joinable()) {
        // The worker holds the stream until its last step, so the destructor
        // runs either on the worker itself (which must not join itself) or
        // after the worker has let go, when the join returns at once.
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
}

void FfmpegRtspInputStream::setUpFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A peer that closes the connection while FFmpeg writes must not end
        // the process.
        std::signal(SIGPIPE, SIG_IGN);
        avformat_network_init();
        av_log_set_level(AV_LOG_FATAL);
        av_log_set_callback(&silentLog);
    });
}

std::string FfmpegRtspInputStream::makeOpenUrl(const std::string& host, int port, const std::string& path,
                                               const std::string& userName, const std::string& password) {
    std::string url = "rtsp://";
    if (!userName.empty() || !password.empty()) {
        url += QVLib::urlEncode(userName, kUserInfoReserved);
        url += ':';
        url += QVLib::urlEncode(password, kUserInfoReserved);
        url += '@';
    }
    url += host;
    url += ':';
    url += std::to_string(port);
    url += path;
    return url;
}

int FfmpegRtspInputStream::preparePorts() {
    if (running_.load()) return -1;
    std::string scheme;
    std::string host;
    std::string path;
    int port = kDefaultRtspPort;
    const int result = QVLib::parseUrl(url_, scheme, host, path, port, kDefaultRtspPort);
    if (result != 0) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), result);
        return result;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    host_ = std::move(host);
    path_ = std::move(path);
    if (std::find(ports_.begin(), ports_.end(), port) == ports_.end()) ports_.insert(ports_.begin(), port);
    return 0;
}

std::vector<int> FfmpegRtspInputStream::getPorts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ports_;
}

int FfmpegRtspInputStream::start() {
    if (running_.load()) return -1;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = ++generation_;
        queue_.clear();
        running_ = true;
    }
    // The worker of an earlier run (if any) sees its generation replaced and
    // ends on its own, holding the stream until then.
    if (worker_.joinable()) worker_.detach();
    state_ = InputStreamStateConnecting;
    try {
        auto self = shared_from_this();
        worker_ = std::thread([self, generation]() mutable {
            QVLib::nameThisThread("qv-rtsp-ffmpeg");
            self->run(Worker{generation, self});
            // Last step: this may destroy the stream on this thread.
            self.reset();
        });
    } catch (const std::system_error& error) {
        QVLib::logError(__FILE__, __LINE__, error, QVLib::Util::redact(url_));
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        state_ = InputStreamStateStopped;
        return -1;
    }
    return 0;
}

int FfmpegRtspInputStream::stop() {
    state_ = InputStreamStateStopped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    // Ends the worker's pause; a blocking FFmpeg call is aborted by the
    // interrupt callback.
    wakeup_.notify_all();
    return 0;
}

void FfmpegRtspInputStream::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_.reset();
    }
    stop();
}

bool FfmpegRtspInputStream::isRunning(const Worker& worker) const {
    // Asked by the worker only, which holds one reference: when that is the
    // last, the owner let go without close(), and the worker ends (aborting
    // a blocking FFmpeg call through the interrupt callback) instead of
    // reading for nobody for ever. Nothing can take a new reference then.
    // The count is read through the worker's own reference: a weak copy of
    // the stream's would write the count block, which the I/O thread's
    // references write too, at every poll.
    const bool abandoned = worker.self.use_count() <= 1;
    return running_.load() && generation_.load() == worker.generation && !abandoned;
}

void FfmpegRtspInputStream::run(const Worker& worker) {
    // Each run reports its first refusal.
    RefusalBackoff refusals(timing_.pause, timing_.maxRefusalPause);
    while (isRunning(worker)) {
        const ConnectionEnd end = readConnection(worker, refusals);
        if (!isRunning(worker)) break;
        if (end == ConnectionEnd::kDeliveredVideo) {
            auto self = shared_from_this();
            boost::asio::post(*ioService_, [self] { self->notifyDisconnected(); });
        }
        const std::chrono::milliseconds pause =
            end == ConnectionEnd::kRefused ? refusals.delay() : timing_.pause;
        std::unique_lock<std::mutex> lock(mutex_);
        wakeup_.wait_for(lock, pause, [&] { return !isRunning(worker); });
    }
}

FfmpegRtspInputStream::ConnectionEnd FfmpegRtspInputStream::readConnection(const Worker& worker,
                                                                           RefusalBackoff& refusals) {
    CallGuard guard{this, &worker, timing_.blockingCallLimit};
    AVFormatContext* context = guard.newContext();
    if (!context) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), "avformat_alloc_context");
        return ConnectionEnd::kNoVideo;
    }

    std::size_t portCount = 0;
    std::string host;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        portCount = ports_.size();
        host = host_;
        path = path_;
    }
    bool opened = false;
    for (std::size_t attempt = 0; attempt < portCount && isRunning(worker); ++attempt) {
        guard.arm();
        int port = kDefaultRtspPort;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            port = ports_.front();
        }
        const std::string openUrl = makeOpenUrl(host, port, path, userName_, password_);
        AVDictionary* options = nullptr;
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
        const int result = avformat_open_input(&context, openUrl.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (result >= 0) {
            opened = true;
            break;
        }
        // avformat_open_input has freed the context.
        context = guard.newContext();
        if (!isRunning(worker)) break;
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), errorText(result));
        if (result == AVERROR_HTTP_FORBIDDEN || result == AVERROR_HTTP_UNAUTHORIZED) {
            // The camera answered on this port and refused the credentials:
            // trying its other ports would only cost more refused logins on
            // the same account. This port stays first for the next attempt,
            // which comes after a growing pause.
            if (refusals.refused()) {
                const int status = result == AVERROR_HTTP_FORBIDDEN ? 403 : 401;
                auto self = shared_from_this();
                boost::asio::post(*ioService_, [self, status] { self->notifyAccessDenied(status); });
            }
            avformat_free_context(context);
            return ConnectionEnd::kRefused;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::rotate(ports_.begin(), ports_.begin() + 1, ports_.end());
        }
        if (!context) {
            QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), "avformat_alloc_context");
            return ConnectionEnd::kNoVideo;
        }
    }
    if (!opened) {
        avformat_free_context(context);
        return ConnectionEnd::kNoVideo;
    }
    // The camera let us in: a later refusal is news again.
    refusals.reset();

    const bool deliveredVideo = isRunning(worker) && readOpened(context, guard);
    avformat_close_input(&context);
    return deliveredVideo ? ConnectionEnd::kDeliveredVideo : ConnectionEnd::kNoVideo;
}

namespace {
// How long after the probe the reader gives back what the probe held.
constexpr double kTrimAfterSeconds = 10;
}  // namespace

bool FfmpegRtspInputStream::readOpened(AVFormatContext* context, CallGuard& guard) {
    const Worker& worker = *guard.worker;
    // The camera sends from the PLAY at the end of avformat_open_input: what
    // the next call reads ahead arrived from now on.
    const double readingSince = timing_.clock->now().getCFAbsoluteTime();
    int result = avformat_find_stream_info(context, nullptr);
    if (result < 0) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), errorText(result));
        return false;
    }
    if (!isRunning(worker)) return false;

    // A later stream of a kind replaces an earlier one.
    int videoIndex = -1;
    int audioIndex = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO &&
            (parameters->codec_id == AV_CODEC_ID_H264 || parameters->codec_id == AV_CODEC_ID_MJPEG)) {
            videoIndex = static_cast<int>(i);
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO &&
                   parameters->codec_id == AV_CODEC_ID_PCM_MULAW) {
            audioIndex = static_cast<int>(i);
        }
    }
    if (videoIndex < 0) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), "no JPEG or H264 found");
        return false;
    }
    MediaTypePtr mediaType;
    const AVCodecParameters* video = context->streams[videoIndex]->codecpar;
    if (video->codec_id == AV_CODEC_ID_H264 && video->extradata && video->extradata_size > 0) {
        // The parameter sets FFmpeg took from the SDP's sprop-parameter-sets
        // (RFC 6184 section 8.1), in Annex B form.
        mediaType = MediaType::createH264FromAnnexB(
            video->extradata, static_cast<size_t>(video->extradata_size), video->width, video->height);
    }

    // No av_read_play here: the RTSP demuxer has already sent PLAY at the end
    // of avformat_open_input (its initial_pause option is off), and a second
    // PLAY makes the camera restart the session's media, losing what it had
    // sent in between.
    if (!isRunning(worker)) return false;

    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), "av_packet_alloc");
        return false;
    }
    SampleTimeline videoTimeline;
    SampleTimeline audioTimeline;
    videoTimeline.restart(readingSince);
    audioTimeline.restart(readingSince);
    const double videoTimeBase = av_q2d(context->streams[videoIndex]->time_base);
    const double audioTimeBase = audioIndex >= 0 ? av_q2d(context->streams[audioIndex]->time_base) : 0.0;
    bool deliveredVideo = false;
    bool trimmed = false;
    // The stream time of the last packet of each kind that carried one.
    double lastVideoSeconds = 0.0;
    double lastAudioSeconds = 0.0;
    while (isRunning(worker)) {
        result = av_read_frame(context, packet);
        if (result < 0) {
            if (isRunning(worker)) {
                QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_), errorText(result));
            }
            break;
        }
        const bool isVideo = packet->stream_index == videoIndex;
        const bool isAudio = audioIndex >= 0 && packet->stream_index == audioIndex;
        if ((isVideo || isAudio) && packet->data && packet->size > 0) {
            // Only packets that are used keep the connection alive.
            guard.renew();
            const auto size = static_cast<uint64_t>(packet->size);
            AutoVideoSample sample;
            if (isAudio) {
                sample = VideoSample::createAudioSample(packet->data, size);
            } else if (mediaType && mediaType->getIsH264()) {
                sample = QVLib::Codecs::Video::H264::createSampleFromAnnexB(mediaType, packet->data, size);
            } else {
                sample = VideoSample::createJpegFromBuffer(packet->data, size);
            }
            if (sample) {
                deliveredVideo = deliveredVideo || isVideo;
                // FFmpeg's RTP demuxer leaves the first packet of a stream
                // untimed (it times a packet by the step from the one before):
                // that is the key frame a camera sends first, without which
                // nothing decodes until its next one, a minute later for some.
                // An untimed packet takes the time of the last timed one.
                double& last = isVideo ? lastVideoSeconds : lastAudioSeconds;
                const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (pts != AV_NOPTS_VALUE)
                    last = static_cast<double>(pts) * (isVideo ? videoTimeBase : audioTimeBase);
                const double streamSeconds = last;
                const double arrival = timing_.clock->now().getCFAbsoluteTime();
                const double time = (isVideo ? videoTimeline : audioTimeline).place(streamSeconds, arrival);
                sample->setTime(time);
                deliver(std::move(sample), worker);
                if (!trimmed && arrival - readingSince > kTrimAfterSeconds) {
                    // The stream probe's packets are read and freed by now,
                    // but the allocator keeps their pages in this thread's
                    // arena (about 8 MB a 1080p camera) unless asked to give
                    // them back.
                    trimmed = true;
                    malloc_trim(0);
                }
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return deliveredVideo;
}

void FfmpegRtspInputStream::deliver(AutoVideoSample sample, const Worker& worker) {
    uint64_t droppedTotal = 0;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isRunning(worker)) return;
        post = !std::exchange(drainPending_, true);
        if (pushBounded(queue_, std::move(sample), kMaxQueuedSamples)) {
            droppedTotal = ++dropped_;
            const auto now = timing_.clock->monotonicNow();
            if (now - lastDropLog_ < kDropLogInterval) {
                droppedTotal = 0;
            } else {
                lastDropLog_ = now;
            }
        }
    }
    if (droppedTotal != 0) {
        QVLib::logError(__FILE__, __LINE__, QVLib::Util::redact(url_),
                        "samples dropped: " + std::to_string(droppedTotal));
    }
    if (!post) return;
    auto self = shared_from_this();
    boost::asio::post(*ioService_, [self] { self->processSamples(); });
}

bool FfmpegRtspInputStream::pushBounded(std::deque<AutoVideoSample>& queue, AutoVideoSample sample,
                                        std::size_t limit) {
    bool dropped = false;
    while (!queue.empty() && queue.size() >= std::max<std::size_t>(limit, 1)) {
        // Key frames are kept: nothing after a lost one can be decoded.
        auto victim = std::find_if(queue.begin(), queue.end(), [](const AutoVideoSample& queued) {
            return !(queued.getIsH264() && queued.getIsKeyFrame());
        });
        if (victim == queue.end()) victim = queue.begin();
        queue.erase(victim);
        dropped = true;
    }
    queue.push_back(std::move(sample));
    return dropped;
}

void FfmpegRtspInputStream::processSamples() {
    auto self = shared_from_this();
    while (true) {
        IInputStreamDelegatePtr delegate;
        AutoVideoSample sample;
        bool connected = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            delegate = delegate_.lock();
            // The next sample posts a new drain.
            if (!running_.load() || !delegate || queue_.empty()) {
                drainPending_ = false;
                return;
            }
            sample = std::move(queue_.front());
            queue_.pop_front();
            // Audio alone never makes the stream Connected.
            if (!sample.getIsAudio()) {
                InputStreamState expected = InputStreamStateConnecting;
                connected = state_.compare_exchange_strong(expected, InputStreamStateConnected);
            }
        }
        if (connected) {
            QVLib::logError(__FILE__, __LINE__, "RTSP stream connected " + QVLib::Util::redact(url_),
                            getPorts().front());
            delegate->inputStreamConnected(self, sample);
        }
        delegate->inputStreamSample(self, sample);
    }
}

IInputStreamDelegatePtr FfmpegRtspInputStream::currentDelegate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void FfmpegRtspInputStream::notifyDisconnected() {
    // The next video sample is the first of a new connection.
    InputStreamState expected = InputStreamStateConnected;
    state_.compare_exchange_strong(expected, InputStreamStateConnecting);
    if (auto delegate = currentDelegate()) delegate->inputStreamDisconnected(shared_from_this());
}

void FfmpegRtspInputStream::notifyAccessDenied(int status) {
    if (auto delegate = currentDelegate()) delegate->inputStreamAccessDenied(shared_from_this(), status);
}

}  // namespace QVLib::Network::InputStreams

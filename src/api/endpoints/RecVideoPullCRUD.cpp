#include "api/endpoints/RecVideoPullCRUD.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/lexical_cast.hpp>

#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "api/endpoints/PlaybackPace.h"
#include "api/endpoints/RecQueryValues.h"
#include "recorder/Recorder/Interfaces/IRecImage.h"
#include "recorder/Recorder/OutputStreams/ScheduleTester.h"
#include "recorder/Recorder/Storage/Readers/PullFileReader.h"
#include "server/streamers/RecPullVideoStreamer.h"

namespace QVLib::HttpServer {

using Streamers::RecPullVideoStreamer;

namespace {

// One running stream.
struct Playback {
    std::string url;
    // When the next sample is due: wall clock, seconds since 2001-01-01.
    double nextTime = 0;
    // Negative plays backwards; its magnitude is within kMinSpeed..kMaxSpeed.
    double speed = 1;
    PlaybackPace pace;
    // The monotonic reading of the first pass in which the due sample could
    // not leave; none while samples leave when due. A span, so a step of
    // the wall clock neither ends a stream early nor keeps it for good.
    std::optional<std::chrono::steady_clock::time_point> stalledSince;
    // Recording time at which the stream ends; below 0: no end.
    double endTime = -1;
    // Time-lapse: time of the last picture sent.
    double cursor = 0;
    // Time-lapse interval in seconds; 0 for ordinary playback.
    int interval = 0;
    std::shared_ptr<RecPullVideoStreamer> streamer;
    ResponderPtr responder;
    std::shared_ptr<ScheduleTester> schedule;
    // Time-lapse: the last picture has been chosen; the stream ends once
    // the pictures still being made are out.
    bool finishing = false;
    // The reader of a camera's recent moments had no first sample yet:
    // nothing is written until it has, or until the stall timeout.
    bool starting = false;
    // The waiting stream's first sample has come: it leaves in this pass.
    bool firstDueNow = false;

    bool hasEnd() const { return endTime > 0; }
};

std::string loggable(const Request& request) {
    return Util::redact(request.url);
}

}  // namespace

// Shared with the pump timer's handler, which holds it weakly: a wait that
// completes after the endpoint has gone does nothing.
struct RecVideoPullCRUD::State : std::enable_shared_from_this<RecVideoPullCRUD::State> {
    State(Catalogue& files, Recorder::CRUD::IRecImage& images, boost::asio::io_context& context, Options opts)
        : catalogue(files), recImage(images), io(context), options(std::move(opts)) {
        options.clock = QVLib::requireClock(std::move(options.clock), "RecVideoPullCRUD");
    }

    void schedulePump() {
        if (pumpPending || playbacks.empty()) return;
        if (!timer) timer = std::make_unique<boost::asio::steady_timer>(io);
        pumpPending = true;
        timer->expires_after(options.pumpPeriod);
        timer->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            const auto self = weak.lock();
            if (!self) return;
            self->pumpPending = false;
            if (error) return;
            for (int pass = 0; pass < kPassesPerTick; ++pass) self->pumpPass();
            self->schedulePump();
        });
    }

    void pumpPass() {
        const double now = options.clock->now().getCFAbsoluteTime();
        std::vector<Playback> running = std::move(playbacks);
        playbacks.clear();
        for (Playback& playback : running) {
            if (step(playback, now)) playbacks.push_back(std::move(playback));
        }
    }

    // One stream, one pass; whether it keeps running.
    bool step(Playback& p, double now) {
        if (p.hasEnd() && p.streamer->getCurrentTime() > p.endTime) {
            if (p.interval == 0) {
                p.streamer->close();
                return false;
            }
            p.finishing = true;
        }
        // Dropping the last reference closes the streamer.
        if (p.responder->getConnection()->isClosed()) return false;
        if (p.starting && !resumeStart(p, now)) return false;
        if (p.starting) return true;
        if (p.interval != 0) return timelapseStep(p);
        // Every sample that is due leaves now, while the connection has room.
        for (int sent = 0; sent < kMaxSamplesPerPass && (now > p.nextTime || p.firstDueNow); ++sent) {
            p.firstDueNow = false;
            if (sent > 0 && p.hasEnd() && p.streamer->getCurrentTime() > p.endTime) {
                p.streamer->close();
                return false;
            }
            const double distance = p.streamer->getDuration();
            const int rc = p.streamer->sendNext();
            if (rc < 0) {
                p.streamer->close();
                return false;
            }
            if (rc != RecPullVideoStreamer::kSent) {
                // Only a pass that sent nothing counts towards a stall.
                if (sent == 0 && stalled(p)) return false;
                break;
            }
            // A pause in the recording is played short, the same way in
            // both directions. The end time stays where the client put it,
            // in recording time: the stream still carries the whole stretch
            // that was asked for.
            p.nextTime += p.pace.play(distance) / std::abs(p.speed);
            p.stalledSince.reset();
        }
        return true;
    }

    // Asks a waiting stream's reader for its first sample again; false once
    // the stream has been answered with an error (the reader failed, or
    // had nothing for longer than the stall timeout).
    bool resumeStart(Playback& p, double now) {
        const int rc = p.streamer->resumeStart();
        if (rc == 0) {
            p.starting = false;
            p.firstDueNow = true;
            p.nextTime = now;
            p.stalledSince.reset();
            return true;
        }
        if (rc == RecPullVideoStreamer::kFirstSampleNotYet && stalledFor(p) <= options.stallTimeout)
            return true;
        logError(__FILE__, __LINE__, "recorded video start failed",
                 Util::redact(p.url) + ": " + std::to_string(rc));
        p.responder->sendError(kNotAvailable);
        return false;
    }

    // How long the stream has been stalled, counted from this pass when it
    // was not before.
    std::chrono::steady_clock::duration stalledFor(Playback& p) const {
        const auto now = options.clock->monotonicNow();
        if (!p.stalledSince) p.stalledSince = now;
        return now - *p.stalledSince;
    }

    // The due sample could not leave in this pass: true once that has
    // lasted longer than the stall timeout, and the stream is then ended.
    bool stalled(Playback& p) {
        const auto span = stalledFor(p);
        if (span <= options.stallTimeout) return false;
        logError(__FILE__, __LINE__, "recorded video stalled, stream ended",
                 Util::redact(p.url) + ": nothing could be sent for " +
                     std::to_string(std::chrono::duration<double>(span).count()) + " s");
        p.streamer->close();
        return true;
    }

    // The first picture at or after the next interval boundary that falls in
    // the schedule's hours; no wall-clock pacing.
    bool timelapseStep(Playback& p) {
        SlowOperationTimer timer(__FILE__, __LINE__, p.url.c_str());
        if (p.finishing) return !finish(p);
        p.streamer->flushTranscoded();
        if (p.streamer->isClosed()) return false;
        if (RecPullVideoStreamer::isBusy(*p.responder->getConnection())) return true;
        int tries = 0;
        for (int reads = 0; reads < kTimelapseReadsPerPass; ++reads) {
            const int64_t next = static_cast<int64_t>(p.interval + p.cursor);
            const double target = static_cast<double>(next - next % p.interval);
            AutoVideoSample sample = p.streamer->readSample(target);
            if (!sample) {
                p.finishing = true;
                return !finish(p);
            }
            if (!sample.getIsJpeg() && !(sample.getIsH264() && sample.getIsKeyFrame())) continue;
            const double time = sample->getTime();
            if (time >= target && (!p.schedule || p.schedule->isIn(Time::fromCFAbsoluteTime(time)))) {
                if (p.hasEnd() && time > p.endTime + p.interval) {
                    p.finishing = true;
                    return !finish(p);
                }
                p.cursor = time;
                p.streamer->writePicture(sample);
                return true;
            }
            if (tries++ == kTimelapseTriesPerPass) return true;
        }
        return true;
    }

    // Ends a time-lapse once its last pictures are out; whether it has.
    static bool finish(Playback& p) {
        if (!p.streamer->finishPictures()) return false;
        p.streamer->close();
        return true;
    }

    Catalogue& catalogue;
    Recorder::CRUD::IRecImage& recImage;
    boost::asio::io_context& io;
    Options options;
    std::vector<Playback> playbacks;
    std::unique_ptr<boost::asio::steady_timer> timer;
    bool pumpPending = false;
};

RecVideoPullCRUD::RecVideoPullCRUD(Catalogue& catalogue, Recorder::CRUD::IRecImage& recImage,
                                   boost::asio::io_context& io, Options options)
    : state_(std::make_shared<State>(catalogue, recImage, io, std::move(options))) {}

RecVideoPullCRUD::~RecVideoPullCRUD() {
    if (state_->timer) state_->timer->cancel();
}

void RecVideoPullCRUD::pumpPass() {
    state_->pumpPass();
}

std::size_t RecVideoPullCRUD::playbackCount() const {
    return state_->playbacks.size();
}

void RecVideoPullCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = boost::lexical_cast<int>(id);
    if (!canAccessCamera(cameraId, request)) {
        responder->sendError(kUnexpectedDevice);
        return;
    }
    const Time start = RecQuery::queryTime(request, "start");
    const bool h264 = RecQuery::optionalValue<int>(request, "h264", 0) != 0;
    // Converted so that a malformed value fails the request; the stream
    // carries what the recording holds.
    RecQuery::optionalValue<int>(request, "audio", 0);

    Playback p;
    p.url = request.url;
    p.nextTime = state_->options.clock->now().getCFAbsoluteTime();
    p.responder = responder;

    p.interval = RecQuery::optionalValue<int>(request, "tl", 0);
    const int scheduleId = RecQuery::optionalValue<int>(request, "tz", 1);
    if (p.interval < 0) throw std::range_error("negative time-lapse interval");
    const double startSeconds = start.getCFAbsoluteTime();
    if (p.interval != 0) {
        const int64_t whole = static_cast<int64_t>(startSeconds);
        p.cursor = static_cast<double>(whole - whole % p.interval);
        p.schedule = state_->recImage.getScheduleTester(scheduleId);
        if (!p.schedule) {
            logInputError(__FILE__, __LINE__, "unknown schedule", loggable(request));
            responder->sendError(kUnknownSchedule);
            return;
        }
    }
    if (request.query.count("duration") != 0)
        p.endTime = startSeconds + RecQuery::durationSeconds(request, "duration");
    if (request.query.count("speed") != 0) {
        const double speed = request.getQueryValue<double>("speed");
        if (!std::isfinite(speed)) throw std::range_error("speed");
        // A speed so slow that the next sample would never be due would hold
        // the stream and its reader open for good.
        p.speed = speed == 0 ? 1 : std::copysign(std::clamp(std::abs(speed), kMinSpeed, kMaxSpeed), speed);
    }

    // The samples the camera's graph still holds serve a start in the last
    // moments; they run forwards only.
    std::shared_ptr<Recorder::Storage::IPullFileReader> reader;
    if (p.speed > 0) reader = state_->recImage.getLiveOutputReader(cameraId, start);
    // Its pictures may still be on their way back from the disk.
    const bool mayWait = reader != nullptr;
    if (!reader) {
        const auto direction = p.speed >= 0 ? Recorder::Storage::ReadDirection::Forward
                                            : Recorder::Storage::ReadDirection::Backward;
        if (state_->options.openFiles) {
            reader = state_->options.openFiles(cameraId, p.schedule, start, direction);
        } else {
            auto files = Recorder::Storage::PullFileReader::create(state_->catalogue, cameraId, p.schedule);
            if (const int rc = files->seek(start, direction); rc != 0) {
                logError(__FILE__, __LINE__, "recorded video seek failed",
                         loggable(request) + ": " + std::to_string(rc));
            } else {
                reader = std::move(files);
            }
        }
        if (!reader) {
            responder->sendError(kNotAvailable);
            return;
        }
    }

    p.streamer = std::make_shared<RecPullVideoStreamer>(responder, cameraId, h264, state_->options.clock);
    if (std::abs(p.speed) > 1)
        p.streamer->setMaxQueuedSendItems(RecPullVideoStreamer::kMaxQueuedSendItemsFast);
    const int rc = p.streamer->start(std::move(reader), start, mayWait);
    if (rc != 0 && rc != RecPullVideoStreamer::kFirstSampleNotYet) {
        logError(__FILE__, __LINE__, "recorded video start failed",
                 loggable(request) + ": " + std::to_string(rc));
        // Answered before the streamer goes, which finishes the connection.
        responder->sendError(kNotAvailable);
        return;
    }
    p.starting = rc == RecPullVideoStreamer::kFirstSampleNotYet;
    state_->playbacks.push_back(std::move(p));
    state_->schedulePump();
}

void RecVideoPullCRUD::remove(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = boost::lexical_cast<int>(id);
    const Time start = RecQuery::queryTime(request, "start");
    const Time end = RecQuery::queryTime(request, "end");
    if (!canAccessCamera(cameraId, request)) {
        responder->sendError(kUnexpectedDevice);
        return;
    }
    // Only files lying wholly inside the range go, so a range within one
    // movie removes nothing; the reply tells how many went. The files are
    // listed before and after (on this thread, so nothing else changes them
    // in between); a recorder that cannot list them leaves the count out.
    std::vector<Recorder::CRUD::RecordedFileRef> before;
    const bool counted = state_->recImage.listRecordedFiles(cameraId, start, end, before) == 0;
    if (const int rc = state_->recImage.deleteRecordings(cameraId, start, end); rc != 0) {
        logError(__FILE__, __LINE__, "recorded video removal failed",
                 loggable(request) + ": " + std::to_string(rc));
        responder->sendError(kRemoveFailed);
        return;
    }
    std::vector<Recorder::CRUD::RecordedFileRef> after;
    if (!counted || state_->recImage.listRecordedFiles(cameraId, start, end, after) != 0) {
        responder->sendSuccess(kRemoved);
        return;
    }
    std::set<std::string> left;
    for (const auto& file : after) left.insert(file.path);
    const auto removed = std::count_if(before.begin(), before.end(),
                                       [&](const auto& file) { return left.count(file.path) == 0; });
    responder->sendSuccess(kRemoved, {{kRemovedCount, std::to_string(removed)}});
}

}  // namespace QVLib::HttpServer

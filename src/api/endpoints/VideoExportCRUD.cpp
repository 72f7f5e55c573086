#include "api/endpoints/VideoExportCRUD.h"

#include <algorithm>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QVLib/Util/InputLog.h"
#include "QVLib/Util/Log.h"
#include "api/endpoints/RecordedStretchQuery.h"
#include "recorder/Recorder/Interfaces/IRecImage.h"
#include "recorder/Recorder/Interfaces/IRecInfo.h"
#include "server/streamers/VideoExportStreamer.h"

namespace QVLib::HttpServer {

namespace Query = RecordedStretchQuery;
using Streamers::ExportIndex;
using Streamers::ExportMemory;
using Streamers::VideoExportStreamer;
using Clock = std::chrono::steady_clock;

namespace {

// Room for the running exports at their budget and for the kept indexes;
// exports never take more, so the shared limit only guards the sum.
int64_t totalLimit(const VideoExportCRUD::Options& options) {
    const auto perExport = options.limits.perExportBytes();
    return perExport * static_cast<int64_t>(options.maxRunning + VideoExportCRUD::kKeptExports);
}

}  // namespace

// Shared with the handlers the streamers and the expiry timer post, which
// hold it weakly: one that runs after the endpoint has gone does nothing.
struct VideoExportCRUD::State : std::enable_shared_from_this<VideoExportCRUD::State> {
    struct Kept {
        std::shared_ptr<const ExportIndex> index;
        std::string key;
        Clock::time_point until;
    };

    State(boost::asio::io_context& context, Options opts)
        : io(context),
          options(opts),
          memory(std::make_shared<ExportMemory>(totalLimit(opts))),
          expiry(context) {}

    VideoExportStreamer::Executor executor() {
        VideoExportStreamer::Executor e;
        boost::asio::io_context* context = &io;
        e.post = [context](std::function<void()> call) { boost::asio::post(*context, std::move(call)); };
        e.postAfter = [context](std::chrono::milliseconds delay, std::function<void()> call) {
            auto timer = std::make_shared<boost::asio::steady_timer>(*context, delay);
            timer->async_wait([timer, call = std::move(call)](const boost::system::error_code&) { call(); });
        };
        return e;
    }

    // The oldest entry goes once three are kept; the same key may be kept
    // twice, as every request is one entry.
    void keep(std::shared_ptr<const ExportIndex> index, const std::string& key) {
        if (!index || index->samples.empty()) return;
        dropExpired();
        if (kept.size() >= kKeptExports) kept.erase(kept.begin());
        kept.push_back({std::move(index), key, Clock::now() + options.keptFor});
        scheduleExpiry();
    }

    void dropExpired() {
        const auto now = Clock::now();
        std::erase_if(kept, [&](const Kept& k) { return k.until <= now; });
    }

    void scheduleExpiry() {
        if (kept.empty()) return;
        auto first = std::min_element(kept.begin(), kept.end(),
                                      [](const Kept& a, const Kept& b) { return a.until < b.until; });
        expiry.expires_at(first->until);
        expiry.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            const auto self = weak.lock();
            if (!self || error) return;
            self->dropExpired();
            self->scheduleExpiry();
        });
    }

    void finished(uint64_t id) {
        std::erase_if(running, [&](const auto& entry) { return entry.first == id; });
    }

    boost::asio::io_context& io;
    Options options;
    std::shared_ptr<ExportMemory> memory;
    boost::asio::steady_timer expiry;
    std::vector<Kept> kept;
    std::vector<std::pair<uint64_t, std::shared_ptr<VideoExportStreamer>>> running;
    uint64_t lastId = 0;
};

VideoExportCRUD::VideoExportCRUD(Recorder::CRUD::IRecImage* recImage, Recorder::CRUD::IRecInfo* recInfo,
                                 boost::asio::io_context& io)
    : VideoExportCRUD(recImage, recInfo, io, Options()) {}

VideoExportCRUD::VideoExportCRUD(Recorder::CRUD::IRecImage* recImage, Recorder::CRUD::IRecInfo* recInfo,
                                 boost::asio::io_context& io, Options options)
    : recImage_(recImage), recInfo_(recInfo), state_(std::make_shared<State>(io, std::move(options))) {}

VideoExportCRUD::~VideoExportCRUD() {
    state_->expiry.cancel();
    // Each streamer stops and waits for its worker; the connections are the
    // server's to close.
    state_->running.clear();
}

std::string VideoExportCRUD::fileNameFor(const std::string& startText) {
    std::string name = startText;
    std::replace(name.begin(), name.end(), ':', '_');
    return name + ".mp4";
}

std::vector<std::string> VideoExportCRUD::keptKeys() const {
    std::vector<std::string> keys;
    for (const auto& entry : state_->kept) keys.push_back(entry.key);
    return keys;
}

std::size_t VideoExportCRUD::runningCount() const {
    return state_->running.size();
}

const ExportMemory& VideoExportCRUD::memory() const {
    return *state_->memory;
}

void VideoExportCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    const std::optional<Query::Stretch> stretch =
        Query::readStretch(request, *responder, id, kMaxDurationSeconds);
    if (!stretch) return;
    const auto& [cameraId, startText, start, seconds, end] = *stretch;
    const bool download = Query::valueOr<int64_t>(request, "download", 0) == 1;
    const bool info = Query::valueOr<int64_t>(request, "info", 0) == 1;
    State& state = *state_;

    if (state.running.size() >= state.options.maxRunning) {
        logInputError(__FILE__, __LINE__, "export: refused, too many running",
                      "camera " + std::to_string(cameraId) + ", " + std::to_string(state.running.size()));
        responder->sendError(kBusy);
        return;
    }

    VideoExportStreamer::Request job;
    job.cameraId = cameraId;
    job.start = start.getCFAbsoluteTime();
    job.end = end.getCFAbsoluteTime();
    job.reply = info ? VideoExportStreamer::Reply::kTimesOnly : VideoExportStreamer::Reply::kMovie;
    job.fileName = download ? fileNameFor(startText) : std::string();

    const std::string key = Query::stretchKey(std::to_string(cameraId), startText, seconds);
    state.dropExpired();
    const auto kept = std::find_if(state.kept.begin(), state.kept.end(),
                                   [&](const auto& entry) { return entry.key == key; });
    if (kept != state.kept.end()) {
        job.index = kept->index;
        state.keep(job.index, key);
    } else {
        // Only a stretch with recordings is read: the files after it are
        // not what was asked.
        std::vector<Recorder::CRUD::RecordedInterval> recorded;
        std::vector<Recorder::CRUD::RecordedFileRef> files;
        int rc = recInfo_ && recImage_ ? recInfo_->getRecordedSegments(cameraId, start, end, recorded) : -1;
        if (rc == 0 && !recorded.empty()) rc = recImage_->listRecordedFiles(cameraId, start, end, files);
        if (rc != 0 || recorded.empty() || files.empty()) {
            logInputError(__FILE__, __LINE__, "export: no recording in the stretch",
                          "camera " + std::to_string(cameraId) + " from " + start.to3339Z() + " to " +
                              end.to3339Z() + ": " + std::to_string(rc));
            responder->sendError(kNoVideo);
            return;
        }
        job.files.reserve(files.size());
        for (const auto& file : files) job.files.push_back({file.path, file.startTicks});
    }

    std::weak_ptr<State> weak = state_;
    VideoExportStreamer::Callbacks callbacks;
    callbacks.indexed = [weak, key](std::shared_ptr<const ExportIndex> index) {
        if (const auto self = weak.lock()) self->keep(std::move(index), key);
    };
    const uint64_t number = ++state.lastId;
    callbacks.done = [weak, number] {
        if (const auto self = weak.lock()) self->finished(number);
    };
    auto streamer =
        std::make_shared<VideoExportStreamer>(std::move(responder), state.executor(), state.options.limits,
                                              state.memory, std::move(job), std::move(callbacks));
    state.running.emplace_back(number, streamer);
    streamer->start();
}

}  // namespace QVLib::HttpServer

#include "server/streamers/VideoExportStreamer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <exception>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "media/QuickTime/QtFileFormat.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::HttpServer::Streamers {

using Recorder::Storage::RecordedMovieIndex;

namespace {

std::string exportTimeText(double time) {
    return Time::fromCFAbsoluteTime(time).to3339Z();
}

}  // namespace

// What the worker and the service thread share.
struct VideoExportStreamer::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> cancelled{false};
    // Pieces read and not yet taken by the client (the one being filled
    // included); guarded by mutex.
    std::size_t inFlight = 0;
    // Reading buffers whose piece the connection has written (or dropped);
    // guarded by mutex. A buffer comes back only once the connection lets go
    // of its piece, so about chunksInFlight buffers are ever made, as each
    // one filled holds a piece in flight.
    std::vector<std::unique_ptr<uint8_t[]>> spare;
    // Bytes of the buffers made, counted in the export's lease until the
    // worker has ended; guarded by mutex.
    int64_t bufferBytes = 0;
    // The worker has ended: a buffer that comes back is freed.
    bool buffersFreed = false;

    // A buffer of `size` bytes: a spare one, or a new one (not cleared: it
    // is filled before it is read).
    std::unique_ptr<uint8_t[]> buffer(std::size_t size, MemoryLease& lease) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                std::unique_ptr<uint8_t[]> reused = std::move(spare.back());
                spare.pop_back();
                return reused;
            }
            bufferBytes += static_cast<int64_t>(size);
        }
        lease.take(static_cast<int64_t>(size));
        return std::unique_ptr<uint8_t[]>(new uint8_t[size]);
    }
    void giveBack(std::unique_ptr<uint8_t[]> buffer) {
        if (!buffer) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (!buffersFreed) spare.push_back(std::move(buffer));
    }
    // Frees the buffers, and those still on the connection as it lets go of
    // them; the bytes to give back.
    int64_t freeBuffers() {
        std::vector<std::unique_ptr<uint8_t[]>> freed;
        std::lock_guard<std::mutex> lock(mutex);
        buffersFreed = true;
        freed.swap(spare);
        return std::exchange(bufferBytes, 0);
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
        }
        wake.notify_all();
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (inFlight > 0) --inFlight;
        }
        wake.notify_all();
    }
    // Waits for room for one more piece; false once cancelled.
    bool acquire(std::size_t most) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return cancelled.load() || inFlight < most; });
        if (cancelled) return false;
        ++inFlight;
        return true;
    }
};

VideoExportStreamer::VideoExportStreamer(std::shared_ptr<Responder> responder, Executor executor,
                                         ExportLimits limits, std::shared_ptr<ExportMemory> memory,
                                         Request request, Callbacks callbacks)
    : responder_(std::move(responder)),
      executor_(std::move(executor)),
      limits_(limits),
      memory_(std::move(memory)),
      request_(std::move(request)),
      callbacks_(std::move(callbacks)),
      lease_(std::make_shared<MemoryLease>(memory_, limits_.perExportBytes())),
      shared_(std::make_shared<Shared>()) {
    limits_.chunkBytes = std::max<std::size_t>(limits_.chunkBytes, 1);
    limits_.chunksInFlight = std::max<std::size_t>(limits_.chunksInFlight, 1);
}

VideoExportStreamer::~VideoExportStreamer() {
    shared_->stop();
    if (worker_.joinable()) worker_.join();
}

void VideoExportStreamer::start() {
    worker_ = std::thread([this] {
        QVLib::nameThisThread("qv-export");
        work();
    });
}

void VideoExportStreamer::postToSelf(std::function<void(VideoExportStreamer&)> call) {
    executor_.post([weak = weak_from_this(), call = std::move(call)] {
        const auto self = weak.lock();
        if (!self) return;
        // Nothing may escape into the I/O loop: a failure ends this export.
        try {
            call(*self);
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "export: camera " + std::to_string(self->request_.cameraId));
            self->cancel();
        }
    });
}

// ---------------------------------------------------------------- worker

void VideoExportStreamer::work() {
    try {
        std::shared_ptr<const ExportIndex> index = request_.index;
        const bool built = !index;
        if (built)
            index = ExportIndex::build(request_.files, request_.start, request_.end, limits_, memory_,
                                       request_.cameraId, &shared_->cancelled);
        if (index) {
            postToSelf([index, built](VideoExportStreamer& self) { self.onIndexed(index, built); });
            const bool movie = request_.reply == Reply::kMovie && !index->samples.empty();
            if (movie && !shared_->cancelled) sendMovie(*index);
        } else {
            postToSelf([](VideoExportStreamer& self) { self.onEnd(false); });
        }
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, e, "export: camera " + std::to_string(request_.cameraId));
        postToSelf([](VideoExportStreamer& self) { self.onEnd(false); });
    }
#if defined(__GLIBC__)
    // The pieces and tables were large blocks: hand the pages back rather
    // than keep them in this thread's heap.
    malloc_trim(0);
#endif
    postToSelf([](VideoExportStreamer& self) { self.onWorkerExit(); });
}

// Pieces of the movie, filled in order and posted when full.
class ChunkWriter {
  public:
    using Piece = VideoExportStreamer::Piece;

    ChunkWriter(std::size_t chunkBytes, std::function<bool()> acquire,
                std::function<std::unique_ptr<uint8_t[]>()> buffer, MemoryLease& lease,
                std::function<void(Piece)> post)
        : chunkBytes_(chunkBytes),
          acquire_(std::move(acquire)),
          buffer_(std::move(buffer)),
          lease_(lease),
          post_(std::move(post)) {}

    bool append(const uint8_t* data, std::size_t count) {
        while (count > 0) {
            if (!room()) return false;
            const std::size_t n = std::min(count, chunkBytes_ - used_);
            std::copy_n(data, n, chunk_.bytes.get() + used_);
            used_ += n;
            data += n;
            count -= n;
        }
        return true;
    }

    // Reads `count` bytes of the file straight into the pieces.
    bool appendFile(const RecordedMovieIndex& file, uint64_t offset, uint64_t count, bool& readFailed) {
        while (count > 0) {
            if (!room()) return false;
            const auto n = static_cast<std::size_t>(std::min<uint64_t>(count, chunkBytes_ - used_));
            if (!file.read(offset, chunk_.bytes.get() + used_, n)) {
                readFailed = true;
                return false;
            }
            used_ += n;
            offset += n;
            count -= n;
        }
        return true;
    }

    void flush() {
        if (used_ == 0) return;
        chunk_.size = used_;
        post_(std::move(chunk_));
        chunk_ = {};
        used_ = 0;
    }

  private:
    // A piece with free bytes: the current one, or a new one once the
    // client has room for it.
    bool room() {
        if (chunk_.bytes && used_ < chunkBytes_) return true;
        flush();
        if (!acquire_()) return false;
        // The piece while the connection holds it, until it is written.
        lease_.take(static_cast<int64_t>(chunkBytes_));
        chunk_.bytes = buffer_();
        return true;
    }

    const std::size_t chunkBytes_;
    std::function<bool()> acquire_;
    std::function<std::unique_ptr<uint8_t[]>()> buffer_;
    MemoryLease& lease_;
    std::function<void(Piece)> post_;
    Piece chunk_;
    std::size_t used_ = 0;
};

void VideoExportStreamer::sendMovie(const ExportIndex& index) {
    const std::string camera = "camera " + std::to_string(request_.cameraId);
    auto fail = [this] { postToSelf([](VideoExportStreamer& self) { self.onEnd(false); }); };

    // Every file is opened before the reply begins: one removed since the
    // index was made ends the export with an error instead of a short movie.
    std::vector<RecordedMovieIndex> files(index.files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const int32_t rc = files[i].reopen(index.files[i].path, index.files[i].identity); rc != 0) {
            logError(__FILE__, __LINE__, "export: recorded file gone or changed",
                     index.files[i].path + ": " + std::to_string(rc));
            fail();
            return;
        }
    }

    LocalTimeSubtitles subtitles;
    QuickTime::QtFileFormat format;
    format.setSubtitleWriter(&subtitles);
    QuickTime::IndexedMovieLayout layout;
    // The index kept room in the budget for this.
    lease_->take(index.layoutBytes);
    const int32_t rc = format.layoutIndex(index.samples, index.format, layout);
    lease_->give(index.layoutBytes);
    const auto layoutHeld = static_cast<int64_t>(layout.head.capacity() + layout.tail.capacity());
    lease_->take(layoutHeld);
    struct GiveBack {
        MemoryLease& lease;
        int64_t bytes;
        ~GiveBack() { lease.give(bytes); }
    } giveBack{*lease_, layoutHeld};
    if (rc != 0) {
        logError(__FILE__, __LINE__, "export: movie layout failed", camera + ": " + std::to_string(rc));
        fail();
        return;
    }

    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(layout.fileSize) +
        "\r\n";
    // The head goes out as body bytes of its own, so the connection is not
    // kept for another request (RFC 9112 9.6).
    head += "Connection: close\r\n";
    if (!request_.fileName.empty())
        head += "Content-Disposition: attachment; filename=" + request_.fileName + "\r\n";
    if (index.cut != ExportIndex::Cut::kNone) {
        head += std::string(kEndHeader) + ": " + exportTimeText(index.cutTime) + "\r\n";
        head += std::string(kLimitHeader) + ": " + std::to_string(index.cutLimitBytes) + "\r\n";
    }
    head += "\r\n";

    const std::size_t most = limits_.chunksInFlight;
    ChunkWriter out(
        limits_.chunkBytes, [this, most] { return shared_->acquire(most); },
        [this] { return shared_->buffer(limits_.chunkBytes, *lease_); }, *lease_,
        [this](Piece piece) {
            // A piece that does not reach the service thread (the export
            // ended first) frees its buffer with the call.
            auto held = std::make_shared<Piece>(std::move(piece));
            postToSelf([held](VideoExportStreamer& self) { self.onChunk(std::move(*held)); });
        });
    bool ok = out.append(reinterpret_cast<const uint8_t*>(head.data()), head.size()) &&
              out.append(layout.head.data(), layout.head.size());
    bool readFailed = false;
    // The pictures, then the sound, each track one run in the media data.
    // Neighbouring samples of one file are read in one go.
    for (int pass = 0; pass < 2 && ok; ++pass) {
        const bool sound = pass == 1;
        uint32_t runFile = 0;
        uint64_t runOffset = 0;
        uint64_t runBytes = 0;
        for (std::size_t i = 0; i < index.samples.size() && ok; ++i) {
            if (index.samples[i].isAudio != sound) continue;
            const ExportIndex::Location& at = index.locations[i];
            const uint64_t size = index.samples[i].size;
            if (runBytes > 0 && at.file == runFile && at.offset == runOffset + runBytes) {
                runBytes += size;
                continue;
            }
            if (runBytes > 0) ok = out.appendFile(files[runFile], runOffset, runBytes, readFailed);
            runFile = at.file;
            runOffset = at.offset;
            runBytes = size;
        }
        if (ok && runBytes > 0) ok = out.appendFile(files[runFile], runOffset, runBytes, readFailed);
    }
    ok = ok && out.append(layout.tail.data(), layout.tail.size());
    if (!ok) {
        if (readFailed) logError(__FILE__, __LINE__, "export: recorded file unreadable", camera);
        fail();
        return;
    }
    out.flush();
    postToSelf([](VideoExportStreamer& self) { self.onEnd(true); });
}

// ---------------------------------------------------------------- service thread

void VideoExportStreamer::onIndexed(std::shared_ptr<const ExportIndex> index, bool built) {
    if (built && callbacks_.indexed) callbacks_.indexed(index);
    if (stopped_ || ended_) return;
    if (index->firstGroupTooLarge) {
        ended_ = true;
        responder_->sendError(std::string(kTooLarge) + ": the first group of pictures passes the limit of " +
                              std::to_string(index->cutLimitBytes) + " bytes");
        return;
    }
    if (index->samples.empty()) {
        ended_ = true;
        responder_->sendError(kNoVideo);
        return;
    }
    if (request_.reply == Reply::kTimesOnly) {
        ended_ = true;
        responder_->sendJson("{\"start\":\"" + exportTimeText(index->firstTime) + "\",\"end\":\"" +
                             exportTimeText(index->lastTime) + "\"}");
    }
}

void VideoExportStreamer::onChunk(Piece piece) {
    const auto bytes = static_cast<int64_t>(limits_.chunkBytes);
    if (stopped_) {
        lease_->give(bytes);
        return;
    }
    const IConnectionPtr& connection = responder_->getConnection();
    // The connection writes the piece from the reading buffer itself, which
    // comes back for the next piece once the connection lets go of it
    // (written, dropped, or closed); it is counted as queued until then.
    const uint8_t* data = piece.bytes.get();
    std::shared_ptr<const void> owner(piece.bytes.release(), [shared = shared_](const void* bytes) {
        shared->giveBack(std::unique_ptr<uint8_t[]>(static_cast<uint8_t*>(const_cast<void*>(bytes))));
    });
    const std::error_code error = connection->sendHeld(std::move(owner), data, piece.size);
    if (error) {
        lease_->give(bytes);
        logError(__FILE__, __LINE__, "export: movie not sent",
                 "camera " + std::to_string(request_.cameraId) + ": " + error.message());
        cancel();
        return;
    }
    sentAny_ = true;
    if (queued_.empty()) lastProgress_ = std::chrono::steady_clock::now();
    queued_.push_back(bytes);
    schedulePoll();
}

void VideoExportStreamer::onEnd(bool complete) {
    if (ended_ || stopped_) {
        finishDone();
        return;
    }
    ended_ = true;
    if (!complete) {
        if (!sentAny_) {
            // Nothing of the movie went out yet: a plain error.
            responder_->sendError(kNoVideo);
        } else {
            responder_->getConnection()->abort();
            stop();
        }
        finishDone();
        return;
    }
    responder_->finish();
    poll();
}

void VideoExportStreamer::onWorkerExit() {
    workerExited_ = true;
    if (worker_.joinable()) worker_.join();
    // Every piece posted before this call has been handled.
    lease_->give(shared_->freeBuffers());
    if (!ended_ && !stopped_) ended_ = true;  // nothing more will come
    finishDone();
}

void VideoExportStreamer::schedulePoll() {
    if (polling_ || stopped_) return;
    polling_ = true;
    executor_.postAfter(limits_.pollPeriod, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        try {
            self->poll();
        } catch (const std::exception& e) {
            logError(__FILE__, __LINE__, e, "export: camera " + std::to_string(self->request_.cameraId));
            self->cancel();
        }
    });
}

void VideoExportStreamer::poll() {
    polling_ = false;
    if (stopped_) return;
    const IConnectionPtr& connection = responder_->getConnection();
    // The connection carries this reply alone: what left its queue was
    // written.
    const std::size_t stillQueued = connection->isClosed() ? 0 : connection->getSendQueueLength();
    const auto now = std::chrono::steady_clock::now();
    while (queued_.size() > stillQueued) {
        lease_->give(queued_.front());
        queued_.pop_front();
        shared_->release();
        lastProgress_ = now;
    }
    if (connection->isClosed() && !(ended_ && queued_.empty())) {
        // The client went away.
        stop();
        finishDone();
        return;
    }
    if (queued_.empty()) {
        finishDone();
        return;
    }
    if (now - lastProgress_ > limits_.writeDeadline) {
        logError(__FILE__, __LINE__, "export: client takes nothing, connection closed",
                 "camera " + std::to_string(request_.cameraId) + ", " +
                     std::to_string(limits_.writeDeadline.count()) + " ms");
        connection->abort();
        stop();
        finishDone();
        return;
    }
    schedulePoll();
}

void VideoExportStreamer::stop() {
    if (stopped_) return;
    stopped_ = true;
    shared_->stop();
    for (const int64_t bytes : queued_) lease_->give(bytes);
    queued_.clear();
}

void VideoExportStreamer::cancel() {
    const IConnectionPtr& connection = responder_->getConnection();
    if (!connection->isClosed()) connection->abort();
    stop();
    finishDone();
}

void VideoExportStreamer::finishDone() {
    if (doneCalled_ || !workerExited_) return;
    if (!stopped_ && !(ended_ && queued_.empty())) return;
    doneCalled_ = true;
    // Posted: the owner may drop this streamer in it.
    if (callbacks_.done) executor_.post(callbacks_.done);
}

}  // namespace QVLib::HttpServer::Streamers

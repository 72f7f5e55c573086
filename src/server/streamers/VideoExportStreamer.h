// A stretch of a camera's recorded video as one movie file, sent as a
// single HTTP reply ("video/mp4"), or the times the stretch covers as JSON.
//
// The movie has the layout of the recorder's own movie files: a video
// track, a sound track when sound was recorded, and a subtitle track that
// shows each picture's local date and time. What it holds is described in
// ExportIndex.h.
//
// The movie is streamed: a worker thread reads the files' tables into an
// index (or takes the index of an earlier request), lays out the movie's
// header from it, then copies the samples' bytes from the files in pieces
// of ExportLimits::chunkBytes. Each piece is read into a buffer of the
// export's own (reused, never cleared first), posted to the service thread
// and queued on the connection without a copy: the connection writes it
// from that buffer, which is filled again only once the connection has let
// go of it. No more than chunksInFlight pieces are read ahead of what the
// client has taken, so a slow client slows the reading down and a client
// that takes nothing for writeDeadline is cut off. Every byte held (index, header, pieces, the connection's
// queue of them) is counted in the shared ExportMemory.
//
// A stretch whose movie would pass maxMovieBytes (or whose tables would
// pass the export's budget) is sent up to the key frame where it no longer
// fits, with the headers "X-Export-End" (the RFC 3339 time of the first
// picture left out, where a next export can start) and "X-Export-Limit"
// (the limit in bytes that cut it).
//
// Replies: the movie (200, Content-Length, and Content-Disposition when a
// file name is given); {"start":…,"end":…} for times only; the error
// kNoVideo when no picture starts a movie; kTooLarge when not even the first
// group of pictures fits. A file that cannot be read once the movie has
// begun ends the connection short of its Content-Length.
//
// Threads: constructed, started and destroyed on the service thread; the
// worker thread posts everything it produces to the service thread through
// the executor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/common/Responder.h"
#include "server/streamers/ExportIndex.h"
#include "server/streamers/ExportMemory.h"

namespace QVLib::HttpServer::Streamers {

class VideoExportStreamer : public std::enable_shared_from_this<VideoExportStreamer> {
  public:
    static constexpr const char* kNoVideo = "could not find video";
    static constexpr const char* kTooLarge = "video too large to export";
    static constexpr const char* kEndHeader = "X-Export-End";
    static constexpr const char* kLimitHeader = "X-Export-Limit";

    enum class Reply { kMovie, kTimesOnly };

    // How the streamer reaches the service thread; both may be called from
    // any thread and run `call` on the service thread.
    struct Executor {
        std::function<void(std::function<void()> call)> post;
        std::function<void(std::chrono::milliseconds delay, std::function<void()> call)> postAfter;
    };

    struct Request {
        // Names the camera in log lines.
        int cameraId = 0;
        // The stretch, seconds since 2001-01-01, and its files oldest first;
        // the files are not read when `index` is given.
        double start = 0.0;
        double end = 0.0;
        std::vector<ExportSourceFile> files;
        std::shared_ptr<const ExportIndex> index;
        Reply reply = Reply::kMovie;
        // Not empty: the movie comes as a download of this name.
        std::string fileName;
    };

    // Called on the service thread: once with the index the worker built
    // (not with one the request gave), and once when the streamer is done
    // and its worker has ended.
    struct Callbacks {
        std::function<void(std::shared_ptr<const ExportIndex>)> indexed;
        std::function<void()> done;
    };

    VideoExportStreamer(std::shared_ptr<Responder> responder, Executor executor, ExportLimits limits,
                        std::shared_ptr<ExportMemory> memory, Request request, Callbacks callbacks);
    // Stops the worker and waits for it.
    ~VideoExportStreamer();
    VideoExportStreamer(const VideoExportStreamer&) = delete;
    VideoExportStreamer& operator=(const VideoExportStreamer&) = delete;

    // Starts the worker thread.
    void start();
    // Stops the export; the connection is closed at once.
    void cancel();

    // Bytes this export holds beside its index (header, pieces in flight).
    int64_t heldBytes() const { return lease_->held(); }

  private:
    struct Shared;
    // A piece of the movie in one of the export's reading buffers.
    struct Piece {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t size = 0;
    };
    friend class ChunkWriter;

    void work();
    void sendMovie(const ExportIndex& index);
    void onIndexed(std::shared_ptr<const ExportIndex> index, bool built);
    void onChunk(Piece piece);
    void onEnd(bool complete);
    void onWorkerExit();
    void poll();
    void schedulePoll();
    void finishDone();
    void stop();
    void postToSelf(std::function<void(VideoExportStreamer&)> call);

    std::shared_ptr<Responder> responder_;
    Executor executor_;
    ExportLimits limits_;
    std::shared_ptr<ExportMemory> memory_;
    Request request_;
    Callbacks callbacks_;
    std::shared_ptr<MemoryLease> lease_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;

    // Service thread only.
    std::deque<int64_t> queued_;  // sizes of pieces on the connection, oldest first
    std::chrono::steady_clock::time_point lastProgress_;
    bool polling_ = false;
    bool sentAny_ = false;
    bool ended_ = false;
    bool stopped_ = false;
    bool workerExited_ = false;
    bool doneCalled_ = false;
};

}  // namespace QVLib::HttpServer::Streamers

// GET /qvnvr/video/export/<camera id>?start=…[&duration=…][&download=1]
// [&info=1]: a stretch of a camera's recorded video as one movie file
// (inline, or as a download named after "start"), or with info=1 only the
// times the stretch covers.
//
// The movie is streamed from the recorded files by a video export streamer
// on a worker thread (server/streamers/VideoExportStreamer.h), within the
// memory budget of ExportLimits; at most maxRunning exports run at once and
// a further request is refused with kBusy. A stretch whose movie would pass
// the byte limit is sent up to where it fits, with headers that say where
// it stops.
//
// The indexes (sample tables, no media bytes) of the last three requests
// are kept for keptFor, so that a client that first asks for the times and
// then for the file reads the recordings' tables once. A stretch without
// recordings is answered with the error "could not find video" and nothing
// is kept for it.
//
// Threads: the recorder service thread; the files are listed from the
// catalogue there, everything else is read by the streamer's worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/BaseCrud.h"
#include "server/streamers/ExportMemory.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::Recorder::CRUD {
class IRecImage;
class IRecInfo;
}  // namespace QVLib::Recorder::CRUD

namespace QVLib::HttpServer {

class VideoExportCRUD : public BaseCrud {
  public:
    static constexpr double kMaxDurationSeconds = 7200.0;
    static constexpr std::size_t kKeptExports = 3;
    static constexpr std::size_t kMaxRunningExports = 3;
    static constexpr std::chrono::milliseconds kKeptFor{120000};
    static constexpr const char* kNoVideo = "could not find video";
    static constexpr const char* kBusy = "too many exports at once, try again later";

    struct Options {
        Streamers::ExportLimits limits;
        std::size_t maxRunning = kMaxRunningExports;
        std::chrono::milliseconds keptFor = kKeptFor;
    };

    // Neither interface is owned; both outlive the endpoint.
    VideoExportCRUD(Recorder::CRUD::IRecImage* recImage, Recorder::CRUD::IRecInfo* recInfo,
                    boost::asio::io_context& io);
    VideoExportCRUD(Recorder::CRUD::IRecImage* recImage, Recorder::CRUD::IRecInfo* recInfo,
                    boost::asio::io_context& io, Options options);
    // Stops every running export's reading.
    ~VideoExportCRUD() override;

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

    // The keys of the kept indexes, oldest first.
    std::vector<std::string> keptKeys() const;
    std::size_t runningCount() const;
    // The bytes every export of this endpoint holds, kept indexes included.
    const Streamers::ExportMemory& memory() const;

    // The download name of a "start" text: every ":" replaced by "_", then
    // ".mp4".
    static std::string fileNameFor(const std::string& startText);

  private:
    struct State;
    Recorder::CRUD::IRecImage* recImage_;
    Recorder::CRUD::IRecInfo* recInfo_;
    std::shared_ptr<State> state_;
};

}  // namespace QVLib::HttpServer

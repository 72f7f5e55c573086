// GET /qvnvr/video/export/<camera id>?start=…[&duration=…][&download=1]
// [&info=1]: a stretch of a camera's recorded video as one movie file
// (inline, or as a download named after "start"), or with info=1 only the
// times the stretch covers.
//
// The streamers of the last three requests are kept, so that a client that
// first asks for the times and then for the file reads the recordings once.
// A stretch without recordings is answered with the error "could not find
// video" and nothing is kept for it.
//
// Threads: the recorder service thread; the stretch is read and the movie
// queued for sending inside the request.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/BaseCrud.h"

namespace QVLib::Recorder::CRUD {
class IRecImage;
class IRecInfo;
}  // namespace QVLib::Recorder::CRUD

namespace QVLib::HttpServer {

namespace Streamers {
class VideoExportStreamer;
}

class VideoExportCRUD : public BaseCrud {
  public:
    static constexpr double kMaxDurationSeconds = 7200.0;
    static constexpr std::size_t kKeptExports = 3;
    static constexpr const char* kNoVideo = "could not find video";

    // Neither interface is owned; both outlive the endpoint.
    VideoExportCRUD(Recorder::CRUD::IRecImage* recImage, Recorder::CRUD::IRecInfo* recInfo);
    ~VideoExportCRUD() override;

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

    // The keys of the kept streamers, oldest first.
    std::vector<std::string> keptKeys() const;

    // The download name of a "start" text: every ":" replaced by "_", then
    // ".mp4".
    static std::string fileNameFor(const std::string& startText);

  private:
    Recorder::CRUD::IRecImage* recImage_;
    Recorder::CRUD::IRecInfo* recInfo_;
    std::vector<std::pair<std::shared_ptr<Streamers::VideoExportStreamer>, std::string>> exports_;
};

}  // namespace QVLib::HttpServer

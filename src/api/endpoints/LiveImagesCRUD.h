// The live image endpoint: a read of "<key>/<camera id>" answers with the
// camera's newest picture as a JPEG, optionally as a file attachment
// ("download" non-zero) and optionally scaled down ("w", "h", quality "q").
//
// Scaling runs on a worker thread the endpoint owns. Only a reduction to a
// quarter of the picture's area or less is worth the work; any other size,
// and a request that finds kMaxQueuedJobs pictures already waiting, gets
// the camera's own picture. Finished jobs are handed back to the service
// thread, which writes every reply, in the order the jobs were queued.
//
// Threads: read runs on the recorder service thread; the worker only scales
// pictures and touches no connection.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "QVLib/Container/VideoSample.h"
#include "api/BaseCrud.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::Recorder::CRUD {
class ILiveImages;
}

namespace QVLib::HttpServer {

class LiveImagesCRUD : public BaseCrud {
  public:
    static constexpr int kDefaultQuality = 70;
    static constexpr int kMinQuality = 1;
    static constexpr int kMaxQuality = 100;
    // Pictures waiting for the worker beyond which a request is answered
    // with the unscaled picture.
    static constexpr std::size_t kMaxQueuedJobs = 32;

    static constexpr const char* kUnexpectedCamera = "unexpected camera ";
    static constexpr const char* kCompressionError = "compression error";

    // Scales `in` towards width x height and encodes it as JPEG at
    // `quality` (0 to 1); 0 with `out` set, else a negative code. Runs on
    // the worker thread.
    using Resizer = std::function<int(const AutoVideoSample& in, AutoVideoSample& out, int width, int height,
                                      double quality)>;

    // `liveImages` and `io` are not owned and must outlive the endpoint.
    // `resizer` defaults to the JPEG resizer of the codecs.
    LiveImagesCRUD(Recorder::CRUD::ILiveImages& liveImages, boost::asio::io_context& io,
                   Resizer resizer = nullptr);
    // Stops and joins the worker; jobs still waiting get no reply.
    ~LiveImagesCRUD() override;

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

    // Whether a picture of pictureWidth x pictureHeight is scaled for a
    // request of width x height: both inside the picture and the area at
    // most a quarter of the picture's.
    static bool isWorthScaling(int width, int height, int pictureWidth, int pictureHeight);
    // The attachment name of a picture taken at `time`: its RFC 3339 text
    // with "_" for ":", then ".jpg".
    static std::string downloadName(const VideoSample& picture);

  private:
    struct Worker;
    std::shared_ptr<Worker> worker_;
    Recorder::CRUD::ILiveImages& liveImages_;
};

}  // namespace QVLib::HttpServer

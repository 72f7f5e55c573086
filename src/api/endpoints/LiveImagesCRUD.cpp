#include "api/endpoints/LiveImagesCRUD.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/lexical_cast.hpp>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Time.h"
#include "api/HttpRecorderApi.h"
#include "media/Codecs/Resizers.h"
#include "recorder/Recorder/Interfaces/ILiveImages.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::HttpServer {

namespace {

struct ResizeJob {
    AutoVideoSample sample;  // the picture; after scaling the scaled one, null when that failed
    ResponderPtr responder;
    std::string fileName;
    int width = 0;
    int height = 0;
    int quality = 0;
};

int resizeWithCodecs(const AutoVideoSample& in, AutoVideoSample& out, int width, int height, double quality) {
    return OtherSampleResizer::resizeToJpeg(in.get(), &out, width, height, quality);
}

// A query value as an int, `fallback` when the query lacks it. A value
// that does not convert throws, which the front answers "incorrect request".
int queryInt(const Request& request, const char* name, int fallback) {
    return request.query.count(name) != 0 ? request.getQueryValue<int>(name) : fallback;
}

}  // namespace

// The worker thread and the two queues. Posted result handlers hold it
// weakly, so one that runs after the endpoint is gone does nothing.
struct LiveImagesCRUD::Worker : std::enable_shared_from_this<Worker> {
    Worker(boost::asio::io_context& context, Resizer resize) : io(context), resizer(std::move(resize)) {}

    // Queues a job unless kMaxQueuedJobs are waiting.
    bool add(ResizeJob job) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (jobs.size() >= kMaxQueuedJobs) return false;
            jobs.push_back(std::move(job));
        }
        wakeUp.notify_one();
        return true;
    }

    void run() {
        // Nothing here writes to a socket; a broken connection must not
        // end the process through SIGPIPE wherever it shows.
        std::signal(SIGPIPE, SIG_IGN);
        std::unique_lock<std::mutex> lock(mutex);
        while (running) {
            if (jobs.empty()) {
                wakeUp.wait(lock);
                continue;
            }
            ResizeJob job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            AutoVideoSample scaled;
            const double quality = static_cast<double>(job.quality) / 100.0;
            int result = -1;
            try {
                result = resizer(job.sample, scaled, job.width, job.height, quality);
            } catch (const std::exception& e) {
                logError(__FILE__, __LINE__, e, "live image resize");
            }
            if (result != 0) {
                logError(__FILE__, __LINE__, "live image resize failed", result);
                scaled.release();
            }
            job.sample = std::move(scaled);
            lock.lock();
            results.push_back(std::move(job));
            boost::asio::post(io, [weak = weak_from_this()] {
                if (const auto self = weak.lock()) self->sendResults();
            });
        }
    }

    // On the service thread: answers every finished job, oldest first.
    void sendResults() {
        for (;;) {
            ResizeJob job;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (results.empty()) return;
                job = std::move(results.front());
                results.pop_front();
            }
            if (job.sample) {
                job.responder->sendJpeg(job.sample->getData(),
                                        static_cast<std::size_t>(job.sample->getSize()), job.fileName);
            } else {
                job.responder->sendError(kCompressionError);
            }
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            running = false;
        }
        wakeUp.notify_all();
        if (thread.joinable()) thread.join();
    }

    boost::asio::io_context& io;
    Resizer resizer;
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<ResizeJob> jobs;
    std::deque<ResizeJob> results;
    bool running = true;
    // Set while requests are being answered unscaled for a full queue, so
    // that one line is logged per such stretch.
    bool fullLogged = false;
    std::thread thread;
};

LiveImagesCRUD::LiveImagesCRUD(Recorder::CRUD::ILiveImages& liveImages, boost::asio::io_context& io,
                               Resizer resizer)
    : worker_(std::make_shared<Worker>(io, resizer ? std::move(resizer) : Resizer(resizeWithCodecs))),
      liveImages_(liveImages) {
    worker_->thread = std::thread([worker = worker_.get()] {
        QVLib::nameThisThread("qv-live-images");
        worker->run();
    });
}

LiveImagesCRUD::~LiveImagesCRUD() {
    worker_->stop();
}

bool LiveImagesCRUD::isWorthScaling(int width, int height, int pictureWidth, int pictureHeight) {
    if (width <= 0 || height <= 0 || width > pictureWidth || height > pictureHeight) return false;
    const int64_t area = static_cast<int64_t>(width) * height;
    return area <= static_cast<int64_t>(pictureWidth) * pictureHeight / 4;
}

std::string LiveImagesCRUD::downloadName(const VideoSample& picture) {
    std::string name = Time::fromSample(picture).to3339Z() + ".jpg";
    std::replace(name.begin(), name.end(), ':', '_');
    return name;
}

void LiveImagesCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    // Conversion failures throw; the front answers them "incorrect request".
    const int cameraId = boost::lexical_cast<int>(id);
    const int width = queryInt(request, "w", 0);
    const int height = queryInt(request, "h", 0);
    const int quality = std::clamp(queryInt(request, "q", kDefaultQuality), kMinQuality, kMaxQuality);
    const bool download = queryInt(request, "download", 0) != 0;

    if (!canAccessCamera(cameraId, request)) {
        responder->sendAccessDenied(request, HttpRecorderApi::kRealm);
        return;
    }
    AutoVideoSample picture;
    if (liveImages_.getLiveImage(cameraId, picture, 0, 0, 0, 0.0f) != 0) {
        responder->sendError(kUnexpectedCamera + id);
        return;
    }
    if (!picture) {
        responder->sendNoImage();
        return;
    }
    std::string fileName = download ? downloadName(*picture) : std::string();
    if (isWorthScaling(width, height, picture->getWidth(), picture->getHeight())) {
        ResizeJob job{picture, responder, fileName, width, height, quality};
        if (worker_->add(std::move(job))) {
            worker_->fullLogged = false;
            return;
        }
        if (!worker_->fullLogged) {
            worker_->fullLogged = true;
            logError(__FILE__, __LINE__, "live image: resize queue full, sending unscaled", cameraId);
        }
    }
    responder->sendImage(picture.get(), fileName);
}

}  // namespace QVLib::HttpServer

// Re-encodes recordings to a small H.264 MP4 with an external encoder before
// they are uploaded to the cloud. One worker thread runs the encodings one at
// a time; every successfully encoded file is reported to its requester on the
// service thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Util/Time.h"

namespace boost::asio {
class io_context;
}

namespace QVLib::Recorder {

class X264FileTranscoderQueue;

class ITranscoderQueueDelegate {
  public:
    virtual ~ITranscoderQueueDelegate() = default;
    // A file was encoded (exit code 0): outputPath is ready for upload. Runs
    // on the service thread.
    virtual void transcodedFileReady(int exitCode, X264FileTranscoderQueue& queue,
                                     const std::string& sourcePath, const std::string& outputPath, Time start,
                                     Time end) = 0;
};

class X264FileTranscoderQueue : public std::enable_shared_from_this<X264FileTranscoderQueue> {
  public:
    // Debian's ffmpeg package.
    static constexpr const char* kDefaultEncoderPath = "/usr/bin/ffmpeg";
    // Above this many pixels the output is scaled to about 640 x 480.
    static constexpr int64_t kMaxPixelsKept = 480000;
    // How long releasing the queue lets a running encoder end on SIGTERM
    // before it is killed.
    static constexpr std::chrono::milliseconds kStopGrace{1000};

    struct Job {
        std::string encoderPath;  // the setting when the job was queued
        std::string sourcePath;
        std::string outputPath;  // sourcePath + ".mp4"
        int32_t width = 0;
        int32_t height = 0;
        int32_t outputWidth = 0;
        int32_t outputHeight = 0;
        Time start;
        Time end;
        std::shared_ptr<ITranscoderQueueDelegate> delegate;
        int exitCode = -1;
    };

    // A queue (the runtime's, one per recorder) with the encoder executable.
    static std::shared_ptr<X264FileTranscoderQueue> create(std::string encoderPath = kDefaultEncoderPath,
                                                           std::chrono::milliseconds stopGrace = kStopGrace);

    // Clears running and wakes the worker. An encoder still running gets
    // SIGTERM and, when it has not ended after the stop grace, SIGKILL; the
    // worker reaps it and ends. Pending jobs and unreported results are
    // dropped. Does not wait for an encoding to finish.
    ~X264FileTranscoderQueue();

    X264FileTranscoderQueue(const X264FileTranscoderQueue&) = delete;
    X264FileTranscoderQueue& operator=(const X264FileTranscoderQueue&) = delete;

    // Only the first call has an effect: keeps io and starts the worker.
    void start(std::shared_ptr<boost::asio::io_context> io);

    // Queues an encoding of sourcePath into sourcePath + ".mp4". -1 when the
    // size is not positive, the path is empty or there is no delegate; else 0.
    // Called on the service thread.
    int32_t transcode(const std::string& sourcePath, int32_t width, int32_t height, Time start, Time end,
                      std::shared_ptr<ITranscoderQueueDelegate> delegate);

    void setEncoderPath(std::string path);
    std::string getEncoderPath() const;

    // About 307,200 pixels, the source's aspect ratio, multiples of 16;
    // sizes up to kMaxPixelsKept are kept.
    static void outputSize(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight);
    // The encoder's argument vector, program path first.
    static std::vector<std::string> buildArguments(const Job& job);

  private:
    // What the worker thread uses. The worker holds it, so the queue can be
    // released while a job runs; the worker sees the queue itself only
    // through a weak reference.
    struct State;

    X264FileTranscoderQueue(std::string encoderPath, std::chrono::milliseconds stopGrace);
    static void run(std::shared_ptr<State> state, std::weak_ptr<X264FileTranscoderQueue> owner);
    static void runJob(State& state, const std::weak_ptr<X264FileTranscoderQueue>& owner, Job& job);
    void reportFinished();

    std::shared_ptr<State> state_;
    const std::chrono::milliseconds stopGrace_;
    std::thread thread_;
};

}  // namespace QVLib::Recorder

// Re-encodes recordings to a small H.264 MP4 with an external encoder before
// they are uploaded to the cloud. One worker thread runs the encodings one at
// a time; every successfully encoded file is reported to its requester on the
// service thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

    // The process-wide queue, made on first use.
    static std::shared_ptr<X264FileTranscoderQueue> getInstance();
    // A queue of its own with another encoder executable (a setting; tests).
    static std::shared_ptr<X264FileTranscoderQueue> create(std::string encoderPath = kDefaultEncoderPath);

    // Clears running, wakes the worker and waits for the job it runs.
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
    explicit X264FileTranscoderQueue(std::string encoderPath);
    void run();
    void runJob(Job& job);
    void reportFinished();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job> pending_;
    std::vector<Job> finished_;
    bool running_ = false;
    std::string encoderPath_;
    std::shared_ptr<boost::asio::io_context> io_;
    std::thread thread_;
};

}  // namespace QVLib::Recorder

#include "recorder/Transcoding/X264FileTranscoderQueue.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "QVLib/Util/Log.h"

extern char** environ;

namespace QVLib::Recorder {

namespace {

// Runs the program with the argument vector (no shell), its standard input
// on /dev/null, and waits for it. Returns its exit code (128 + the signal
// when a signal ended it); -1 with errorText set when it could not be run.
int runProcess(const std::vector<std::string>& args, std::string& errorText) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling (this process ignores SIGPIPE).
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errorText = std::strerror(rc);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            errorText = std::strerror(errno);
            return -1;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::shared_ptr<X264FileTranscoderQueue> X264FileTranscoderQueue::getInstance() {
    static const std::shared_ptr<X264FileTranscoderQueue> instance = create();
    return instance;
}

std::shared_ptr<X264FileTranscoderQueue> X264FileTranscoderQueue::create(std::string encoderPath) {
    return std::shared_ptr<X264FileTranscoderQueue>(new X264FileTranscoderQueue(std::move(encoderPath)));
}

X264FileTranscoderQueue::X264FileTranscoderQueue(std::string encoderPath)
    : encoderPath_(std::move(encoderPath)) {}

X264FileTranscoderQueue::~X264FileTranscoderQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void X264FileTranscoderQueue::start(std::shared_ptr<boost::asio::io_context> io) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (io_ || !io) return;
    io_ = std::move(io);
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void X264FileTranscoderQueue::setEncoderPath(std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    encoderPath_ = std::move(path);
}

std::string X264FileTranscoderQueue::getEncoderPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return encoderPath_;
}

int32_t X264FileTranscoderQueue::transcode(const std::string& sourcePath, int32_t width, int32_t height,
                                           Time start, Time end,
                                           std::shared_ptr<ITranscoderQueueDelegate> delegate) {
    if (width <= 0 || height <= 0 || sourcePath.empty() || !delegate) return -1;
    Job job;
    // An absolute path can be neither taken for an option nor for a protocol
    // ("name:...") by the encoder.
    std::error_code ec;
    job.sourcePath = std::filesystem::absolute(sourcePath, ec).string();
    if (ec) return -1;
    job.outputPath = job.sourcePath + ".mp4";
    job.width = width;
    job.height = height;
    outputSize(width, height, job.outputWidth, job.outputHeight);
    job.start = start;
    job.end = end;
    job.delegate = std::move(delegate);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job.encoderPath = encoderPath_;
        pending_.push_back(std::move(job));
    }
    wake_.notify_one();
    return 0;
}

void X264FileTranscoderQueue::outputSize(int32_t width, int32_t height, int32_t& outWidth,
                                         int32_t& outHeight) {
    outWidth = width;
    outHeight = height;
    if (width <= 0 || height <= 0 || int64_t{width} * height <= kMaxPixelsKept) return;
    const int64_t scaled = int64_t{height} * 1200 / width;
    outHeight = 16 * static_cast<int32_t>(std::sqrt(static_cast<double>(scaled)) + 0.5);
    outWidth = 16 * static_cast<int32_t>((int64_t{width} * outHeight / height) / 16);
}

std::vector<std::string> X264FileTranscoderQueue::buildArguments(const Job& job) {
    // -nostdin: the encoder never waits for a key; -y: an earlier output of the
    // same recording is replaced instead of the encoder asking about it.
    std::vector<std::string> args = {job.encoderPath, "-nostdin", "-y",   "-hide_banner",
                                     "-loglevel",     "panic",    "-i",   job.sourcePath,
                                     "-c:v",          "h264",     "-b:v", "300000"};
    if (job.outputHeight != job.height) {
        args.push_back("-s");
        args.push_back(std::to_string(job.outputWidth) + "x" + std::to_string(job.outputHeight));
    }
    args.push_back(job.outputPath);
    return args;
}

void X264FileTranscoderQueue::run() {
    std::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (!running_) return;
                if (!pending_.empty()) break;
                wake_.wait(lock);
            }
            job = std::move(pending_.front());
            pending_.erase(pending_.begin());
        }
        runJob(job);
    }
}

void X264FileTranscoderQueue::runJob(Job& job) {
    std::string errorText;
    const int exitCode = runProcess(buildArguments(job), errorText);
    if (exitCode < 0) {
        logError(__FILE__, __LINE__, "transcoder failed to start: " + errorText, job.sourcePath);
        return;
    }
    job.exitCode = exitCode;
    if (exitCode != 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.push_back(std::move(job));
    }
    boost::asio::post(*io_, [self = shared_from_this()] { self->reportFinished(); });
}

void X264FileTranscoderQueue::reportFinished() {
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (finished_.empty()) return;
            job = std::move(finished_.front());
            finished_.erase(finished_.begin());
        }
        job.delegate->transcodedFileReady(job.exitCode, *this, job.sourcePath, job.outputPath, job.start,
                                          job.end);
    }
}

}  // namespace QVLib::Recorder

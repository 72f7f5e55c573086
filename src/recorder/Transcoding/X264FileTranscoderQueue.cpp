#include "recorder/Transcoding/X264FileTranscoderQueue.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/ThreadName.h"

extern char** environ;

namespace QVLib::Recorder {

struct X264FileTranscoderQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    // Signalled when the worker thread has left its loop.
    std::condition_variable workerDone;
    bool workerEnded = false;
    std::vector<Job> pending;
    std::vector<Job> finished;
    bool running = false;
    std::string encoderPath;
    std::shared_ptr<boost::asio::io_context> io;
    // The encoder being run; 0 when none. It stays unreaped while set, so
    // its pid cannot be reused by another process while it may be signalled.
    pid_t child = 0;
};

namespace {

// Starts the program with the argument vector (no shell), its standard input
// on /dev/null and no descriptor of this process above standard error: the
// service's sockets and files are not the encoder's business. 0 with pid
// set, or an errno value.
int spawnProcess(const std::vector<std::string>& args, pid_t& pid) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling (this process ignores SIGPIPE).
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    if (rc == 0) rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Waits until the child has ended without reaping it. 0 or an errno value.
int waitUnreaped(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Reaps the ended child: its exit code, or 128 + the signal that ended it;
// -1 when it cannot be reaped.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::shared_ptr<X264FileTranscoderQueue> X264FileTranscoderQueue::create(
    std::string encoderPath, std::chrono::milliseconds stopGrace) {
    return std::shared_ptr<X264FileTranscoderQueue>(
        new X264FileTranscoderQueue(std::move(encoderPath), stopGrace));
}

X264FileTranscoderQueue::X264FileTranscoderQueue(std::string encoderPath, std::chrono::milliseconds stopGrace)
    : state_(std::make_shared<State>()), stopGrace_(stopGrace) {
    state_->encoderPath = std::move(encoderPath);
}

X264FileTranscoderQueue::~X264FileTranscoderQueue() {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.running = false;
    s.pending.clear();
    if (s.child > 0) ::kill(s.child, SIGTERM);
    lock.unlock();
    s.wake.notify_all();
    if (!thread_.joinable()) return;
    lock.lock();
    if (!s.workerDone.wait_for(lock, stopGrace_, [&] { return s.workerEnded; }) && s.child > 0)
        ::kill(s.child, SIGKILL);
    lock.unlock();
    // Short now: the worker only reaps its encoder and leaves.
    thread_.join();
}

void X264FileTranscoderQueue::start(std::shared_ptr<boost::asio::io_context> io) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->io || !io) return;
    state_->io = std::move(io);
    state_->running = true;
    thread_ = std::thread([state = state_, owner = weak_from_this()] {
        QVLib::nameThisThread("qv-x264-queue");
        run(state, owner);
    });
}

void X264FileTranscoderQueue::setEncoderPath(std::string path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->encoderPath = std::move(path);
}

std::string X264FileTranscoderQueue::getEncoderPath() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->encoderPath;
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
        std::lock_guard<std::mutex> lock(state_->mutex);
        job.encoderPath = state_->encoderPath;
        state_->pending.push_back(std::move(job));
    }
    state_->wake.notify_one();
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

void X264FileTranscoderQueue::run(std::shared_ptr<State> state,
                                  std::weak_ptr<X264FileTranscoderQueue> owner) {
    std::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return !state->running || !state->pending.empty(); });
            if (!state->running) break;
            job = std::move(state->pending.front());
            state->pending.erase(state->pending.begin());
        }
        runJob(*state, owner, job);
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->workerEnded = true;
    state->workerDone.notify_all();
}

void X264FileTranscoderQueue::runJob(State& state, const std::weak_ptr<X264FileTranscoderQueue>& owner,
                                     Job& job) {
    pid_t pid = 0;
    if (const int rc = spawnProcess(buildArguments(job), pid); rc != 0) {
        logError(__FILE__, __LINE__, std::string("transcoder failed to start: ") + std::strerror(rc),
                 job.sourcePath);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.child = pid;
        // Released while the encoder was being started.
        if (!state.running) ::kill(pid, SIGTERM);
    }
    const int waited = waitUnreaped(pid);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.child = 0;
    }
    const int exitCode = reap(pid);
    if (waited != 0 || exitCode < 0) {
        logError(__FILE__, __LINE__, "transcoder could not be waited for", job.sourcePath);
        return;
    }
    job.exitCode = exitCode;
    if (exitCode != 0) return;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.running) return;
        state.finished.push_back(std::move(job));
    }
    // The report runs only while the queue is still held by someone.
    boost::asio::post(*state.io, [owner] {
        if (auto queue = owner.lock()) queue->reportFinished();
    });
}

void X264FileTranscoderQueue::reportFinished() {
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->finished.empty()) return;
            job = std::move(state_->finished.front());
            state_->finished.erase(state_->finished.begin());
        }
        job.delegate->transcodedFileReady(job.exitCode, *this, job.sourcePath, job.outputPath, job.start,
                                          job.end);
    }
}

}  // namespace QVLib::Recorder

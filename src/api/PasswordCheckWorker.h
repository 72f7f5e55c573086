// A thread that compares passwords with their stored hashes, so that the
// key derivation (milliseconds by design) never holds the service thread.
// Each result is handed back through `post`, which runs it on the service
// thread.
//
// Threads: submit and the destructor on the service thread; the checks on
// the worker's own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "api/IUserAuthenticator.h"

namespace QVLib::HttpServer {

class PasswordCheckWorker {
  public:
    using Post = std::function<void(std::function<void()>)>;
    using Done = std::function<void(IUserAuthenticator::Match)>;

    // Checks waiting at most; more are refused rather than queued.
    static constexpr std::size_t kMaxQueuedChecks = 256;

    // `users` must outlive the worker; its checkPassword runs on the
    // worker's thread.
    PasswordCheckWorker(const IUserAuthenticator& users, Post post, std::size_t maxQueued = kMaxQueuedChecks);
    // Stops the thread after the check in progress; checks still waiting
    // are dropped and never answered.
    ~PasswordCheckWorker();
    PasswordCheckWorker(const PasswordCheckWorker&) = delete;
    PasswordCheckWorker& operator=(const PasswordCheckWorker&) = delete;

    // Queues a check; `done` is posted with its result. False when the queue
    // is full.
    bool submit(std::string hash, std::string password, Done done);

  private:
    struct Job {
        std::string hash;
        std::string password;
        Done done;
    };
    void run();

    const IUserAuthenticator& users_;
    Post post_;
    const std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace QVLib::HttpServer

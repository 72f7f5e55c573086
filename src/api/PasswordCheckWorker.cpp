#include "api/PasswordCheckWorker.h"

#include <openssl/crypto.h>

#include <exception>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::HttpServer {

PasswordCheckWorker::PasswordCheckWorker(const IUserAuthenticator& users, Post post, std::size_t maxQueued)
    : users_(users), post_(std::move(post)), maxQueued_(maxQueued) {
    thread_ = std::thread([this] {
        QVLib::nameThisThread("qv-password");
        run();
    });
}

PasswordCheckWorker::~PasswordCheckWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Job& job : jobs_) OPENSSL_cleanse(job.password.data(), job.password.size());
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

bool PasswordCheckWorker::submit(std::string hash, std::string password, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || jobs_.size() >= maxQueued_) return false;
        jobs_.push_back({std::move(hash), std::move(password), std::move(done)});
    }
    wake_.notify_one();
    return true;
}

void PasswordCheckWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        IUserAuthenticator::Match match = IUserAuthenticator::Match::No;
        try {
            match = users_.checkPassword(job.hash, job.password);
        } catch (const std::exception& error) {
            logError(__FILE__, __LINE__, error, "password check");
        }
        OPENSSL_cleanse(job.password.data(), job.password.size());
        try {
            post_([done = std::move(job.done), match] { done(match); });
        } catch (const std::exception& error) {
            logError(__FILE__, __LINE__, error, "password check result");
        }
    }
}

}  // namespace QVLib::HttpServer

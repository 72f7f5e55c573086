#include "platform/secrets/BackgroundSecretStore.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "QVLib/Util/ThreadName.h"
#include "platform/core/MainThread.h"

namespace Platform {

// The worker's queue and the real store; shared with the worker thread,
// which the store joins when it ends, and leaves to end on its own when the
// real store hangs past the bound.
struct BackgroundSecretStore::Worker {
    using Job = std::function<void(SecretStore* store, const QString& openError)>;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> jobs;
    bool stopping = false;
    bool busy = false;
    // The thread is done with the real store and about to return.
    bool finished = false;
    std::thread thread;

    void run(const Opener& opener) {
        QString openError;
        std::unique_ptr<SecretStore> store = opener ? opener(openError) : nullptr;
        if (!store && openError.isEmpty()) openError = QStringLiteral("no secret store");
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty()) break;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            lock.unlock();
            job(store.get(), openError);
            lock.lock();
            busy = false;
            if (jobs.empty()) idle.notify_all();
        }
        idle.notify_all();
    }

    void post(Job job) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        wake.notify_one();
    }
};

BackgroundSecretStore::BackgroundSecretStore(Opener opener) : worker_(std::make_shared<Worker>()) {
    // Only the store's own thread touches `thread`.
    worker_->thread = std::thread([worker = worker_, opener = std::move(opener)] {
        QVLib::nameThisThread("qv-secrets");
        worker->run(opener);
        std::lock_guard finished(worker->mutex);
        worker->finished = true;
        worker->idle.notify_all();
    });
    // The first job reports how the opening went.
    worker_->post(
        [alive = std::weak_ptr<void>(alive_), self = this](SecretStore* store, const QString& error) {
            const bool opened = store != nullptr;
            postTo(mainContext(), [alive, self, opened, error] {
                if (!alive.lock()) return;
                self->unavailable_ = !opened;
                // A handler may add another: each runs once, as it stood.
                const auto handlers = self->opened_;
                for (const auto& handler : handlers) {
                    if (!alive.lock()) return;
                    if (handler) handler(opened, error);
                }
            });
        });
}

BackgroundSecretStore::~BackgroundSecretStore() {
    // The hand-overs still queued find this object gone.
    alive_.reset();
    std::unique_lock lock(worker_->mutex);
    worker_->stopping = true;
    worker_->wake.notify_one();
    // The last save's secrets: a store that answers gets them, and the
    // thread ends once they are stored.
    if (worker_->idle.wait_for(lock, kDrainLimit, [&] { return worker_->finished; })) {
        lock.unlock();
        worker_->thread.join();
        return;
    }
    const bool drained = worker_->jobs.empty() && !worker_->busy;
    lock.unlock();
    // A store that hangs keeps only its thread, which ends on its own.
    worker_->thread.detach();
    QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                      drained ? "the secret store did not close; its thread is left to end on its own"
                              : "the secret store did not answer; passwords not yet stored stay in the "
                                "settings file",
                      "");
}

bool BackgroundSecretStore::store(const QString& key, const QString& label, const QString& secret,
                                  QString& error) {
    const auto known = known_.find(key);
    if (known != known_.end() && known->second == secret) return true;
    if (unavailable_) {
        // As without a store: the caller keeps the secret where it was.
        error = QStringLiteral("no secret store in this session");
        return false;
    }
    const auto queued = storing_.find(key);
    if (queued == storing_.end() || queued->second != secret) {
        storing_[key] = secret;
        worker_->post([key, label, secret, alive = std::weak_ptr<void>(alive_), self = this](
                          SecretStore* store, const QString& openError) {
            QString failure = openError;
            const bool stored = store != nullptr && store->store(key, label, secret, failure);
            if (!stored)
                QVLib::logWarning(
                    QVLib::LogTag::Viewer, __FILE__, __LINE__,
                    "a password could not be kept in the secret store; it stays in the settings file",
                    (label + ": " + failure).toStdString());
            postTo(mainContext(), [alive, self, key, secret, stored] {
                if (!alive.lock()) return;
                const auto it = self->storing_.find(key);
                if (it == self->storing_.end() || it->second != secret) return;  // replaced or removed since
                self->storing_.erase(it);
                if (!stored) return;
                self->known_[key] = secret;
                if (self->stored_) self->stored_();
            });
        });
    }
    error = QStringLiteral("handed to the secret store, which has not answered yet");
    return false;
}

std::optional<QString> BackgroundSecretStore::lookup(const QString& key, QString& error) {
    const auto known = known_.find(key);
    if (known != known_.end()) return known->second;
    if (unavailable_) {
        error = QStringLiteral("no secret store in this session");
        return std::nullopt;
    }
    wanted_.insert(key);
    error = QStringLiteral("asked of the secret store; set when it answers");
    return std::nullopt;
}

bool BackgroundSecretStore::remove(const QString& key, QString& /*error*/) {
    known_.erase(key);
    storing_.erase(key);
    wanted_.erase(key);
    worker_->post([key](SecretStore* store, const QString&) {
        QString failure;
        if (store != nullptr && !store->remove(key, failure))
            QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                              "a password no longer used could not be removed from the secret store",
                              (key + ": " + failure).toStdString());
    });
    return true;
}

void BackgroundSecretStore::addOpenedHandler(std::function<void(bool opened, const QString& error)> handler) {
    opened_.push_back(std::move(handler));
}

void BackgroundSecretStore::setStoredHandler(std::function<void()> handler) {
    stored_ = std::move(handler);
}

void BackgroundSecretStore::fetchWanted(std::function<void(const Secrets& found)> found) {
    if (wanted_.empty()) return;
    std::set<QString> keys;
    keys.swap(wanted_);
    ++fetching_;
    worker_->post([keys = std::move(keys), found = std::move(found), alive = std::weak_ptr<void>(alive_),
                   self = this](SecretStore* store, const QString& openError) {
        Secrets secrets;
        for (const QString& key : keys) {
            QString failure = openError;
            std::optional<QString> secret = store != nullptr ? store->lookup(key, failure) : std::nullopt;
            if (secret) {
                secrets.emplace(key, std::move(*secret));
            } else {
                QVLib::logAt(QVLib::LogLevel::Error, QVLib::LogTag::Viewer, __FILE__, __LINE__,
                             failure.isEmpty() ? "a saved password is missing from the secret store"
                                               : "a saved password could not be read from the secret store",
                             (key + (failure.isEmpty() ? QString() : ": " + failure)).toStdString());
            }
        }
        postTo(mainContext(), [alive, self, secrets = std::move(secrets), found] {
            if (!alive.lock()) return;
            --self->fetching_;
            for (const auto& [key, secret] : secrets) self->known_.emplace(key, secret);
            if (found) found(secrets);
        });
    });
}

}  // namespace Platform

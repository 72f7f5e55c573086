#include "recorder/Database/DBBackupThread.h"

#include <system_error>

#include "QVLib/Util/BaseThread.h"
#include "QVLib/Util/Log.h"
#include "recorder/Database/Database.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib {

DBBackupThread::DBBackupThread(Catalogue& catalogue, Options options)
    : catalogue_(catalogue), options_(std::move(options)) {}

DBBackupThread::~DBBackupThread() {
    stop();
}

int DBBackupThread::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return 0;
    try {
        thread_ = std::thread([this] {
            QVLib::nameThisThread("qv-db-backup");
            run();
        });
        journalThread_ = std::thread([this] {
            QVLib::nameThisThread("qv-db-journal");
            runJournal();
        });
    } catch (const std::system_error& e) {
        logError(__FILE__, __LINE__, "thread constructor failed", e.what());
        return kErrorThreadFailed;
    }
    started_ = true;
    return 0;
}

void DBBackupThread::requestBackup() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

void DBBackupThread::stop() {
    std::lock_guard<std::mutex> oneStop(stopMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_ || stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (journalThread_.joinable()) journalThread_.join();
    if (thread_.joinable()) thread_.join();
}

int DBBackupThread::getBackupCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return backups_;
}

int DBBackupThread::copy(const char* label) {
    SlowOperationTimer timer(__FILE__, __LINE__, label);
    // A failed copy is logged by the catalogue and leaves the previous file
    // in place; the next wake-up tries again.
    const int rc = options_.backup ? options_.backup() : Database::backupToFile(catalogue_);
    std::lock_guard<std::mutex> lock(mutex_);
    ++backups_;
    return rc;
}

void DBBackupThread::run() {
    ignoreSigPipe();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // A request made while the previous copy ran is still set here, so
        // it is served at once rather than a whole interval later.
        wake_.wait_for(lock, options_.interval, [this] { return stopping_ || requested_; });
        if (stopping_) break;
        requested_ = false;
        lock.unlock();
        copy("background backup");
        lock.lock();
    }
    requested_ = false;
    lock.unlock();
    // Every stop ends with a copy: catalogue changes since the last one
    // (the files the writer finished while the service stopped) reach the
    // file whether or not the stopping code asked for it.
    copy("background exit backup");
}

void DBBackupThread::runJournal() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, options_.journalInterval, [this] { return stopping_; });
        lock.unlock();
        // The last flush comes before the exit copy, which takes it in.
        if (options_.journal) {
            options_.journal();
        } else {
            Database::flushJournal(catalogue_);
        }
        lock.lock();
    }
}

}  // namespace QVLib

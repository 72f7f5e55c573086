#pragma once

// The one background thread that copies the in-memory catalogue to its file
// (Database::backupToFile): every 127 seconds, soon after someone asks for a
// copy (every configuration save does), and a last time when it stops.
// Beside it a second thread journals the catalogue's changes every second
// (Database::flushJournal), so a crash between two copies loses at most
// about a second of them.
//
// The copy itself takes the catalogue lock only for each of its steps, so
// the service thread's catalogue calls go on while the file is written.
//
// Threads: start, requestBackup and stop may be called from any thread; the
// copies run on the backup thread. The thread never makes a catalogue handle.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "recorder/Database/Catalogue.h"

namespace QVLib {

class DBBackupThread {
  public:
    // Time between two copies when nobody asks for one.
    static constexpr std::chrono::milliseconds kBackupInterval{127000};
    // start(): the system could not make the thread (logged).
    static constexpr int kErrorThreadFailed = -1;

    // What one copy runs: Database::backupToFile unless a test says otherwise.
    using BackupFunction = std::function<int()>;

    // Time between two journal flushes.
    static constexpr std::chrono::milliseconds kJournalInterval{1000};

    struct Options {
        std::chrono::milliseconds interval = kBackupInterval;
        BackupFunction backup;
        std::chrono::milliseconds journalInterval = kJournalInterval;
        // What a journal flush runs: Database::flushJournal unless a test
        // says otherwise.
        BackupFunction journal;
    };

    // Copies and journals the given catalogue, which outlives the thread.
    explicit DBBackupThread(Catalogue& catalogue) : DBBackupThread(catalogue, Options{}) {}
    DBBackupThread(Catalogue& catalogue, Options options);
    // Stops the thread as stop() does.
    ~DBBackupThread();

    DBBackupThread(const DBBackupThread&) = delete;
    DBBackupThread& operator=(const DBBackupThread&) = delete;

    // Starts the thread once; later calls, also after stop(), do nothing and
    // return 0. kErrorThreadFailed when the thread cannot be made.
    int start();
    // Asks for a copy. When the thread is waiting it copies at once; when it
    // is copying, it copies again right after.
    void requestBackup();
    // Ends the thread after one last copy ("background exit backup") and
    // waits for it. Returns at once when the thread was never started or has
    // already been stopped.
    void stop();

    // Copies made so far by the thread, the last one included.
    int getBackupCount() const;

  private:
    void run();
    void runJournal();
    int copy(const char* label);

    Catalogue& catalogue_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;
    bool stopping_ = false;
    bool requested_ = false;
    int backups_ = 0;
    std::thread thread_;
    std::thread journalThread_;
    // Serialises stop() callers, so the thread is joined once.
    std::mutex stopMutex_;
};

}  // namespace QVLib

// The recorder's FTP uploader: one thread that copies finished recordings to
// one FTP account (RFC 959, passive data connections as in RFC 2428), each
// into a folder per recorder, camera and day, and keeps a short history of
// what it did.
//
// Threads: every public operation on any thread (the service thread in the
// recorder); uploads on the FTP thread. The account, queue, current upload
// and history are guarded by one mutex that is never held while talking to
// the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Util/Time.h"
#include "recorder/Recorder/Senders/Senders.h"

namespace QVLib::Network {

class SocketAborter;

class FtpUploadThread final : public Recorder::IFtpUploader {
  public:
    struct Account {
        std::string server;  // empty: no upload
        int port = 0;        // low 16 bits used
        std::string userName;
        std::string password;        // never logged
        std::string baseFolder;      // below which everything goes; empty: "/"
        std::string recorderFolder;  // "rec__" and the letters and digits of the recorder's name
    };

    struct FileRecord {
        int32_t id = 0;
        std::string path;
        Time start;
        Time end;
        int32_t cameraId = 0;
        uint64_t bytes = 0;
    };

    // Status values of a history entry.
    static constexpr int32_t kUploaded = 0;
    static constexpr int32_t kFailed = -1;
    static constexpr int32_t kUploading = 1;
    static constexpr int32_t kQueued = 2;

    static constexpr const char* kServerErrorPrefix = "FTP Server Error: ";
    static constexpr const char* kQueueFullMessage = "FTP Upload Queue is Full";
    static constexpr const char* kInternalErrorMessage = "Internal Error";
    static constexpr const char* kSourceFileMessage = "Could not open the source file.";

    struct HistoryEntry {
        FileRecord record;
        int32_t status = kUploaded;
        std::string message;
        double durationSeconds = 0;
    };

    static constexpr size_t kMaxQueued = 20;
    static constexpr size_t kMaxHistory = 21;
    // Connecting (control and data) and every reply or write may take this
    // long before the upload fails.
    static constexpr std::chrono::milliseconds kConnectTimeout{15000};
    static constexpr std::chrono::milliseconds kStepTimeout{30000};
    // The local file is sent in pieces of this size.
    static constexpr size_t kChunkBytes = 1 << 20;

    struct Options {
        std::chrono::milliseconds connectTimeout = kConnectTimeout;
        std::chrono::milliseconds stepTimeout = kStepTimeout;
    };

    // Starts the thread.
    FtpUploadThread();
    explicit FtpUploadThread(Options options);
    // Ends the upload in progress at once (it fails), drops the queued
    // ones, joins.
    ~FtpUploadThread() override;

    FtpUploadThread(const FtpUploadThread&) = delete;
    FtpUploadThread& operator=(const FtpUploadThread&) = delete;

    // The next upload uses it; queued records stay queued.
    void setAccount(const Account& account);
    Account getAccount() const;

    // 0: queued (or, without a server address, dropped silently). -1: the
    // queue is full; the record used up an id and the history says so.
    // Never waits for the server.
    int addFile(FileRecord record);
    // IFtpUploader.
    void addFile(const Recorder::UploadFile& file) override;

    // Newest first: the queued records (status 2), the upload in progress
    // (status 1), then the finished ones.
    std::vector<HistoryEntry> getHistory() const;
    size_t queuedCount() const;

    // "rec__" followed by the ASCII letters and digits of the name.
    static std::string recorderFolderFor(const std::string& recorderName);
    // The folders below the base folder and the file name of a recording:
    // {recorder folder, "cam__<id>", "day__<UTC date>", "time__HH_MM_SS.mov"};
    // empty when the start time cannot be formatted.
    static std::vector<std::string> remotePath(const Account& account, const FileRecord& record);

  private:
    void run();
    void uploadNext();
    // The outcome of one upload: status, message, bytes sent.
    HistoryEntry upload(const Account& account, FileRecord record);
    void record(HistoryEntry entry);

    Options options_;
    std::unique_ptr<SocketAborter> aborter_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<FileRecord> queue_;
    std::deque<HistoryEntry> history_;
    bool running_ = true;
    Account account_;
    int32_t nextId_ = 1;
    FileRecord current_;  // path empty while nothing is being uploaded
    std::thread thread_;
};

}  // namespace QVLib::Network

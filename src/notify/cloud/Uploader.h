// The recorder's queue of files for cloud storage: finished recordings
// (re-encoded to ".mp4" by the recorder) and the pictures of motion events
// that fall inside an uploaded recording. Each file goes up as one simple
// media upload of the storage JSON API, authorised by an OAuth bearer access
// token, through the core URL loaders over verified HTTPS. An upload that
// fails (no connection, no response, an answer other than 2xx) is tried
// again up to 4 times, after 1, 2, 3 and 4 minutes; finished,
// failed, running and queued uploads are listed for the history endpoint.
//
// Without credentials (the access token empty) nothing is queued or sent;
// the uploader still keeps the latest motion-end events of each camera. The
// access token is a secret: it goes only into the Authorization header,
// never into a log line or a listing.
//
// Threads: the service thread only (callers, event listener, loader
// callbacks and the retry timer); no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Event/EventManager.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Time.h"
#include "recorder/Recorder/Senders/Senders.h"

namespace QVLib::Network::Cloud::Storage {

// Asked for a new access token after the service refused one (nothing
// implements it in this system).
class IUploaderDelegate {
  public:
    virtual ~IUploaderDelegate() = default;
    virtual void uploaderNeedsToken() = 0;
};

}  // namespace QVLib::Network::Cloud::Storage

namespace QVLib::Network::Cloud::Storage::Google {

// The storage JSON API's host and the storage download host.
inline constexpr const char* kApiBase = "https://storage.googleapis.com";
inline constexpr const char* kDownloadBase = "https://storage.googleapis.com";

// POST <apiBase>/upload/storage/v1/b/<bucket>/o?uploadType=media&name=<name>
// with the bearer token and the content type of the name's suffix. The
// bucket and the name are percent-encoded.
HttpServer::Request createUploadRequest(const std::string& apiBase, const std::string& bucket,
                                        const std::string& objectName, const std::string& token,
                                        std::vector<uint8_t> bytes);
// GET <apiBase>/storage/v1/b/<bucket>/o?[pageToken=<t>&]fields=nextPageToken,items(name)&prefix=<p>
HttpServer::Request createListRequest(const std::string& apiBase, const std::string& bucket,
                                      const std::string& prefix, const std::string& pageToken,
                                      const std::string& token);
// GET <downloadBase>/<bucket>/<name>
HttpServer::Request createDownloadRequest(const std::string& downloadBase, const std::string& bucket,
                                          const std::string& objectName, const std::string& token);

class Uploader final : public Client::IUrlLoaderDelegate,
                       public IEventDelegate,
                       public Recorder::ICloudUploader,
                       public std::enable_shared_from_this<Uploader> {
  public:
    struct UploadRecord {
        std::string path;
        Time start;
        Time end;
        int32_t cameraId = 0;
        int32_t retryCount = 0;
        int32_t id = 0;  // from 1, given on acceptance
        uint64_t bytes = 0;
        Time uploadStart;
    };

    static constexpr int32_t kUploaded = 0;
    static constexpr int32_t kFailed = -1;
    static constexpr int32_t kUploading = 1;
    static constexpr int32_t kQueued = 2;
    static constexpr const char* kQueueFullMessage = "Upload Queue is Full";
    static constexpr const char* kFailedMessage = "Cloud Upload failed";

    struct HistoryEntry {
        UploadRecord record;
        int32_t status = kUploaded;
        std::string message;
        double durationSeconds = 0;
    };

    static constexpr size_t kMaxQueued = 101;
    static constexpr size_t kMaxHistory = 41;
    static constexpr size_t kMaxStoredEvents = 20;
    // A record is tried 1 + kMaxRetries times.
    static constexpr int32_t kMaxRetries = 4;
    // The pause after the n-th failure is n of these.
    static constexpr std::chrono::milliseconds kRetryUnit{60000};

    struct Options {
        std::string apiBase = kApiBase;
        std::chrono::milliseconds retryUnit = kRetryUnit;
        std::shared_ptr<IClock> clock;  // required
    };

    // loaders must not be null; everything runs on its I/O context.
    Uploader(std::shared_ptr<Client::AsioUrlLoaderFactory> loaders, Options options);
    ~Uploader() override;
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // The folder is joined to the object names as it is: it carries its own
    // trailing "/". An empty token turns uploading off.
    void setCredentials(const std::string& bucket, const std::string& folder, const std::string& token);
    void setDelegate(std::weak_ptr<IUploaderDelegate> delegate) { delegate_ = std::move(delegate); }

    // 0: queued (or, without a token, dropped). -1: the queue is full; the
    // history says so.
    int enqueueUpload(UploadRecord record);
    // ICloudUploader.
    void enqueueUpload(const Recorder::UploadFile& file) override;
    // IEventDelegate: keeps motion-end events with a picture.
    void onEvent(const EventRecord& record) override;

    // Newest first: the queued records (status 2), the upload in progress
    // (status 1), then the finished ones.
    std::vector<HistoryEntry> getHistory() const;
    size_t queuedCount() const { return queue_.size(); }
    size_t pendingPictureCount() const { return pendingPictures_.size(); }
    size_t storedEventCount(int32_t cameraId) const;

    // <folder><camera>/<start as 17 digits>_<milliseconds to the end><suffix>.
    static std::string objectName(const std::string& folder, int32_t cameraId, Time start, Time end,
                                  const std::string& suffix);

    // IUrlLoaderDelegate.
    void urlLoaderComplete(Client::IUrlLoaderPtr loader) override;
    void urlLoaderFailed(Client::IUrlLoaderPtr loader, const boost::system::error_code& error) override;

  private:
    void startNextUpload();
    void uploadFile();
    void uploadBytes(std::vector<uint8_t> bytes, const std::string& suffix, int32_t cameraId, Time start,
                     Time end);
    void moveEventsToPictures(const UploadRecord& record);
    void fail();
    void addHistory(HistoryEntry entry);

    std::shared_ptr<Client::AsioUrlLoaderFactory> loaders_;
    Options options_;
    std::deque<UploadRecord> queue_;
    std::string bucket_;
    std::string folder_;
    std::string token_;
    int32_t nextId_ = 1;
    UploadRecord current_;  // path empty while a picture or nothing is uploaded
    std::string tokenInUse_;
    std::string rejectedToken_;
    Client::IUrlLoaderPtr loader_;
    std::weak_ptr<IUploaderDelegate> delegate_;
    // An Asio timer, kept out of this header.
    struct RetryTimer;
    std::shared_ptr<RetryTimer> retryTimer_;
    std::map<int32_t, std::deque<EventRecord>> storedEvents_;
    std::deque<EventRecord> pendingPictures_;
    std::deque<HistoryEntry> history_;
};

}  // namespace QVLib::Network::Cloud::Storage::Google

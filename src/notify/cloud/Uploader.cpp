#include "notify/cloud/Uploader.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"

namespace QVLib::Network::Cloud::Storage::Google {

namespace {

// One response expected (request mode 2 of the driver templates).
constexpr int kLoaderId = 0;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every byte but the unreserved ones is encoded: the names land in a path
// segment or a query value.
std::string encoded(const std::string& text) {
    return urlEncode(text, "!#$&'()*+,/:;=?@[]% ");
}

HttpServer::Request bearerRequest(const std::string& method, const std::string& url,
                                  const std::string& token) {
    HttpServer::Request request;
    request.method = method;
    request.url = url;
    request.headers["Authorization"] = "Bearer " + token;
    return request;
}

}  // namespace

HttpServer::Request createUploadRequest(const std::string& apiBase, const std::string& bucket,
                                        const std::string& objectName, const std::string& token,
                                        std::vector<uint8_t> bytes) {
    HttpServer::Request request = bearerRequest("POST",
                                                apiBase + "/upload/storage/v1/b/" + encoded(bucket) +
                                                    "/o?uploadType=media&name=" + encoded(objectName),
                                                token);
    request.headers["Content-Type"] = endsWith(objectName, ".jpg") ? "image/jpeg" : "video/mp4";
    request.bodyBytes = std::move(bytes);
    return request;
}

HttpServer::Request createListRequest(const std::string& apiBase, const std::string& bucket,
                                      const std::string& prefix, const std::string& pageToken,
                                      const std::string& token) {
    std::string url = apiBase + "/storage/v1/b/" + encoded(bucket) + "/o?";
    if (!pageToken.empty()) url += "pageToken=" + encoded(pageToken) + "&";
    url += "fields=nextPageToken,items(name)&prefix=" + encoded(prefix);
    return bearerRequest("GET", url, token);
}

HttpServer::Request createDownloadRequest(const std::string& downloadBase, const std::string& bucket,
                                          const std::string& objectName, const std::string& token) {
    return bearerRequest("GET", downloadBase + "/" + encoded(bucket) + "/" + encoded(objectName), token);
}

struct Uploader::RetryTimer {
    RetryTimer(boost::asio::io_context& io, std::chrono::milliseconds delay) : timer(io, delay) {}
    boost::asio::steady_timer timer;
};

Uploader::Uploader(std::shared_ptr<Client::AsioUrlLoaderFactory> loaders, Options options)
    : loaders_(std::move(loaders)), options_(std::move(options)) {
    options_.clock = QVLib::requireClock(std::move(options_.clock), "Uploader");
}

Uploader::~Uploader() {
    if (retryTimer_) retryTimer_->timer.cancel();
    if (loader_) loader_->close();
    if (!token_.empty()) Util::unregisterSecret(token_);
}

void Uploader::setCredentials(const std::string& bucket, const std::string& folder,
                              const std::string& token) {
    if (!token_.empty() && token_ != token) Util::unregisterSecret(token_);
    bucket_ = bucket;
    folder_ = folder;
    token_ = token;
    // A log line that carries a request (a URL loader's) masks it.
    if (!token_.empty()) Util::registerSecret(token_);
}

std::string Uploader::objectName(const std::string& folder, int32_t cameraId, Time start, Time end,
                                 const std::string& suffix) {
    const uint64_t spanTicks = end.getTicks() > start.getTicks() ? end.getTicks() - start.getTicks() : 0;
    return folder + std::to_string(cameraId) + "/" + start.toDigitsString() + "_" +
           std::to_string(spanTicks / (Time::kTicksPerSecond / 1000)) + suffix;
}

int Uploader::enqueueUpload(UploadRecord record) {
    if (token_.empty()) return 0;
    record.id = nextId_++;
    record.retryCount = 0;
    record.bytes = 0;
    if (queue_.size() >= kMaxQueued) {
        addHistory({record, kFailed, kQueueFullMessage, 0});
        return -1;
    }
    queue_.push_back(record);
    moveEventsToPictures(record);
    if (!loader_) startNextUpload();
    return 0;
}

void Uploader::enqueueUpload(const Recorder::UploadFile& file) {
    UploadRecord record;
    record.path = file.path;
    record.start = file.start;
    record.end = file.end;
    record.cameraId = file.cameraId;
    enqueueUpload(record);
}

void Uploader::onEvent(const EventRecord& record) {
    if (record.type != kEventMotionRestored || record.startTime == 0 || record.endTime == 0 || !record.image)
        return;
    auto& events = storedEvents_[record.device];
    events.push_back(record);
    if (events.size() > kMaxStoredEvents) events.pop_front();
    if (!loader_) startNextUpload();
}

size_t Uploader::storedEventCount(int32_t cameraId) const {
    const auto it = storedEvents_.find(cameraId);
    return it == storedEvents_.end() ? 0 : it->second.size();
}

void Uploader::moveEventsToPictures(const UploadRecord& record) {
    auto found = storedEvents_.find(record.cameraId);
    if (found == storedEvents_.end()) return;
    auto& events = found->second;
    const uint64_t start = record.start.getTicks();
    const uint64_t end = record.end.getTicks();
    while (!events.empty()) {
        EventRecord& event = events.front();
        if (event.startTime < start) {
            events.pop_front();
            continue;
        }
        if (event.endTime > end) break;
        pendingPictures_.push_back(std::move(event));
        events.pop_front();
    }
}

void Uploader::startNextUpload() {
    // Recordings go before pictures. A record that cannot be sent (an
    // unreadable file, a picture put back after a failure) is skipped and
    // the next one tried at once, so nothing waits behind it.
    while (!loader_ && !token_.empty()) {
        if (!queue_.empty()) {
            current_ = queue_.front();
            queue_.pop_front();
            uploadFile();
            continue;
        }
        current_.path.clear();
        if (pendingPictures_.empty()) return;
        EventRecord event = std::move(pendingPictures_.front());
        pendingPictures_.pop_front();
        if (!event.image) continue;
        const uint8_t* data = event.image->getData();
        std::vector<uint8_t> bytes(data, data + event.image->getSize());
        current_ = UploadRecord{};
        current_.cameraId = event.device;
        current_.start = Time(event.startTime);
        current_.end = Time(event.endTime);
        current_.id = nextId_++;
        uploadBytes(std::move(bytes), "_" + std::to_string(event.id) + ".jpg", event.device, current_.start,
                    current_.end);
    }
}

void Uploader::uploadFile() {
    if (loader_) {
        logError(__FILE__, __LINE__, "loader must be reset", current_.path);
        return;
    }
    const std::string& path = current_.path;
    if (!(endsWith(path, ".mp4") || endsWith(path, ".jpg") || endsWith(path, ".mov"))) {
        // Skipped without a history entry; the next stored event, queued
        // recording or retry timer goes on.
        logError(__FILE__, __LINE__, "cloud upload: not a movie or picture", path);
        return;
    }
    std::vector<uint8_t> bytes;
    const int result = File::readFile(path, bytes);
    if (result != 0) {
        logError(__FILE__, __LINE__, "cloud upload: cannot read " + path, result);
        return;
    }
    uploadBytes(std::move(bytes), path.substr(path.size() - 4), current_.cameraId, current_.start,
                current_.end);
}

void Uploader::uploadBytes(std::vector<uint8_t> bytes, const std::string& suffix, int32_t cameraId,
                           Time start, Time end) {
    current_.bytes = bytes.size();
    current_.uploadStart = options_.clock->now();
    tokenInUse_ = token_;
    const std::string name = objectName(folder_, cameraId, start, end, suffix);
    HttpServer::Request request =
        createUploadRequest(options_.apiBase, bucket_, name, token_, std::move(bytes));
    loader_ = loaders_->createLoader(shared_from_this(), request, kLoaderId, nullptr);
}

void Uploader::urlLoaderComplete(Client::IUrlLoaderPtr loader) {
    if (loader != loader_) return;
    const int status = loader->getStatus();
    if (status == 0) {
        logError(__FILE__, __LINE__, "cloud upload: no response head", current_.path);
        fail();
        return;
    }
    if (status == 401 || status == 403 || status == 405) {
        logError(__FILE__, __LINE__, "cloud upload: refused", status);
        rejectedToken_ = tokenInUse_;
        if (const auto delegate = delegate_.lock()) delegate->uploaderNeedsToken();
        fail();
        return;
    }
    if (status < 200 || status > 299) {
        // Only a 2xx answer stores the object (RFC 9110 section 15.3).
        logError(__FILE__, __LINE__, "cloud upload: not stored", status);
        fail();
        return;
    }
    loader_.reset();
    const uint64_t now = options_.clock->now().getTicks();
    const uint64_t begun = current_.uploadStart.getTicks();
    const double seconds = now > begun ? static_cast<double>(now - begun) / Time::kTicksPerSecond : 0.0;
    addHistory({current_, kUploaded, {}, seconds});
    startNextUpload();
}

void Uploader::urlLoaderFailed(Client::IUrlLoaderPtr loader, const boost::system::error_code& error) {
    if (loader != loader_) return;
    logError(__FILE__, __LINE__, "failed", error.message());
    fail();
}

void Uploader::fail() {
    loader_.reset();
    if (retryTimer_) {
        // An upload started during a pause failed: the record waits for the
        // pending timer instead of being lost, and the attempt is not counted.
        if (!current_.path.empty()) queue_.push_front(current_);
        return;
    }
    const int32_t before = current_.retryCount;
    current_.retryCount = before + 1;
    if (before < kMaxRetries) {
        logError(__FILE__, __LINE__, "cloud upload: retry " + std::to_string(current_.retryCount),
                 current_.path);
        queue_.push_front(current_);
    } else {
        logError(__FILE__, __LINE__, kFailedMessage, current_.path);
        addHistory({current_, kFailed, kFailedMessage, 0});
    }
    retryTimer_ =
        std::make_shared<RetryTimer>(*loaders_->getService(), options_.retryUnit * current_.retryCount);
    std::weak_ptr<Uploader> self = weak_from_this();
    retryTimer_->timer.async_wait([self, timer = retryTimer_](const boost::system::error_code& error) {
        const auto uploader = self.lock();
        if (error || !uploader || uploader->retryTimer_ != timer) return;
        uploader->retryTimer_.reset();
        uploader->startNextUpload();
    });
}

void Uploader::addHistory(HistoryEntry entry) {
    if (history_.size() >= kMaxHistory) history_.pop_front();
    history_.push_back(std::move(entry));
}

std::vector<Uploader::HistoryEntry> Uploader::getHistory() const {
    std::vector<HistoryEntry> out;
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) out.push_back({*it, kQueued, {}, 0});
    if (!current_.path.empty() && loader_) out.push_back({current_, kUploading, {}, 0});
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) out.push_back(*it);
    return out;
}

}  // namespace QVLib::Network::Cloud::Storage::Google

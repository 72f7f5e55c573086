// The loader of nearly every viewer request: requests to recorders and
// cameras, and their live and recorded video streams. It runs the request as
// a core input stream on the recorder service's I/O thread through the
// core's stream adapter; the adapter's news reach this loader on the main
// thread only as posted calls, dropped once the loader is gone.
//
// Without a sample delegate the loader makes a one-shot request: the
// delegate hears urlLoaderComplete once, and totalData holds the whole body
// or the first media sample taken out of it. With a sample delegate every
// part of a multipart response goes to urlLoaderGotSample.
//
// Threads: every operation on the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/loaders/UrlLoader.h"

namespace QVLib::Network::InputStreams {
class InputStreamFactory;
}
namespace QVLib::Network::Client {
class QVMStreamAdapter;
}

namespace Bridge {

class QVObjCAsioLoaderStream final : public QVIObjCUrlLoader,
                                     public std::enable_shared_from_this<QVObjCAsioLoaderStream> {
  public:
    using StreamsPtr = std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory>;

    // A new loader running its requests on `streams` (none: nothing made).
    // The credentials are copied; both delegates are owned.
    static std::shared_ptr<QVObjCAsioLoaderStream> createWithCreds(StreamsPtr streams,
                                                                   const Credentials* creds,
                                                                   UrlLoaderCallbackPtr delegate,
                                                                   UrlLoaderStreamCallbackPtr streamDelegate,
                                                                   int key);

    QVObjCAsioLoaderStream(StreamsPtr streams, const Credentials* creds, UrlLoaderCallbackPtr delegate,
                           UrlLoaderStreamCallbackPtr streamDelegate, int key);
    ~QVObjCAsioLoaderStream() override;
    QVObjCAsioLoaderStream(const QVObjCAsioLoaderStream&) = delete;
    QVObjCAsioLoaderStream& operator=(const QVObjCAsioLoaderStream&) = delete;

    // -1 without a URL; otherwise replaces any earlier request and returns 0.
    int connect() override;
    // Stops the request; settings and delegates stay.
    void cancel() override;
    void clearDelegate() override;
    // Does nothing: the loader reports whole bodies or samples.
    void removeDataBeginning(std::size_t /*count*/) override {}

    std::string stringRequest() const override { return stringRequest_; }
    void setStringRequest(const std::string& url) override { stringRequest_ = url; }
    std::optional<std::string> httpMethod() const override { return httpMethod_; }
    void setHttpMethod(std::optional<std::string> method) override { httpMethod_ = std::move(method); }
    int key() const override { return key_; }
    const std::vector<uint8_t>& totalData() const override { return totalData_; }
    std::shared_ptr<void> userData2() const override { return userData2_; }
    void setUserData2(std::shared_ptr<void> data) override { userData2_ = std::move(data); }
    std::optional<std::string> bodyString() const override { return bodyString_; }
    void setBodyString(std::optional<std::string> body) override { bodyString_ = std::move(body); }
    const std::vector<uint8_t>& bodyData() const override { return bodyData_; }
    void setBodyData(std::vector<uint8_t> body) override { bodyData_ = std::move(body); }
    void* CUserData() const override { return cUserData_; }
    void setCUserData(void* data) override { cUserData_ = data; }
    // A one-shot answer longer than the limit is cut to it.
    int limit() const override { return limit_; }
    void setLimit(int bytes) override { limit_ = bytes; }
    std::optional<HeaderMap> headers() const override { return headers_; }
    // Stored only: the core request carries no header fields.
    void setHeaders(std::optional<HeaderMap> headers) override { headers_ = std::move(headers); }
    bool isAuthenticationChallengeCancelled() const override { return false; }
    int responseStatusCode() const override { return responseStatusCode_; }
    const HeaderMap& allResponseHeaderFields() const override { return responseHeaders_; }
    void setAllResponseHeaderFields(HeaderMap fields) override { responseHeaders_ = std::move(fields); }
    std::optional<std::string> responseContentType() const override;
    void setHttpResponseStatus(int status) { responseStatusCode_ = status; }

    // The certificate pin of the device the request goes to (its
    // CertificatePin parameter): the request's TLS then accepts that
    // certificate (or learns it, for an empty pin) as the core's loaders do.
    void setCertificatePin(std::optional<std::string> pin) { certificatePin_ = std::move(pin); }

    // The core request template's method number for a method text: 2 for
    // "PUT", 1 for "POST", 3 for "DELETE", 0 (GET) for anything else.
    static int coreMethodOf(const std::optional<std::string>& method);
    static bool isLiveVideoUrl(const std::string& url);

  private:
    class StreamAdapterDelegate;
    struct Response;
    void stopAdapterLocked();
    void onProcessSampleAndRelease(uint64_t generation);
    void onProcessFailedAndRelease(uint64_t generation, int status);
    void onProcessCompleteAndRelease(uint64_t generation, const std::shared_ptr<Response>& response);
    bool isCurrent(uint64_t generation) const;

    const StreamsPtr streams_;
    mutable std::mutex mutex_;  // guards adapter_
    std::shared_ptr<QVLib::Network::Client::QVMStreamAdapter> adapter_;
    std::unique_ptr<StreamAdapterDelegate> adapterDelegate_;
    uint64_t generation_ = 0;
    Credentials creds_;
    std::string stringRequest_;
    std::optional<std::string> httpMethod_;
    std::optional<std::string> bodyString_;
    std::vector<uint8_t> bodyData_;
    std::optional<HeaderMap> headers_;
    UrlLoaderCallbackPtr delegate_;
    UrlLoaderStreamCallbackPtr streamDelegate_;
    const int key_;
    int limit_ = 0;
    void* cUserData_ = nullptr;
    std::shared_ptr<void> userData2_;
    std::vector<uint8_t> totalData_;
    HeaderMap responseHeaders_;
    int responseStatusCode_ = 0;
    std::optional<std::string> certificatePin_;
};

}  // namespace Bridge

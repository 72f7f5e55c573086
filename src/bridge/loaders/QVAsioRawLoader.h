// A loader on the core's asynchronous HTTP loader that hands the response
// body to its delegate as it arrives (urlLoaderDidReceiveData), for streams
// of raw bytes such as a camera's audio. The core loader answers an
// authentication challenge with the credentials itself.
//
// The body waits in totalData() until the delegate removes it; the loader
// holds at most kMaxHeldBytes (or the caller's limit, when smaller) and ends
// a response that outgrows it, so a peer that sends without end cannot grow
// memory without bound.
//
// Threads: every operation on the main thread; the core loader runs on the
// recorder service's I/O thread and its news cross as posted calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/loaders/UrlLoader.h"

namespace QVLib::Network::InputStreams {
class InputStreamFactory;
}

namespace Bridge {

class QVAsioRawLoader final : public QVIObjCUrlLoader, public std::enable_shared_from_this<QVAsioRawLoader> {
  public:
    static constexpr std::size_t kMaxHeldBytes = 4u * 1024u * 1024u;
    using StreamsPtr = std::shared_ptr<QVLib::Network::InputStreams::InputStreamFactory>;

    static std::shared_ptr<QVAsioRawLoader> create(StreamsPtr streams, const Credentials& creds,
                                                   UrlLoaderCallbackPtr delegate, int key);
    QVAsioRawLoader(StreamsPtr streams, const Credentials& creds, UrlLoaderCallbackPtr delegate, int key);
    ~QVAsioRawLoader() override;
    QVAsioRawLoader(const QVAsioRawLoader&) = delete;
    QVAsioRawLoader& operator=(const QVAsioRawLoader&) = delete;

    // -1 without a URL; otherwise replaces any earlier request; 0.
    int connect() override;
    void cancel() override;
    void clearDelegate() override { delegate_.reset(); }
    // More than held throws std::logic_error("mut data boundary").
    void removeDataBeginning(std::size_t count) override;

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
    int limit() const override { return limit_; }
    void setLimit(int bytes) override { limit_ = bytes; }
    std::optional<HeaderMap> headers() const override { return headers_; }
    void setHeaders(std::optional<HeaderMap> headers) override { headers_ = std::move(headers); }
    bool isAuthenticationChallengeCancelled() const override { return false; }
    int responseStatusCode() const override { return responseStatusCode_; }
    const HeaderMap& allResponseHeaderFields() const override { return responseHeaders_; }
    void setAllResponseHeaderFields(HeaderMap fields) override { responseHeaders_ = std::move(fields); }
    std::optional<std::string> responseContentType() const override;
    void setCertificatePin(std::optional<std::string> pin) { certificatePin_ = std::move(pin); }

  private:
    class Session;
    struct News;
    void onNews(uint64_t generation);
    void stopSession();

    const StreamsPtr streams_;
    Credentials creds_;
    UrlLoaderCallbackPtr delegate_;
    const int key_;
    std::shared_ptr<Session> session_;
    uint64_t generation_ = 0;
    std::string stringRequest_;
    std::optional<std::string> httpMethod_;
    std::optional<std::string> bodyString_;
    std::vector<uint8_t> bodyData_;
    std::optional<HeaderMap> headers_;
    int limit_ = 0;
    void* cUserData_ = nullptr;
    std::shared_ptr<void> userData2_;
    std::vector<uint8_t> totalData_;
    HeaderMap responseHeaders_;
    int responseStatusCode_ = 0;
    bool headSeen_ = false;
    std::optional<std::string> certificatePin_;
};

}  // namespace Bridge

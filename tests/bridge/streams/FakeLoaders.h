// Loaders that do nothing by themselves: the test plays the network by
// calling their delegates. The factory records every loader it makes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/VideoSample.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/loaders/UrlLoader.h"

namespace Bridge::Testing {

class FakeLoader final : public QVIObjCUrlLoader {
  public:
    FakeLoader(UrlLoaderCallbackPtr delegate, UrlLoaderStreamCallbackPtr streamDelegate, int key,
               std::string kind)
        : kind(std::move(kind)),
          delegate_(std::move(delegate)),
          streamDelegate_(std::move(streamDelegate)),
          key_(key) {}

    int connect() override {
        ++connects;
        return 0;
    }
    void cancel() override { ++cancels; }
    void clearDelegate() override {
        delegate_.reset();
        streamDelegate_.reset();
    }
    void removeDataBeginning(std::size_t count) override {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    std::string stringRequest() const override { return url_; }
    void setStringRequest(const std::string& url) override { url_ = url; }
    std::optional<std::string> httpMethod() const override { return method_; }
    void setHttpMethod(std::optional<std::string> method) override { method_ = std::move(method); }
    int key() const override { return key_; }
    const std::vector<uint8_t>& totalData() const override { return data_; }
    std::shared_ptr<void> userData2() const override { return userData2_; }
    void setUserData2(std::shared_ptr<void> data) override { userData2_ = std::move(data); }
    std::optional<std::string> bodyString() const override { return body_; }
    void setBodyString(std::optional<std::string> body) override { body_ = std::move(body); }
    const std::vector<uint8_t>& bodyData() const override { return bodyData_; }
    void setBodyData(std::vector<uint8_t> body) override { bodyData_ = std::move(body); }
    void* CUserData() const override { return cUserData_; }
    void setCUserData(void* data) override { cUserData_ = data; }
    int limit() const override { return limit_; }
    void setLimit(int bytes) override { limit_ = bytes; }
    std::optional<HeaderMap> headers() const override { return headers_; }
    void setHeaders(std::optional<HeaderMap> headers) override { headers_ = std::move(headers); }
    bool isAuthenticationChallengeCancelled() const override { return challengeCancelled; }
    int responseStatusCode() const override { return status; }
    const HeaderMap& allResponseHeaderFields() const override { return fields_; }
    void setAllResponseHeaderFields(HeaderMap fields) override { fields_ = std::move(fields); }
    std::optional<std::string> responseContentType() const override {
        return findHeaderField(fields_, "Content-Type");
    }

    // The network's side.
    bool hasDelegate() const { return delegate_ != nullptr; }
    void complete() {
        if (auto d = delegate_) d->urlLoaderComplete(*this);
    }
    void completeWith(std::vector<uint8_t> data) {
        data_ = std::move(data);
        complete();
    }
    void fail() { failWith(LoaderError{LoaderError::kPosixDomain, 1, ""}); }
    void failWith(const LoaderError& error) {
        if (auto d = delegate_) d->urlLoaderDidFailWithError(*this, error);
    }
    void receive(const std::vector<uint8_t>& bytes) {
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        if (auto d = delegate_) d->urlLoaderDidReceiveData(*this);
    }
    void sample(QVLib::VideoSample* sample) {
        if (auto d = streamDelegate_) d->urlLoaderGotSample(*this, sample);
    }

    int connects = 0;
    int cancels = 0;
    int status = 200;                 // the reply's status
    bool challengeCancelled = false;  // the credentials were refused
    const std::string kind;           // "stream", "one" or "raw"

  private:
    UrlLoaderCallbackPtr delegate_;
    UrlLoaderStreamCallbackPtr streamDelegate_;
    int key_;
    std::string url_;
    std::optional<std::string> method_;
    std::optional<std::string> body_;
    std::vector<uint8_t> bodyData_;
    std::optional<HeaderMap> headers_;
    HeaderMap fields_;
    std::vector<uint8_t> data_;
    void* cUserData_ = nullptr;
    std::shared_ptr<void> userData2_;
    int limit_ = 0;
};

class FakeLoaderFactory final : public QVUrlLoaderFactory {
  public:
    FakeLoaderFactory() : QVUrlLoaderFactory(LoaderContext()) {}

    UrlLoaderPtr loaderWithCredentials(const Credentials& creds, const QVLib::Request& request,
                                       UrlLoaderCallbackPtr delegate, int key,
                                       const QVLib::Container* cont) const override {
        auto loader = make(std::move(delegate), nullptr, key, "one", creds);
        loader->setStringRequest(QVLib::Container::expandTemplate(cont, request.url));
        loader->setHttpMethod(QVLib::Request::methodName(request));
        return loader;
    }
    UrlLoaderPtr loaderStreamWithCredentials(const Credentials& creds, UrlLoaderCallbackPtr delegate,
                                             UrlLoaderStreamCallbackPtr streamDelegate, int key,
                                             const QVLib::Container*) const override {
        return make(std::move(delegate), std::move(streamDelegate), key, "stream", creds);
    }
    UrlLoaderPtr rawLoaderWithCredentials(const Credentials& creds, const QVLib::Request& request,
                                          UrlLoaderCallbackPtr delegate, int key) const override {
        auto loader = make(std::move(delegate), nullptr, key, "raw", creds);
        loader->setStringRequest(request.url);
        return loader;
    }

    std::shared_ptr<FakeLoader> last() const { return made.empty() ? nullptr : made.back(); }

    mutable std::vector<std::shared_ptr<FakeLoader>> made;
    mutable std::vector<Credentials> credentials;

  private:
    std::shared_ptr<FakeLoader> make(UrlLoaderCallbackPtr delegate, UrlLoaderStreamCallbackPtr streamDelegate,
                                     int key, const char* kind, const Credentials& creds) const {
        auto loader = std::make_shared<FakeLoader>(std::move(delegate), std::move(streamDelegate), key, kind);
        made.push_back(loader);
        credentials.push_back(creds);
        return loader;
    }
};

// The bytes of a small real JPEG picture.
inline std::vector<uint8_t> jpegBytes() {
    QVLib::AutoVideoSample picture = QVLib::VideoSample::createBuiltinJpeg80x60();
    return std::vector<uint8_t>(picture->getData(), picture->getData() + picture->getSize());
}

}  // namespace Bridge::Testing

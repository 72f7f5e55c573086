// The settings and results every loader keeps alike: the plain accessors of
// the loader interface over protected fields, for the loader classes to
// share. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/loaders/UrlLoader.h"

namespace QVLib {
struct Request;
}

namespace Bridge {

class LoaderFields : public QVIObjCUrlLoader {
  public:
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
    std::optional<std::string> responseContentType() const override {
        return findHeaderField(responseHeaders_, "Content-Type");
    }
    void setHttpResponseStatus(int status) { responseStatusCode_ = status; }

    // The core request template's method number for a method text: 2 for
    // "PUT", 1 for "POST", 3 for "DELETE", 0 (GET) for anything else.
    static int coreMethodOf(const std::optional<std::string>& method);

  protected:
    LoaderFields(int key, int initialStatus) : key_(key), responseStatusCode_(initialStatus) {}
    // A core request of `mode` for the URL, body and method as they stand:
    // the body text when set, else the body bytes. The URL is filled
    // already, and the core fills nothing again.
    void fillCoreRequest(QVLib::Request& request, int mode) const;

    const int key_;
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
    int responseStatusCode_;
};

}  // namespace Bridge

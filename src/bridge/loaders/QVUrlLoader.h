// The loader that runs a request on Qt's network access (the platform's URL
// connection service). The loader factory gives it only the few configured
// HTTPS origins (the maker's web site, the cloud storage service); every
// request to a recorder or camera goes through QVObjCAsioLoaderStream.
//
// Threads: main thread only; every callback arrives on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/loaders/LoaderFields.h"
#include "bridge/loaders/UrlLoader.h"
#include "QVLib/Util/Clock.h"

namespace Bridge {

class QVUrlLoader final : public LoaderFields, public std::enable_shared_from_this<QVUrlLoader> {
  public:
    static constexpr int kDefaultTimeoutInSeconds = 15;
    // A response without a limit of the caller's still ends here: it is
    // reported as a failure instead of growing without bound.
    static constexpr std::size_t kMaxResponseBytes = 64u * 1024u * 1024u;

    // A new loader for `delegate` with the caller's `key`; the credentials
    // are copied when given. `clock` (required, the owner's) dates the
    // "{10102}" of a body text.
    static std::shared_ptr<QVUrlLoader> loaderWithCreds(UrlLoaderCallbackPtr delegate, int key,
                                                        const Credentials* creds,
                                                        std::shared_ptr<QVLib::IClock> clock);

    QVUrlLoader(UrlLoaderCallbackPtr delegate, int key, std::shared_ptr<QVLib::IClock> clock);
    ~QVUrlLoader() override;
    QVUrlLoader(const QVUrlLoader&) = delete;
    QVUrlLoader& operator=(const QVUrlLoader&) = delete;

    // Reentry (connect while working) throws std::logic_error("reentry to UrlLoader").
    int connect() override;
    void cancel() override;
    void clearDelegate() override;
    // More than held throws std::logic_error("mut data boundary").
    void removeDataBeginning(std::size_t count) override;

    // Stores the text with percent escapes added for every byte that is not
    // legal in a URL; drops the built request.
    void setStringRequest(const std::string& url) override;
    void setBodyString(std::optional<std::string> body) override;
    bool isAuthenticationChallengeCancelled() const override { return authenticationCancelled_; }

    std::size_t totalLength() const { return totalData_.size(); }
    int64_t expectedContentLength() const { return expectedContentLength_; }
    int timeoutInSeconds() const { return timeoutInSeconds_; }
    void setTimeoutInSeconds(int seconds) { timeoutInSeconds_ = seconds; }
    bool isWorking() const { return isWorking_; }

    // The request as connect sends it: built on first use and kept until
    // the URL or the body text changes.
    struct BuiltRequest {
        std::string url;
        std::string method;
        std::vector<uint8_t> body;
        bool hasBody = false;
        HeaderMap headers;
    };
    const BuiltRequest& builtRequest();

  private:
    struct Connection;
    BuiltRequest buildRequest() const;
    void onHead();
    void onData();
    void onFinished();
    void onAuthenticationRequired(void* authenticator);
    void stopConnection();
    void failWith(const LoaderError& error);

    UrlLoaderCallbackPtr delegate_;
    std::shared_ptr<QVLib::IClock> clock_;
    Credentials credentials_;
    int timeoutInSeconds_ = kDefaultTimeoutInSeconds;
    bool isWorking_ = false;
    bool headSeen_ = false;
    int64_t expectedContentLength_ = 0;
    bool authenticationCancelled_ = false;
    int challenges_ = 0;
    std::optional<BuiltRequest> built_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace Bridge

// The viewer's one loader interface and its delegate interfaces.
//
// Every HTTP request of the viewer runs through a QVIObjCUrlLoader: the
// caller sets the URL, method, body, header fields and credentials, starts it
// with connect() and hears the outcome through its QVUrlLoaderCallback.
// Loaders that deliver media samples report them through a
// QVUrlLoaderStreamCallback.
//
// Threads: everything here is used on the main thread only; callbacks reach
// the delegates on the main thread, in the order head, data, completion or
// failure.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QVLib {
class VideoSample;
}

namespace Bridge {

// A user name and a password; both empty means no credentials.
struct Credentials {
    std::string user;
    std::string passw;
    bool empty() const { return user.empty() && passw.empty(); }
};

// Why a request failed.
struct LoaderError {
    // The domain of `code`: kPosixDomain for the loader stream's failures,
    // kUrlDomain for the platform loader's.
    std::string domain;
    int code = 0;
    std::string description;

    static constexpr const char* kPosixDomain = "posix";
    static constexpr const char* kUrlDomain = "url";
    // URL error codes of the platform loader.
    static constexpr int kTimedOut = -1001;
    static constexpr int kSecureConnectionFailed = -1200;
    static constexpr int kUnknown = -1;
    // The loader stream's only failure code.
    static constexpr int kPosixFailure = 1;
};

using HeaderMap = std::map<std::string, std::string>;

class QVIObjCUrlLoader;

// The delegate of every loader.
class QVUrlLoaderCallback {
  public:
    virtual ~QVUrlLoaderCallback() = default;
    // The response was received completely (or cut at the size limit).
    virtual void urlLoaderComplete(QVIObjCUrlLoader& loader) = 0;
    virtual void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& error) = 0;
    // Optional: the response head arrived.
    virtual void urlLoaderDidReceiveResponse(QVIObjCUrlLoader& /*loader*/) {}
    // Optional: more body bytes were appended to totalData().
    virtual void urlLoaderDidReceiveData(QVIObjCUrlLoader& /*loader*/) {}
};

// The sample delegate of loaders that deliver media samples.
class QVUrlLoaderStreamCallback {
  public:
    virtual ~QVUrlLoaderStreamCallback() = default;
    // The sample is valid for the call; a receiver that keeps it takes its
    // own reference.
    virtual void urlLoaderGotSample(QVIObjCUrlLoader& loader, QVLib::VideoSample* sample) = 0;
    virtual void urlLoaderGotError(QVIObjCUrlLoader& loader, int errorCode, const char* errorMessage) = 0;
};

using UrlLoaderCallbackPtr = std::shared_ptr<QVUrlLoaderCallback>;
using UrlLoaderStreamCallbackPtr = std::shared_ptr<QVUrlLoaderStreamCallback>;

// The loader interface. A loader owns its delegate (a shared reference)
// until clearDelegate(), so an object that starts a request may drop its
// own reference to the delegate at once.
class QVIObjCUrlLoader {
  public:
    virtual ~QVIObjCUrlLoader() = default;

    // Starts the request; 0 when started.
    virtual int connect() = 0;
    // Stops the request; what else it forgets depends on the loader.
    virtual void cancel() = 0;
    // Drops the delegates; no callback follows.
    virtual void clearDelegate() = 0;
    // Removes `count` bytes from the front of the received data.
    virtual void removeDataBeginning(std::size_t count) = 0;
    // Holds (true) or releases the delivery of a streaming response's
    // samples: while held none arrives, and once the loader's buffer is full
    // nothing more is read from the connection, so the server's sending
    // waits. The hold outlasts a new connect(). 0; -1 when the loader cannot
    // hold.
    virtual int setReadingPaused(bool /*paused*/) { return -1; }

    virtual std::string stringRequest() const = 0;
    virtual void setStringRequest(const std::string& url) = 0;
    virtual std::optional<std::string> httpMethod() const = 0;
    virtual void setHttpMethod(std::optional<std::string> method) = 0;
    virtual int key() const = 0;
    // The data received so far (the whole body after completion).
    virtual const std::vector<uint8_t>& totalData() const = 0;
    virtual std::shared_ptr<void> userData2() const = 0;
    virtual void setUserData2(std::shared_ptr<void> data) = 0;
    virtual std::optional<std::string> bodyString() const = 0;
    virtual void setBodyString(std::optional<std::string> body) = 0;
    virtual const std::vector<uint8_t>& bodyData() const = 0;
    virtual void setBodyData(std::vector<uint8_t> body) = 0;
    virtual void* CUserData() const = 0;
    virtual void setCUserData(void* data) = 0;
    // Largest accepted response in bytes; 0 = no limit of the caller's.
    virtual int limit() const = 0;
    virtual void setLimit(int bytes) = 0;
    virtual std::optional<HeaderMap> headers() const = 0;
    virtual void setHeaders(std::optional<HeaderMap> headers) = 0;
    virtual bool isAuthenticationChallengeCancelled() const = 0;
    virtual int responseStatusCode() const = 0;
    virtual const HeaderMap& allResponseHeaderFields() const = 0;
    virtual void setAllResponseHeaderFields(HeaderMap fields) = 0;
    // "Content-Type" of the last response; none when absent.
    virtual std::optional<std::string> responseContentType() const = 0;
};

using UrlLoaderPtr = std::shared_ptr<QVIObjCUrlLoader>;

// The header field `name` of `fields`, compared without regard to case.
std::optional<std::string> findHeaderField(const HeaderMap& fields, const std::string& name);

}  // namespace Bridge

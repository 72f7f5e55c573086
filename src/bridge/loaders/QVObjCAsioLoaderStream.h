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
#include <utility>
#include <vector>

#include "bridge/loaders/LoaderFields.h"
#include "bridge/loaders/UrlLoader.h"

namespace QVLib::Network::InputStreams {
class InputStreamFactory;
}
namespace QVLib::Network::Client {
class QVMStreamAdapter;
}

namespace Bridge {

class QVObjCAsioLoaderStream final : public LoaderFields,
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
    // With a sample delegate: while held no sample is taken from the core's
    // adapter, whose queue, once full, holds the connection's reading.
    int setReadingPaused(bool paused) override;

    // The limit cuts a one-shot answer to it; the header fields are stored
    // only (the core request carries none).

    // The certificate pin of the device the request goes to (its
    // CertificatePin parameter): the request's TLS then accepts that
    // certificate (or learns it, for an empty pin) as the core's loaders do.
    void setCertificatePin(std::optional<std::string> pin) { certificatePin_ = std::move(pin); }

    // Whom a request goes to: the recorder that this process runs (its
    // port held by this process), or any other server.
    enum class Recipient { Remote, EmbeddedRecorder };
    // Sends the credentials with the first request (HTTP Basic) instead of
    // waiting for a challenge, for a server known to ask for them on every
    // request (our recorders): but only to a server that has proved who it
    // is, an "https" URL whose certificate is pinned or vouched for by the
    // trust store, or to the embedded recorder on a loopback address
    // (sendsCredentialsAt). Elsewhere, plain HTTP included, the server's
    // challenge is awaited.
    void setSendsCredentialsFirst(bool first) { sendsCredentialsFirst_ = first; }
    void setRecipient(Recipient recipient) { recipient_ = recipient; }
    static bool sendsCredentialsAt(const std::string& url, const std::optional<std::string>& certificatePin,
                                   Recipient recipient);
    bool sendsCredentialsFirst() const { return sendsCredentialsFirst_; }
    // The challenge that makes the core's request writer send Basic
    // credentials at once.
    static constexpr const char* kBasicChallenge = "WWW-Authenticate: Basic realm=\"recorder\"";

    static bool isLiveVideoUrl(const std::string& url);

    static constexpr int kTooManyRequests = 429;
    // The words of a failure's description: a reply's HTTP status, or -1
    // for a connection that could not be made or was lost.
    static std::string describeFailure(int status);

  private:
    class StreamAdapterDelegate;
    struct Response;
    void stopAdapterLocked();
    void onProcessSampleAndRelease(uint64_t generation);
    void onProcessFailedAndRelease(uint64_t generation, int status);
    void onProcessCompleteAndRelease(uint64_t generation, const std::shared_ptr<Response>& response);
    bool endsAfterItsSamples(uint64_t generation, int status, const std::shared_ptr<Response>& response);
    bool isCurrent(uint64_t generation) const;

    const StreamsPtr streams_;
    mutable std::mutex mutex_;  // guards adapter_
    std::shared_ptr<QVLib::Network::Client::QVMStreamAdapter> adapter_;
    std::unique_ptr<StreamAdapterDelegate> adapterDelegate_;
    uint64_t generation_ = 0;
    Credentials creds_;
    UrlLoaderCallbackPtr delegate_;
    UrlLoaderStreamCallbackPtr streamDelegate_;
    std::optional<std::string> certificatePin_;
    bool sendsCredentialsFirst_ = false;
    Recipient recipient_ = Recipient::Remote;
    // Samples are not delivered (main thread), nor the stream's end (its
    // whole answer or a loss of the connection), which waits here with its
    // request's generation.
    bool deliveryHeld_ = false;
    struct HeldEnd {
        uint64_t generation = 0;
        int status = 0;                      // a loss: its status
        std::shared_ptr<Response> response;  // the whole answer
    };
    std::optional<HeldEnd> heldEnd_;
};

}  // namespace Bridge

#include "bridge/loaders/QVObjCAsioLoaderStream.h"

#include <strings.h>

#include <cstdio>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Network/InputStreams/Factory/QVMStreamAdapter.h"
#include "platform/core/MainThread.h"

namespace Bridge {

namespace {
constexpr char kLiveVideoPath[] = "/qvnvr/video/live/video/";
}

// What a one-shot response carried, copied on the I/O thread and handed to
// the main thread inside the posted call, so no field of the loader is
// written from two threads.
struct QVObjCAsioLoaderStream::Response {
    int status = 0;
    HeaderMap headers;
    std::vector<uint8_t> body;
};

// The adapter's receiver: called on the I/O thread while the adapter holds
// its lock, it only posts to the main thread. The posted calls find the
// loader through a weak reference and carry the request's generation, so
// news of a replaced request or a gone loader is dropped.
class QVObjCAsioLoaderStream::StreamAdapterDelegate final
    : public QVLib::Network::Client::QVMIStreamAdapterDelegate {
  public:
    StreamAdapterDelegate(std::weak_ptr<QVObjCAsioLoaderStream> loader, uint64_t generation)
        : loader_(std::move(loader)), generation_(generation) {}

    void adapterHasSample() override {
        Platform::postGuarded(loader_, [generation = generation_](QVObjCAsioLoaderStream& loader) {
            loader.onProcessSampleAndRelease(generation);
        });
    }
    void adapterFailed() override { adapterFailedWithStatus(-1); }
    void adapterFailedWithStatus(int status) override {
        Platform::postGuarded(loader_, [generation = generation_, status](QVObjCAsioLoaderStream& loader) {
            loader.onProcessFailedAndRelease(generation, status);
        });
    }
    void adapterResponse(int status, const std::map<std::string, std::string>& headers, const uint8_t* body,
                         std::size_t length) override {
        auto response = std::make_shared<Response>();
        response->status = status;
        response->headers = headers;
        if (body && length) response->body.assign(body, body + length);
        Platform::postGuarded(loader_, [generation = generation_, response](QVObjCAsioLoaderStream& loader) {
            loader.onProcessCompleteAndRelease(generation, response);
        });
    }

  private:
    const std::weak_ptr<QVObjCAsioLoaderStream> loader_;
    const uint64_t generation_;
};

std::shared_ptr<QVObjCAsioLoaderStream> QVObjCAsioLoaderStream::createWithCreds(
    StreamsPtr streams, const Credentials* creds, UrlLoaderCallbackPtr delegate,
    UrlLoaderStreamCallbackPtr streamDelegate, int key) {
    if (!streams) return nullptr;
    return std::make_shared<QVObjCAsioLoaderStream>(std::move(streams), creds, std::move(delegate),
                                                    std::move(streamDelegate), key);
}

QVObjCAsioLoaderStream::QVObjCAsioLoaderStream(StreamsPtr streams, const Credentials* creds,
                                               UrlLoaderCallbackPtr delegate,
                                               UrlLoaderStreamCallbackPtr streamDelegate, int key)
    : LoaderFields(key, 0),
      streams_(std::move(streams)),
      delegate_(std::move(delegate)),
      streamDelegate_(std::move(streamDelegate)) {
    if (creds) creds_ = *creds;
}

QVObjCAsioLoaderStream::~QVObjCAsioLoaderStream() {
    clearDelegate();
    cancel();
}

bool QVObjCAsioLoaderStream::sendsCredentialsAt(const std::string& url,
                                                const std::optional<std::string>& certificatePin,
                                                Recipient recipient) {
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    if (QVLib::parseUrl(url, scheme, host, path, port, 0) != 0) return false;
    if (::strcasecmp(scheme.c_str(), "https") == 0) {
        // The server proves itself first: with the certificate pinned, or
        // with one the trust store vouches for (no pin at all). An empty pin
        // accepts whatever certificate comes first, so it proves nothing yet.
        return !certificatePin || !certificatePin->empty();
    }
    // Over plain HTTP whoever holds the address would get them unasked, on
    // loopback too (any local program may bind a port): only the recorder
    // this process runs, whose port this process holds, is spoken to first.
    if (::strcasecmp(scheme.c_str(), "http") != 0 || recipient != Recipient::EmbeddedRecorder) return false;
    if (::strcasecmp(host.c_str(), "localhost") == 0 || host == "::1" || host == "[::1]") return true;
    // 127.0.0.0/8 (RFC 1122 section 3.2.1.3), written as a dotted quad.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 &&
           c < 256 && d < 256;
}

bool QVObjCAsioLoaderStream::isLiveVideoUrl(const std::string& url) {
    return url.find(kLiveVideoPath) != std::string::npos;
}

void QVObjCAsioLoaderStream::stopAdapterLocked() {
    if (!adapter_) return;
    // After stop() returns the adapter calls its delegate no more, so the
    // delegate can go with it.
    adapter_->stop();
    adapter_.reset();
    adapterDelegate_.reset();
}

int QVObjCAsioLoaderStream::connect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stringRequest_.empty() || !streams_) return -1;
    stopAdapterLocked();

    QVLib::Request request;
    fillCoreRequest(request, QVLib::Request::ModeStream);
    if (sendsCredentialsFirst_ && !creds_.empty() &&
        sendsCredentialsAt(stringRequest_, certificatePin_, recipient_))
        request.challenge.text = kBasicChallenge;
    // Only a read of the live-video path is a stream; a change sent to it
    // (muting one stream's audio) is answered once, like any other request.
    const bool live = isLiveVideoUrl(stringRequest_) && (!httpMethod_ || *httpMethod_ == "GET");

    QVLib::Network::Client::QVMStreamAdapter::StreamCreator creator;
    if (certificatePin_) {
        creator = [streams = streams_,
                   pin = *certificatePin_](QVLib::Network::InputStreams::InitStreamParams& params) {
            params.container->setParam(QVLib::ParamName::CertificatePin, pin);
            return streams->createInputStream(params);
        };
    }
    ++generation_;
    adapterDelegate_ = std::make_unique<StreamAdapterDelegate>(weak_from_this(), generation_);
    adapter_ = std::make_shared<QVLib::Network::Client::QVMStreamAdapter>(
        streams_, adapterDelegate_.get(), request, std::make_pair(creds_.user, creds_.passw), live ? 1 : 0,
        std::move(creator));
    adapter_->connect();
    return 0;
}

int QVObjCAsioLoaderStream::setReadingPaused(bool paused) {
    if (!streamDelegate_) return -1;
    if (paused == deliveryHeld_) return 0;
    deliveryHeld_ = paused;
    if (paused) return 0;
    // What waited in the adapter meanwhile: its news came while held.
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = generation_;
    }
    Platform::postGuarded(weak_from_this(), [generation](QVObjCAsioLoaderStream& loader) {
        loader.onProcessSampleAndRelease(generation);
        // The end came behind those samples, and is told behind them.
        if (loader.deliveryHeld_ || !loader.heldEnd_ || loader.heldEnd_->generation != generation) return;
        const HeldEnd end = std::move(*loader.heldEnd_);
        loader.heldEnd_.reset();
        if (end.response) {
            loader.onProcessCompleteAndRelease(generation, end.response);
        } else {
            loader.onProcessFailedAndRelease(generation, end.status);
        }
    });
    return 0;
}

void QVObjCAsioLoaderStream::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAdapterLocked();
}

void QVObjCAsioLoaderStream::clearDelegate() {
    delegate_.reset();
    streamDelegate_.reset();
}

bool QVObjCAsioLoaderStream::isCurrent(uint64_t generation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adapter_ && generation == generation_;
}

void QVObjCAsioLoaderStream::onProcessSampleAndRelease(uint64_t generation) {
    // A delegate may drop the last reference to this loader.
    auto self = shared_from_this();
    for (;;) {
        // Held: the samples wait in the adapter, whose full queue holds the
        // reading of the connection.
        if (deliveryHeld_ && streamDelegate_) return;
        QVLib::AutoVideoSample sample;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!adapter_ || generation != generation_) return;
            sample = adapter_->popSample();
        }
        if (!sample) return;
        if (auto streamDelegate = streamDelegate_) {
            streamDelegate->urlLoaderGotSample(*this, sample.get());
            continue;
        }
        // The answer of a one-shot request: report once, then nobody hears
        // the whole-response report that follows.
        totalData_.assign(sample->getData(), sample->getData() + sample->getSize());
        if (limit_ > 0 && totalData_.size() > static_cast<std::size_t>(limit_)) totalData_.resize(limit_);
        auto delegate = std::move(delegate_);
        clearDelegate();
        if (delegate) delegate->urlLoaderComplete(*this);
        return;
    }
}

void QVObjCAsioLoaderStream::onProcessFailedAndRelease(uint64_t generation, int status) {
    auto self = shared_from_this();
    if (!isCurrent(generation)) return;
    if (!endsAfterItsSamples(generation, status, nullptr)) return;
    if (status >= 0) responseStatusCode_ = status;
    if (auto delegate = delegate_) {
        delegate->urlLoaderDidFailWithError(
            *this,
            LoaderError{LoaderError::kPosixDomain, LoaderError::kPosixFailure, describeFailure(status)});
    }
}

bool QVObjCAsioLoaderStream::endsAfterItsSamples(uint64_t generation, int status,
                                                 const std::shared_ptr<Response>& response) {
    if (!streamDelegate_) return true;
    // The adapter queued every sample of the stream before its end, but the
    // posts that deliver them may not have run yet (a release of the
    // delivery posts its own), or delivery is held: those samples go
    // first, and a held end waits for the release.
    onProcessSampleAndRelease(generation);
    if (!isCurrent(generation)) return false;
    if (!deliveryHeld_ || !streamDelegate_) return true;
    heldEnd_ = HeldEnd{generation, status, response};
    return false;
}

std::string QVObjCAsioLoaderStream::describeFailure(int status) {
    switch (status) {
        case -1:
            return "no answer: the connection could not be made, or was lost before the whole reply";
        case 401:
            return "the user name or password was refused";
        case 403:
            return "access was refused";
        case 404:
            return "the server does not know this request (404)";
        case 405:
            return "the server does not allow this request (405)";
        case kTooManyRequests:
            return "too many attempts";
        default:
            break;
    }
    if (status >= 500 && status <= 599) return "the server failed (" + std::to_string(status) + ")";
    return "the server answered with status " + std::to_string(status);
}

void QVObjCAsioLoaderStream::onProcessCompleteAndRelease(uint64_t generation,
                                                         const std::shared_ptr<Response>& response) {
    auto self = shared_from_this();
    if (!isCurrent(generation)) return;
    if (!endsAfterItsSamples(generation, 0, response)) return;
    responseStatusCode_ = response->status;
    responseHeaders_ = response->headers;
    totalData_ = response->body;
    // The caller's size limit: a longer answer is cut to it.
    if (limit_ > 0 && totalData_.size() > static_cast<std::size_t>(limit_)) totalData_.resize(limit_);
    auto delegate = delegate_;
    if (!delegate) return;
    // Another status than a success is a failure that says what it was;
    // the status, the header fields and the body stay readable.
    if (response->status < 200 || response->status > 299) {
        delegate->urlLoaderDidFailWithError(*this,
                                            LoaderError{LoaderError::kPosixDomain, LoaderError::kPosixFailure,
                                                        describeFailure(response->status)});
        return;
    }
    delegate->urlLoaderComplete(*this);
}

}  // namespace Bridge

#include "bridge/loaders/QVAsioRawLoader.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <mutex>
#include <stdexcept>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QVLib/Network/InputStreams/Factory/InputStreamFactory.h"
#include "QVLib/Util/CircularBuffer.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/LogLevel.h"
#include "platform/core/MainThread.h"

namespace Bridge {

using QVLib::Network::Client::IUrlLoaderPtr;

// What the I/O side collected since the main thread last looked.
struct QVAsioRawLoader::News {
    bool headSeen = false;
    int status = 0;
    HeaderMap headers;
    std::vector<uint8_t> body;
    bool complete = false;
    bool failed = false;
    bool overflow = false;
};

// The I/O side of one request: it owns the core loader, collects the body in
// a bounded buffer under its lock and posts one call to the main thread per
// batch of news.
class QVAsioRawLoader::Session final : public QVLib::Network::Client::IUrlLoaderDelegate,
                                       public std::enable_shared_from_this<QVAsioRawLoader::Session> {
  public:
    Session(std::weak_ptr<QVAsioRawLoader> owner, uint64_t generation, std::size_t bound)
        : owner_(std::move(owner)), generation_(generation), bound_(bound) {}

    void start(std::shared_ptr<QVLib::Network::Client::AsioUrlLoaderFactory> loaders, QVLib::Request request,
               Credentials creds, std::optional<std::string> pin) {
        boost::asio::post(*loaders->getService(), [self = shared_from_this(), loaders, request, creds, pin] {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->stopped_) return;
            QVLib::AutoContainer container = QVLib::Container::create();
            if (!creds.empty()) {
                container->setParam(QVLib::ParamName::UserName, creds.user);
                container->setParam(QVLib::ParamName::Password, creds.passw);
            }
            if (pin) container->setParam(QVLib::ParamName::CertificatePin, *pin);
            QVLib::Network::Client::ConfiguredLoaderFactory configured(loaders, request, container.get());
            if (const auto policy =
                    QVLib::Network::InputStreams::InputStreamFactory::tlsPeerPolicyOf(container)) {
                configured.setTlsPeerPolicy(*policy);
            }
            try {
                self->loader_ = configured.load(self, 0, nullptr);
            } catch (const std::exception& error) {
                QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, error.what(), "raw loader");
            }
            if (!self->loader_) {
                self->news_.failed = true;
                self->postLocked();
            }
        });
        service_ = loaders->getService();
    }

    // Main thread: no news is posted after it; the core loader is closed on
    // the I/O thread.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        if (service_) {
            boost::asio::post(*service_, [self = shared_from_this()] {
                IUrlLoaderPtr loader;
                {
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    loader = std::move(self->loader_);
                }
                if (loader) loader->close();
            });
        }
    }

    // Main thread: takes the news collected so far.
    News take() {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_ = false;
        News news = std::move(news_);
        news_ = News();
        return news;
    }

    void urlLoaderReceivedData(IUrlLoaderPtr loader) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || loader != loader_) return;
        QVLib::CircularBuffer* received = loader->getReceivedData();
        if (!received || received->isEmpty()) return;
        const char* data = reinterpret_cast<const char*>(received->getReadPointer());
        std::size_t size = static_cast<std::size_t>(received->getSize());
        if (!headDone_) {
            headDone_ = true;
            status_ = loader->getStatus();
            news_.headSeen = true;
            news_.status = status_;
            for (const auto& [name, value] : loader->getResponseHeaders()) news_.headers[name] = value;
            // A plain (not chunked) body follows the head in the receive buffer.
            const char* bodyStart = nullptr;
            if (QVLib::findHeaderEnd(data, size, &bodyStart) && bodyStart) {
                received->consume(static_cast<uint64_t>(bodyStart - data));
                data = bodyStart;
                size = static_cast<std::size_t>(received->getSize());
            }
        }
        if (status_ < 200 || status_ >= 300) {
            // An error page is no media: drop it.
            received->consume(size);
            return;
        }
        if (news_.body.size() + size > bound_) {
            // More than the main thread may hold: keep what fits and end.
            news_.body.insert(news_.body.end(), data, data + (bound_ - news_.body.size()));
            news_.overflow = true;
            received->consume(size);
            loader->close();
            loader_.reset();
            postLocked();
            return;
        }
        news_.body.insert(news_.body.end(), data, data + size);
        received->consume(size);
        postLocked();
    }

    void urlLoaderComplete(IUrlLoaderPtr loader) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || loader != loader_) return;
        if (!headDone_) {
            headDone_ = true;
            status_ = loader->getStatus();
            news_.headSeen = true;
            news_.status = status_;
        }
        if (status_ >= 200 && status_ < 300) {
            news_.complete = true;
        } else {
            news_.failed = true;
        }
        loader_.reset();
        postLocked();
    }

    void urlLoaderFailed(IUrlLoaderPtr loader, const boost::system::error_code& /*error*/) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_ || loader != loader_) return;
        if (!headDone_ && loader->getStatus() != 0) {
            headDone_ = true;
            status_ = loader->getStatus();
            news_.headSeen = true;
            news_.status = status_;
        }
        news_.failed = true;
        loader_.reset();
        postLocked();
    }

  private:
    // Caller holds mutex_. One posted call carries every news until taken.
    void postLocked() {
        if (posted_ || stopped_) return;
        posted_ = true;
        Platform::postGuarded(
            owner_, [generation = generation_](QVAsioRawLoader& owner) { owner.onNews(generation); });
    }

    std::mutex mutex_;
    const std::weak_ptr<QVAsioRawLoader> owner_;
    const uint64_t generation_;
    const std::size_t bound_;
    QVLib::Network::Client::BoostIoServicePtr service_;
    IUrlLoaderPtr loader_;
    News news_;
    bool headDone_ = false;
    int status_ = 0;
    bool posted_ = false;
    bool stopped_ = false;
};

std::shared_ptr<QVAsioRawLoader> QVAsioRawLoader::create(StreamsPtr streams, const Credentials& creds,
                                                         UrlLoaderCallbackPtr delegate, int key) {
    if (!streams) return nullptr;
    return std::make_shared<QVAsioRawLoader>(std::move(streams), creds, std::move(delegate), key);
}

QVAsioRawLoader::QVAsioRawLoader(StreamsPtr streams, const Credentials& creds, UrlLoaderCallbackPtr delegate,
                                 int key)
    : LoaderFields(key, 0), streams_(std::move(streams)), creds_(creds), delegate_(std::move(delegate)) {}

QVAsioRawLoader::~QVAsioRawLoader() {
    delegate_.reset();
    stopSession();
}

void QVAsioRawLoader::stopSession() {
    if (!session_) return;
    session_->stop();
    session_.reset();
}

int QVAsioRawLoader::connect() {
    if (stringRequest_.empty() || !streams_) return -1;
    stopSession();
    totalData_.clear();
    headSeen_ = false;
    QVLib::Request request;
    fillCoreRequest(request, QVLib::Request::ModeOne);
    std::size_t bound = kMaxHeldBytes;
    if (limit_ > 0) bound = std::min(bound, static_cast<std::size_t>(limit_));
    session_ = std::make_shared<Session>(weak_from_this(), ++generation_, bound);
    session_->start(streams_->loaders(), std::move(request), creds_, certificatePin_);
    return 0;
}

void QVAsioRawLoader::cancel() {
    stopSession();
}

void QVAsioRawLoader::removeDataBeginning(std::size_t count) {
    if (count == 0 || totalData_.empty()) return;
    if (count > totalData_.size()) throw std::logic_error("mut data boundary");
    totalData_.erase(totalData_.begin(), totalData_.begin() + static_cast<std::ptrdiff_t>(count));
}

void QVAsioRawLoader::onNews(uint64_t generation) {
    if (!session_ || generation != generation_) return;
    auto self = shared_from_this();
    std::shared_ptr<Session> session = session_;
    News news = session->take();
    if (news.headSeen && !headSeen_) {
        headSeen_ = true;
        responseStatusCode_ = news.status;
        responseHeaders_ = std::move(news.headers);
        if (auto delegate = delegate_) delegate->urlLoaderDidReceiveResponse(*this);
        if (session_ != session) return;
    }
    const std::size_t bound =
        limit_ > 0 ? std::min(kMaxHeldBytes, static_cast<std::size_t>(limit_)) : kMaxHeldBytes;
    if (totalData_.size() + news.body.size() > bound) {
        // Held up to the bound, not a byte more.
        news.overflow = true;
        news.body.resize(bound > totalData_.size() ? bound - totalData_.size() : 0);
    }
    if (!news.body.empty()) {
        totalData_.insert(totalData_.end(), news.body.begin(), news.body.end());
        if (auto delegate = delegate_) delegate->urlLoaderDidReceiveData(*this);
        if (session_ != session) return;
    }
    if (news.overflow && limit_ > 0 && static_cast<std::size_t>(limit_) <= kMaxHeldBytes) {
        // The caller's limit: the response is cut and reported complete.
        stopSession();
        if (auto delegate = delegate_) delegate->urlLoaderComplete(*this);
        return;
    }
    if (news.overflow) {
        stopSession();
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "response too large",
                        QVLib::Util::redact(stringRequest_));
        if (auto delegate = delegate_) {
            delegate->urlLoaderDidFailWithError(
                *this,
                LoaderError{LoaderError::kPosixDomain, LoaderError::kPosixFailure, "response too large"});
        }
        return;
    }
    if (news.failed) {
        stopSession();
        if (auto delegate = delegate_) {
            delegate->urlLoaderDidFailWithError(
                *this, LoaderError{LoaderError::kPosixDomain, LoaderError::kPosixFailure, ""});
        }
        return;
    }
    if (news.complete) {
        stopSession();
        if (auto delegate = delegate_) delegate->urlLoaderComplete(*this);
    }
}

}  // namespace Bridge

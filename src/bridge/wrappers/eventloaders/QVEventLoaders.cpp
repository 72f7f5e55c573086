#include "bridge/wrappers/eventloaders/QVEventLoaders.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/wrappers/JsonParser.h"

namespace Bridge {

// The loaders' delegate: it outlives a closed event loader, which it then
// no longer reaches.
class QVEventLoader::Relay final : public QVUrlLoaderCallback {
  public:
    explicit Relay(QVEventLoader* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }
    void urlLoaderComplete(QVIObjCUrlLoader& loader) override {
        if (owner_ != nullptr) owner_->complete(loader);
    }
    void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& error) override {
        if (owner_ != nullptr) owner_->failed(loader, error);
    }

  private:
    QVEventLoader* owner_;
};

std::unique_ptr<QVEventLoader> QVEventLoader::create(const QVUrlLoaderFactory& factory,
                                                     QVLib::Container* server,
                                                     QVEventLoaderDelegate* delegate) {
    if (server == nullptr) return nullptr;
    return std::unique_ptr<QVEventLoader>(new QVEventLoader(factory, server, delegate));
}

QVEventLoader::QVEventLoader(const QVUrlLoaderFactory& factory, QVLib::Container* server,
                             QVEventLoaderDelegate* delegate)
    : factory_(factory), server_(server), delegate_(delegate), relay_(std::make_shared<Relay>(this)) {}

QVEventLoader::~QVEventLoader() {
    close();
}

void QVEventLoader::dropRequest() {
    if (!loader_) return;
    UrlLoaderPtr loader = std::move(loader_);
    loader->clearDelegate();
    loader->cancel();
}

void QVEventLoader::close() {
    dropRequest();
    relay_->detach();
    server_.reset();
    delegate_ = nullptr;
}

int QVEventLoader::loadEventsFrom(Date from, double duration) {
    dropRequest();
    if (!server_) return -1;
    // A fresh relay per request: a cancelled request's late callbacks reach
    // the old one, which no longer leads here.
    relay_->detach();
    relay_ = std::make_shared<Relay>(this);

    const QVLib::IHttpApi* api = server_->getApi();
    QVLib::Request request;
    if (api == nullptr || !api->getRequest(kEventsRequest, request)) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "could not find GetEvents api", nullptr);
        return -1;
    }
    // The window's start and length fill the template; the rest comes from
    // the server's own parameters through the parent link.
    QVLib::AutoContainer window = QVLib::Container::create(server_.get());
    window->setParam(QVLib::ParamName::StartTime, string3339ZFromDate(from).toStdString());
    const double seconds = std::isfinite(duration) ? std::trunc(duration) : 0.0;
    window->setParam(QVLib::ParamName::EndTime, std::to_string(static_cast<long long>(seconds)));

    UrlLoaderPtr loader = factory_.loaderWithRequest(request, relay_, 0, window.get());
    if (!loader) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "could not create request", nullptr);
        return -2;
    }
    loader_ = loader;
    loader->connect();
    return 0;
}

void QVEventLoader::complete(QVIObjCUrlLoader& loader) {
    if (loader_.get() != &loader) {
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "unexpected sender", nullptr);
        return;
    }
    UrlLoaderPtr finished = std::move(loader_);
    const std::vector<uint8_t>& data = finished->totalData();
    int error = 0;
    const std::optional<QVariant> parsed = JsonParser::parse(
        QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())), &error);
    // The parser gives an empty list for any root without members; only a
    // reply that is an array counts as one.
    const auto first = std::find_if(data.begin(), data.end(), [](uint8_t c) { return !std::isspace(c); });
    const bool isList =
        parsed && parsed->typeId() == QMetaType::QVariantList && first != data.end() && *first == '[';
    if (!isList) {
        const std::string description = parsed ? "not a JSON array" : "JSON error " + std::to_string(error);
        QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "response is not JSON", description);
        if (delegate_ != nullptr)
            delegate_->eventLoaderFailedWithError(
                *this, LoaderError{LoaderError::kPosixDomain, parsed ? EINVAL : error, description});
        return;
    }
    std::vector<std::shared_ptr<QVEventRecord>> events;
    for (const QVariant& element : parsed->toList()) {
        if (auto record = QVEventRecord::fromJson(element.toMap()))
            events.push_back(std::move(record));
        else
            QVLib::logWarning(QVLib::LogTag::Bridge, __FILE__, __LINE__, "failed to parse event", nullptr);
    }
    if (delegate_ != nullptr) delegate_->eventLoaderLoadedEvents(*this, events);
}

void QVEventLoader::failed(QVIObjCUrlLoader& loader, const LoaderError& error) {
    if (loader_.get() != &loader) return;
    loader_.reset();
    if (delegate_ != nullptr) delegate_->eventLoaderFailedWithError(*this, error);
}

std::shared_ptr<void> QVLiveEventsFactory::createLiveEventClient(QVLib::Container*, void*) {
    return nullptr;
}

QVEventDebounceFilter::QVEventDebounceFilter(Platform::ITimerService& timers, int eventType,
                                             double debounceTimeout, void* sender)
    : timers_(timers),
      tick_(timers),
      debounceTimeout_(debounceTimeout),
      eventType_(eventType),
      sender_(sender) {}

double QVEventDebounceFilter::now() const {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(timers_.clock().monotonicNow().time_since_epoch()).count();
}

void QVEventDebounceFilter::startEventWithRects(const std::vector<QRectF>& rects,
                                                QVLib::VideoSample* sample) {
    lastEventTime_ = now();
    if (isInEvent_) return;
    isInEvent_ = true;
    if (delegate_ != nullptr) delegate_->eventStarted(sender_, eventType_, sample, rects);
    tick_.start(std::chrono::milliseconds(1000), [this] { onTimer(); });
}

void QVEventDebounceFilter::onTimer() {
    if (!isInEvent_) return;
    endEvent();
    if (isInEvent_) tick_.start(std::chrono::milliseconds(1000), [this] { onTimer(); });
}

void QVEventDebounceFilter::endEvent() {
    if (!isInEvent_ || now() - lastEventTime_ < debounceTimeout_) return;
    isInEvent_ = false;
    if (delegate_ != nullptr) delegate_->eventEnded(sender_, eventType_ + 1);
}

void QVEventDebounceFilter::forceEndEvent() {
    if (!isInEvent_) return;
    if (delegate_ != nullptr) delegate_->eventEnded(sender_, eventType_ + 1);
    reset();
}

void QVEventDebounceFilter::reset() {
    isInEvent_ = false;
    lastEventTime_ = 0;
    tick_.cancel();
}

}  // namespace Bridge

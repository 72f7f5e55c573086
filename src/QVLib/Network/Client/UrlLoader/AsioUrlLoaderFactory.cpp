#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"

#include <cctype>
#include <cstdlib>

#include "QVLib/Network/Client/UrlLoader/EndpointCache.h"
#include "QVLib/Network/Client/UrlLoader/HttpsUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/TcpUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/UrlLoader.h"
#include "QVLib/Util/Log.h"

namespace QVLib::Network::Client {

namespace {

// A broken calling contract (no input can cause it): log and stop.
void require(bool condition, const char* text) {
    if (condition) return;
    QVLib::logError(__FILE__, __LINE__, "assertion failed", text);
    std::abort();
}

std::string lowerNoTrailingDot(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

AsioUrlLoaderFactory::AsioUrlLoaderFactory(BoostIoServicePtr ioService, std::shared_ptr<QVLib::IClock> clock)
    : ioService_(std::move(ioService)),
      clock_(QVLib::requireClock(std::move(clock), "AsioUrlLoaderFactory")),
      endpoints_(std::make_shared<EndpointCache>()) {
    require(ioService_ != nullptr, "ioService");
}

void AsioUrlLoaderFactory::setClock(std::shared_ptr<QVLib::IClock> clock) {
    std::lock_guard lock(mutex_);
    clock_ = QVLib::requireClock(std::move(clock), "AsioUrlLoaderFactory");
}

std::shared_ptr<QVLib::IClock> AsioUrlLoaderFactory::getClock() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

void AsioUrlLoaderFactory::setTickPeriod(std::chrono::milliseconds period) {
    std::lock_guard lock(mutex_);
    tickPeriod_ = period;
}

void AsioUrlLoaderFactory::setResponseHeadTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    responseHeadTimeout_ = timeout;
}

std::chrono::milliseconds AsioUrlLoaderFactory::getResponseHeadTimeout() const {
    std::lock_guard lock(mutex_);
    return responseHeadTimeout_;
}

void AsioUrlLoaderFactory::setRequestTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    requestTimeout_ = timeout;
}

std::chrono::milliseconds AsioUrlLoaderFactory::getRequestTimeout() const {
    std::lock_guard lock(mutex_);
    return requestTimeout_;
}

std::chrono::milliseconds AsioUrlLoaderFactory::getTickPeriod() const {
    std::lock_guard lock(mutex_);
    return tickPeriod_;
}

void AsioUrlLoaderFactory::setTrustedDomains(std::vector<std::string> suffixes) {
    std::lock_guard lock(mutex_);
    trustedDomains_ = std::move(suffixes);
}

std::vector<std::string> AsioUrlLoaderFactory::getTrustedDomains() const {
    std::lock_guard lock(mutex_);
    return trustedDomains_;
}

IUrlLoaderPtr AsioUrlLoaderFactory::createLoader(IUrlLoaderDelegatePtr delegate,
                                                 const QVLib::HttpServer::Request& request, int id,
                                                 void* userData, const TlsPeerPolicy& tlsPolicy) {
    const BoostIoServicePtr ioService = getService();
    require(ioService != nullptr, "ioService_");
    require(delegate != nullptr, "delegate");

    std::string scheme = request.url.substr(0, 5);
    for (char& c : scheme) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (scheme == "HTTPS") {
        auto loader =
            std::make_shared<HttpsUrlLoader>(std::move(delegate), request, ioService, id, userData, tlsPolicy,
                                             getTrustedDomains(), getTickPeriod(), getResponseHeadTimeout());
        loader->setClock(getClock());
        loader->setRequestTimeout(getRequestTimeout());
        loader->start();
        return loader;
    }
    auto loader = std::make_shared<UrlLoader>(std::move(delegate), request, ioService, id, userData,
                                              getTickPeriod(), getResponseHeadTimeout());
    loader->setClock(getClock());
    loader->setRequestTimeout(getRequestTimeout());
    loader->setEndpointCache(endpoints_);
    loader->start();
    return loader;
}

IUrlLoaderPtr AsioUrlLoaderFactory::createTcpLoader(IUrlLoaderDelegatePtr delegate, const std::string& host,
                                                    int port, int inactivitySeconds, int id, void* userData) {
    const BoostIoServicePtr ioService = getService();
    require(ioService != nullptr, "ioService_");
    require(delegate != nullptr, "delegate");
    auto loader = std::make_shared<TcpUrlLoader>(std::move(delegate), ioService, id, userData,
                                                 inactivitySeconds, getTickPeriod());
    loader->connect(host, port);
    return loader;
}

bool isHostInDomains(const std::string& host, const std::vector<std::string>& suffixes) {
    std::string name = lowerNoTrailingDot(host);
    if (name.size() >= 2 && name.front() == '[') return false;  // address literals belong to no domain
    for (const std::string& suffix : suffixes) {
        std::string domain = lowerNoTrailingDot(suffix);
        while (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
        if (domain.empty()) continue;
        if (name == domain) return true;
        if (name.size() > domain.size() &&
            name.compare(name.size() - domain.size(), domain.size(), domain) == 0 &&
            name[name.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace QVLib::Network::Client

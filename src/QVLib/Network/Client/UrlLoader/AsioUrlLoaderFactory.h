#pragma once

// Where URL loaders are made, and the holder of the I/O context on which every
// loader, timer and socket of the network clients made through it runs. The
// composition root makes one per runtime and hands it (shared) to whoever
// opens connections; two runtimes in one process each have their own. The
// creators run on the I/O thread; the settings may be changed from any thread
// and apply to loaders made afterwards.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/TlsPeerPolicy.h"
#include "QVLib/Util/Clock.h"

namespace QVLib::Network::Client {

class EndpointCache;

class AsioUrlLoaderFactory {
  public:
    // Neither may be null. The clock is given to the HTTP and HTTPS loaders
    // made here.
    AsioUrlLoaderFactory(BoostIoServicePtr ioService, std::shared_ptr<QVLib::IClock> clock);
    AsioUrlLoaderFactory(const AsioUrlLoaderFactory&) = delete;
    AsioUrlLoaderFactory& operator=(const AsioUrlLoaderFactory&) = delete;

    // The I/O context of every loader made here. Any thread.
    BoostIoServicePtr getService() const { return ioService_; }

    // Makes and starts an HTTPS loader when the URL begins with "https" (any
    // case), else a plain HTTP loader. Outcomes arrive through the delegate.
    IUrlLoaderPtr createLoader(IUrlLoaderDelegatePtr delegate, const QVLib::HttpServer::Request& request,
                               int id, void* userData, const TlsPeerPolicy& tlsPolicy = {});
    // Makes a raw TCP loader and starts connecting. inactivitySeconds of 3 or
    // more drops a connection that stays silent (see TcpUrlLoader).
    IUrlLoaderPtr createTcpLoader(IUrlLoaderDelegatePtr delegate, const std::string& host, int port,
                                  int inactivitySeconds, int id, void* userData);

    // The clock given to new HTTP and HTTPS loaders (not null).
    void setClock(std::shared_ptr<QVLib::IClock> clock);
    std::shared_ptr<QVLib::IClock> getClock() const;

    // The inactivity tick period given to new loaders (tests shorten it).
    void setTickPeriod(std::chrono::milliseconds period);
    std::chrono::milliseconds getTickPeriod() const;
    // The time limit of a response head given to new HTTP and HTTPS loaders
    // (tests shorten it).
    void setResponseHeadTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds getResponseHeadTimeout() const;
    // The deadline of a one-shot response given to new HTTP and HTTPS
    // loaders (kRequestTimeout until set; tests shorten it).
    void setRequestTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds getRequestTimeout() const;

    // Domain suffixes (for example the maker's web site) whose hosts must always
    // present a certificate that verifies: a per-camera pin never applies to
    // them. Matched on label boundaries, ignoring case.
    void setTrustedDomains(std::vector<std::string> suffixes);
    std::vector<std::string> getTrustedDomains() const;

    // The endpoints the HTTP loaders made here reached through name
    // resolution (see EndpointCache.h); this factory's own.
    EndpointCache& endpointCache() const { return *endpoints_; }

  private:
    mutable std::mutex mutex_;
    const BoostIoServicePtr ioService_;
    std::chrono::milliseconds tickPeriod_{kInactivityTickPeriod};
    std::chrono::milliseconds responseHeadTimeout_{kResponseHeadTimeout};
    std::chrono::milliseconds requestTimeout_{kRequestTimeout};
    std::vector<std::string> trustedDomains_;
    std::shared_ptr<QVLib::IClock> clock_;
    const std::shared_ptr<EndpointCache> endpoints_;
};

// True when host equals one of the suffixes or ends with "." and one of them
// (ignoring case and a trailing dot): "a.example.com" is under "example.com",
// "badexample.com" is not.
bool isHostInDomains(const std::string& host, const std::vector<std::string>& suffixes);

}  // namespace QVLib::Network::Client

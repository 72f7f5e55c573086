#pragma once

// A driver's request template bound to the Container whose parameters fill
// it. load() expands the pair into an HttpServer::Request and starts a URL
// loader for it. Called on the I/O thread; no lock (the Container is shared
// with the caller).

#include <memory>
#include <string>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QVLib/Network/Client/UrlLoader/TlsPeerPolicy.h"

namespace QVLib::Network::Client {

class AsioUrlLoaderFactory;

class ConfiguredLoaderFactory {
  public:
    // Copies the template; holds one reference on the Container, or on a new
    // empty Container when container is null. The loaders come from loaders
    // (must not be null).
    ConfiguredLoaderFactory(std::shared_ptr<AsioUrlLoaderFactory> loaders,
                            const QVLib::Request& requestTemplate, QVLib::Container* container);

    // Sets a parameter on the held Container (seen by every later load).
    void setParam(QVLib::ParamName name, const std::string& value);

    // The certificate policy for HTTPS requests of this camera. With a pin on
    // first use and no pin yet, the first certificate that one of its loaders
    // accepts is the only one that this factory's later loaders (and its
    // copies') accept, until a policy is set again.
    void setTlsPeerPolicy(TlsPeerPolicy policy) {
        tlsPolicy_ = std::move(policy);
        learnedPin_ = std::make_shared<std::string>();
    }

    // Builds the request and returns a started loader; its outcome arrives
    // through the delegate. Each call makes a new loader.
    IUrlLoaderPtr load(IUrlLoaderDelegatePtr delegate, int id, void* userData) const;

    const QVLib::Request& getRequest() const { return request_; }
    // Where the loaders come from (never null).
    const std::shared_ptr<AsioUrlLoaderFactory>& getLoaders() const { return loaders_; }
    QVLib::Container* getContainer() const;

  private:
    std::shared_ptr<AsioUrlLoaderFactory> loaders_;
    QVLib::Request request_;
    QVLib::AutoContainer container_;
    TlsPeerPolicy tlsPolicy_;
    std::shared_ptr<std::string> learnedPin_ = std::make_shared<std::string>();
};

}  // namespace QVLib::Network::Client

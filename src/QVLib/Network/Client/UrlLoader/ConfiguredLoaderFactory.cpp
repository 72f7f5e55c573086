#include "QVLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"

#include <stdexcept>

#include "QVLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QVLib/Network/Http/HttpRequest.h"

namespace QVLib::Network::Client {

ConfiguredLoaderFactory::ConfiguredLoaderFactory(std::shared_ptr<AsioUrlLoaderFactory> loaders,
                                                 const QVLib::Request& requestTemplate,
                                                 QVLib::Container* container)
    : loaders_(std::move(loaders)),
      request_(requestTemplate),
      container_(container ? QVLib::AutoContainer(container) : QVLib::Container::create()) {
    if (!loaders_) throw std::invalid_argument("loaders");
}

void ConfiguredLoaderFactory::setParam(QVLib::ParamName name, const std::string& value) {
    container_->setParam(name, value);
}

QVLib::Container* ConfiguredLoaderFactory::getContainer() const {
    return container_.get();
}

IUrlLoaderPtr ConfiguredLoaderFactory::load(IUrlLoaderDelegatePtr delegate, int id, void* userData) const {
    const QVLib::HttpServer::Request request(request_, container_.get());
    TlsPeerPolicy policy = tlsPolicy_;
    if (!policy.learnedPin) policy.learnedPin = learnedPin_;
    return loaders_->createLoader(std::move(delegate), request, id, userData, policy);
}

}  // namespace QVLib::Network::Client

#include "bridge/loaders/QVUrlLoaderFactory.h"

#include <stdexcept>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "bridge/loaders/QVAsioRawLoader.h"
#include "bridge/loaders/QVObjCAsioLoaderStream.h"
#include "bridge/loaders/QVUrlLoader.h"

namespace Bridge {

namespace {

std::string fill(const QVLib::Container* cont, const std::string& text) {
    return QVLib::Container::expandTemplate(cont, text);
}

std::optional<std::string> certificatePinOf(const QVLib::Container* cont) {
    // A recorder's camera uses the pin of its recorder's certificate.
    if (!cont || !cont->hasParam(QVLib::ParamName::CertificatePin, QVLib::Inherit::Yes)) return std::nullopt;
    return cont->getParam(QVLib::ParamName::CertificatePin, QVLib::Inherit::Yes);
}

// Our recorders ask for credentials on every request: theirs go with the
// first one where the server has proved who it is (see
// QVObjCAsioLoaderStream::sendsCredentialsAt), so no request is refused first.
bool isRecorderRequest(const QVLib::Container* cont) {
    const QVLib::IHttpApi* api = cont ? cont->getApi() : nullptr;
    return api && api->getKind() == QVLib::RecorderKind;
}

QVObjCAsioLoaderStream::Recipient recipientOf(const QVLib::Container* cont) {
    // The recorder of this process, or one of its cameras.
    return cont && cont->getParam(QVLib::ParamName::L, QVLib::Inherit::Yes) ==
                       QVUrlLoaderFactory::kEmbeddedRecorderMark
               ? QVObjCAsioLoaderStream::Recipient::EmbeddedRecorder
               : QVObjCAsioLoaderStream::Recipient::Remote;
}

void setUpForDevice(QVObjCAsioLoaderStream& stream, const QVLib::Container* cont) {
    stream.setCertificatePin(certificatePinOf(cont));
    stream.setSendsCredentialsFirst(isRecorderRequest(cont));
    stream.setRecipient(recipientOf(cont));
}

}  // namespace

QVUrlLoaderFactory::QVUrlLoaderFactory(LoaderContext context) : context_(std::move(context)) {}

Credentials QVUrlLoaderFactory::credentialsOf(const QVLib::Container* cont) {
    Credentials creds;
    if (!cont) return creds;
    creds.user = cont->getParam(QVLib::ParamName::UserName, QVLib::Inherit::Yes);
    creds.passw = cont->getParam(QVLib::ParamName::Password, QVLib::Inherit::Yes);
    return creds;
}

bool QVUrlLoaderFactory::usesPlatformLoader(const std::string& urlTemplate) const {
    for (const std::string& origin : context_.platformOrigins) {
        if (origin.empty() || urlTemplate.compare(0, origin.size(), origin) != 0) continue;
        // "https://host.example" must not select "https://host.example.other.net".
        if (urlTemplate.size() == origin.size()) return true;
        const char next = urlTemplate[origin.size()];
        if (next == '/' || next == '?' || next == '#') return true;
    }
    return false;
}

UrlLoaderPtr QVUrlLoaderFactory::loaderWithRequest(const QVLib::Request& request,
                                                   UrlLoaderCallbackPtr delegate, int key,
                                                   const QVLib::Container* cont) const {
    return loaderWithCredentials(credentialsOf(cont), request, std::move(delegate), key, cont);
}

UrlLoaderPtr QVUrlLoaderFactory::loaderWithCredentials(const Credentials& creds,
                                                       const QVLib::Request& request,
                                                       UrlLoaderCallbackPtr delegate, int key,
                                                       const QVLib::Container* cont) const {
    UrlLoaderPtr loader;
    if (!usesPlatformLoader(request.url)) {
        auto stream =
            QVObjCAsioLoaderStream::createWithCreds(context_.streams, &creds, delegate, nullptr, key);
        if (stream) setUpForDevice(*stream, cont);
        loader = stream;
    }
    if (!loader) loader = QVUrlLoader::loaderWithCreds(std::move(delegate), key, &creds, context_.clock);

    loader->setHttpMethod(QVLib::Request::methodName(request));
    loader->setStringRequest(fill(cont, request.url));
    loader->setHeaders(headersForRequest(request, cont));
    if (!request.body.empty()) {
        loader->setBodyString(fill(cont, request.body));
    } else if (!request.bodyBytes.empty()) {
        loader->setBodyData(request.bodyBytes);
    }
    return loader;
}

UrlLoaderPtr QVUrlLoaderFactory::rawLoaderWithCredentials(const Credentials& creds,
                                                          const QVLib::Request& request,
                                                          UrlLoaderCallbackPtr delegate, int key) const {
    UrlLoaderPtr loader;
    if (!usesPlatformLoader(request.url))
        loader = QVAsioRawLoader::create(context_.streams, creds, delegate, key);
    if (!loader) loader = QVUrlLoader::loaderWithCreds(std::move(delegate), key, &creds, context_.clock);
    loader->setHttpMethod(QVLib::Request::methodName(request));
    loader->setStringRequest(request.url);
    return loader;
}

std::shared_ptr<QVLoaderBlock> QVUrlLoaderFactory::blockWithRequest(const QVLib::Request& request, int key,
                                                                    const QVLib::Container* cont) const {
    auto block = std::make_shared<QVLoaderBlock>();
    UrlLoaderPtr loader = loaderWithRequest(request, block, key, cont);
    if (!loader) return nullptr;
    block->setLoader(std::move(loader));
    return block;
}

std::optional<HeaderMap> QVUrlLoaderFactory::headersForRequest(const QVLib::Request& request,
                                                               const QVLib::Container* cont) {
    if (request.headers.empty()) return std::nullopt;
    HeaderMap headers;
    for (const auto& [name, value] : request.headers) headers[name] = fill(cont, value);
    return headers;
}

UrlLoaderPtr QVUrlLoaderFactory::loaderStreamWithCredentials(const Credentials& creds,
                                                             UrlLoaderCallbackPtr delegate,
                                                             UrlLoaderStreamCallbackPtr streamDelegate,
                                                             int key, const QVLib::Container* cont) const {
    auto stream = QVObjCAsioLoaderStream::createWithCreds(context_.streams, &creds, std::move(delegate),
                                                          std::move(streamDelegate), key);
    if (stream) setUpForDevice(*stream, cont);
    return stream;
}

QVLoaderBlock::~QVLoaderBlock() {
    if (!loader_) return;
    auto* pending = static_cast<Completion*>(loader_->CUserData());
    UrlLoaderPtr loader = std::move(loader_);
    if (pending) {
        loader->setCUserData(nullptr);
        std::unique_ptr<Completion> completion(pending);
        const LoaderError error{LoaderError::kPosixDomain, LoaderError::kPosixFailure, std::string()};
        (*completion)(&error, loader.get());
    }
    loader->clearDelegate();
    loader->cancel();
}

void QVLoaderBlock::connect(Completion completion) {
    if (!completion || !loader_) throw std::logic_error("null pointer");
    if (loader_->CUserData()) throw std::logic_error("reentry?");
    loader_->setCUserData(new Completion(std::move(completion)));
    if (loader_->connect() != 0) {
        // Nothing was sent: the completion hears it now, once.
        const LoaderError error{LoaderError::kPosixDomain, LoaderError::kPosixFailure, "not started"};
        doneWithError(&error);
    }
}

void QVLoaderBlock::urlLoaderComplete(QVIObjCUrlLoader& loader) {
    if (&loader != loader_.get()) throw std::logic_error("reentry?");
    doneWithError(nullptr);
}

void QVLoaderBlock::urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& error) {
    if (&loader != loader_.get()) throw std::logic_error("reentry?");
    doneWithError(&error);
}

void QVLoaderBlock::doneWithError(const LoaderError* error) {
    auto self = shared_from_this();
    UrlLoaderPtr loader = loader_;
    if (!loader) return;
    std::unique_ptr<Completion> completion(static_cast<Completion*>(loader->CUserData()));
    loader->setCUserData(nullptr);
    if (completion) (*completion)(error, loader.get());
    loader_.reset();
    loader->clearDelegate();
    loader->cancel();
}

}  // namespace Bridge

#include "bridge/loaders/QVUrlLoader.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/Time.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/wrappers/Dates.h"

namespace Bridge {

namespace {

constexpr char kBodyTimePlaceholder[] = "{10102}";
constexpr char kHeaderCredentialsPlaceholder[] = "{10101}";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool isLegalUrlByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // RFC 3986 unreserved and reserved characters, and '%' of escapes already made.
    static constexpr std::string_view kLegal = "-._~:/?#[]@!$&'()*+,;=%";
    return kLegal.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string addPercentEscapes(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isLegalUrlByte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

LoaderError errorOf(QNetworkReply::NetworkError code, const QString& text) {
    LoaderError error;
    error.domain = LoaderError::kUrlDomain;
    error.description = text.toStdString();
    switch (code) {
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:  // the transfer timeout cancels
            error.code = LoaderError::kTimedOut;
            break;
        case QNetworkReply::SslHandshakeFailedError:
            error.code = LoaderError::kSecureConnectionFailed;
            break;
        default:
            error.code = LoaderError::kUnknown;
            break;
    }
    return error;
}

}  // namespace

// The running connection: its own access manager, so no credential or
// cookie of another request is ever reused, and a receiver whose end
// disconnects every signal.
struct QVUrlLoader::Connection {
    QNetworkAccessManager* manager = new QNetworkAccessManager();
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    QNetworkReply* reply = nullptr;

    // Silences and aborts the request. `later`: the manager (and the reply,
    // its child) are deleted from the event loop, since this may run inside
    // one of the reply's own signals.
    void close(bool later) {
        receiver.reset();
        if (reply) reply->abort();
        if (later) {
            manager->deleteLater();
        } else {
            delete manager;
        }
        manager = nullptr;
        reply = nullptr;
    }
    ~Connection() {
        if (manager) close(false);
    }
};

std::shared_ptr<QVUrlLoader> QVUrlLoader::loaderWithCreds(UrlLoaderCallbackPtr delegate, int key,
                                                          const Credentials* creds,
                                                          std::shared_ptr<QVLib::IClock> clock) {
    auto loader = std::make_shared<QVUrlLoader>(std::move(delegate), key, std::move(clock));
    if (creds) loader->credentials_ = *creds;
    return loader;
}

QVUrlLoader::QVUrlLoader(UrlLoaderCallbackPtr delegate, int key, std::shared_ptr<QVLib::IClock> clock)
    : LoaderFields(key, -1), delegate_(std::move(delegate)), clock_(std::move(clock)) {}

QVUrlLoader::~QVUrlLoader() {
    delegate_.reset();
    connection_.reset();
}

void QVUrlLoader::setStringRequest(const std::string& url) {
    stringRequest_ = addPercentEscapes(url);
    built_.reset();
}

void QVUrlLoader::setBodyString(std::optional<std::string> body) {
    bodyString_ = std::move(body);
    built_.reset();
}

QVUrlLoader::BuiltRequest QVUrlLoader::buildRequest() const {
    BuiltRequest request;
    request.url = stringRequest_;
    if (bodyString_) {
        std::string body = *bodyString_;
        // One time for every placeholder of the body.
        const std::string now = string3339ZFromDate(clock_->now().getCFAbsoluteTime()).toStdString();
        replaceAll(body, kBodyTimePlaceholder, now);
        request.body.assign(body.begin(), body.end());
        request.hasBody = true;
        request.method = "POST";
    } else if (!bodyData_.empty()) {
        request.body = bodyData_;
        request.hasBody = true;
        request.method = "POST";
    } else {
        request.method = "GET";
    }
    if (httpMethod_) request.method = *httpMethod_;
    if (headers_) {
        const std::string pair = credentials_.user + ":" + credentials_.passw;
        const std::string basic = QByteArray::fromStdString(pair).toBase64().toStdString();
        for (const auto& [name, value] : *headers_) {
            std::string filled = value;
            replaceAll(filled, kHeaderCredentialsPlaceholder, basic);
            request.headers[name] = filled;
        }
    }
    return request;
}

const QVUrlLoader::BuiltRequest& QVUrlLoader::builtRequest() {
    if (!built_) built_ = buildRequest();
    return *built_;
}

int QVUrlLoader::connect() {
    if (isWorking_) throw std::logic_error("reentry to UrlLoader");
    isWorking_ = true;
    totalData_.clear();
    headSeen_ = false;
    challenges_ = 0;
    const BuiltRequest& built = builtRequest();

    stopConnection();
    connection_ = std::make_unique<Connection>();
    QNetworkRequest request(QUrl(QString::fromStdString(built.url), QUrl::StrictMode));
    request.setTransferTimeout(timeoutInSeconds_ * 1000);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         built.hasBody ? QNetworkRequest::PreferNetwork : QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, built.hasBody);
    // Redirects stay on the same origin and scheme security: a credential
    // never follows a request to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : built.headers) {
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    const QByteArray body(reinterpret_cast<const char*>(built.body.data()),
                          static_cast<qsizetype>(built.body.size()));
    Connection& connection = *connection_;
    std::weak_ptr<QVUrlLoader> weak = weak_from_this();
    QObject::connect(connection.manager, &QNetworkAccessManager::authenticationRequired,
                     connection.receiver.get(), [weak](QNetworkReply*, QAuthenticator* authenticator) {
                         if (auto self = weak.lock()) self->onAuthenticationRequired(authenticator);
                     });
    connection.reply = connection.manager->sendCustomRequest(request, QByteArray::fromStdString(built.method),
                                                             built.hasBody ? body : QByteArray());
    QObject::connect(connection.reply, &QNetworkReply::metaDataChanged, connection.receiver.get(), [weak] {
        if (auto self = weak.lock()) self->onHead();
    });
    QObject::connect(connection.reply, &QNetworkReply::readyRead, connection.receiver.get(), [weak] {
        if (auto self = weak.lock()) self->onData();
    });
    QObject::connect(connection.reply, &QNetworkReply::finished, connection.receiver.get(), [weak] {
        if (auto self = weak.lock()) self->onFinished();
    });
    return 0;
}

void QVUrlLoader::stopConnection() {
    if (!connection_) return;
    connection_->close(true);
    connection_.reset();
}

void QVUrlLoader::cancel() {
    stopConnection();
    userData2_.reset();
    totalData_.clear();
    built_.reset();
    stringRequest_.clear();
    bodyString_.reset();
    bodyData_.clear();
    headers_.reset();
    responseHeaders_.clear();
    httpMethod_.reset();
}

void QVUrlLoader::clearDelegate() {
    delegate_.reset();
}

void QVUrlLoader::removeDataBeginning(std::size_t count) {
    if (count == 0 || totalData_.empty()) return;
    if (count > totalData_.size()) throw std::logic_error("mut data boundary");
    totalData_.erase(totalData_.begin(), totalData_.begin() + static_cast<std::ptrdiff_t>(count));
}

void QVUrlLoader::onHead() {
    auto self = shared_from_this();
    QNetworkReply* reply = connection_ ? connection_->reply : nullptr;
    if (!reply || headSeen_) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    headSeen_ = true;
    responseStatusCode_ = status.toInt();
    responseHeaders_.clear();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        responseHeaders_[name.toStdString()] = value.toStdString();
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    expectedContentLength_ = length.isValid() ? length.toLongLong() : -1;
    if (auto delegate = delegate_) delegate->urlLoaderDidReceiveResponse(*this);
}

void QVUrlLoader::onData() {
    auto self = shared_from_this();
    QNetworkReply* reply = connection_ ? connection_->reply : nullptr;
    if (!reply) return;
    if (!headSeen_) onHead();
    if (!connection_ || connection_->reply != reply) return;
    const QByteArray block = reply->readAll();
    totalData_.insert(totalData_.end(), block.begin(), block.end());
    if (auto delegate = delegate_) delegate->urlLoaderDidReceiveData(*this);
    if (!connection_ || connection_->reply != reply) return;  // cancelled by the delegate
    if (limit_ != 0 && totalData_.size() > static_cast<std::size_t>(limit_)) {
        stopConnection();
        isWorking_ = false;
        if (auto delegate = delegate_) delegate->urlLoaderComplete(*this);
        return;
    }
    if (totalData_.size() > kMaxResponseBytes) {
        stopConnection();
        failWith(LoaderError{LoaderError::kUrlDomain, LoaderError::kUnknown, "response too large"});
    }
}

void QVUrlLoader::onFinished() {
    auto self = shared_from_this();
    QNetworkReply* reply = connection_ ? connection_->reply : nullptr;
    if (!reply) return;
    if (!headSeen_) onHead();
    if (reply->bytesAvailable() > 0) onData();
    if (!connection_ || connection_->reply != reply) return;
    const QNetworkReply::NetworkError code = reply->error();
    const QString text = reply->errorString();
    // A response that arrived, error status or not, is a completed request;
    // only transport failures and refused credentials are failures.
    const bool transportFailure =
        code != QNetworkReply::NoError && (!headSeen_ || code == QNetworkReply::AuthenticationRequiredError);
    stopConnection();
    if (transportFailure || (code != QNetworkReply::NoError && authenticationCancelled_)) {
        failWith(errorOf(code, text));
        return;
    }
    isWorking_ = false;
    if (auto delegate = delegate_) delegate->urlLoaderComplete(*this);
}

void QVUrlLoader::failWith(const LoaderError& error) {
    QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, "request failed",
                    QVLib::Util::redact(stringRequest_) + " " + error.description);
    if (auto delegate = delegate_) delegate->urlLoaderDidFailWithError(*this, error);
}

void QVUrlLoader::onAuthenticationRequired(void* opaque) {
    auto* authenticator = static_cast<QAuthenticator*>(opaque);
    // No credentials: no answer, and the request ends as the server decides.
    if (credentials_.empty()) return;
    ++challenges_;
    if (challenges_ > 1) {
        // The server refused what was sent: give up rather than repeat it.
        authenticationCancelled_ = true;
        responseStatusCode_ = 401;
        return;
    }
    authenticator->setUser(QString::fromStdString(credentials_.user));
    authenticator->setPassword(QString::fromStdString(credentials_.passw));
}

std::optional<std::string> findHeaderField(const HeaderMap& fields, const std::string& name) {
    for (const auto& [key, value] : fields) {
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace Bridge

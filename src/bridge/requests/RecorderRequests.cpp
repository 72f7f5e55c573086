#include "bridge/requests/RecorderRequests.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QVariant>

#include <algorithm>
#include <cctype>
#include <climits>
#include <stdexcept>
#include <utility>

#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/TemplateExpansion.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/wrappers/JsonParser.h"
#include "devices/Velmora/VelmoraNvrApi.h"

namespace Bridge {

namespace {

constexpr const char* kMissingApi = "missing api";
constexpr const char* kMissingRequest = "missing request";
constexpr const char* kNoLoader = "loader is not created";
// How much of an unexpected reply goes into the log.
constexpr std::size_t kLoggedBodyBytes = 1024;

QByteArray bytesOf(const std::vector<uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

// The member's text; none when the object lacks it.
OptionalText member(const QVariantMap& object, const char* name) {
    const auto it = object.find(QString::fromLatin1(name));
    if (it == object.end()) return std::nullopt;
    return it->toString().toStdString();
}

bool successOf(const QVariantMap& object) {
    const OptionalText text = member(object, "success");
    return text && ReplyFields::readBool(*text);
}

// A reply read as JSON: the value, or none with the reader's error code.
struct Parsed {
    std::optional<QVariant> value;
    int error = 0;
};

Parsed parseReply(const QVIObjCUrlLoader& loader) {
    Parsed parsed;
    // "{}", null and bare values keep their form, so that none of them reads
    // as an empty list.
    parsed.value = JsonParser::parse(bytesOf(loader.totalData()), &parsed.error, JsonParser::Root::AsWritten);
    return parsed;
}

OptionalText parserError(const Parsed& parsed) {
    if (parsed.value) return std::nullopt;
    return ReplyFields::parserErrorText(parsed.error);
}

bool isObject(const Parsed& parsed) {
    return parsed.value && parsed.value->typeId() == QMetaType::QVariantMap;
}
bool isArray(const Parsed& parsed) {
    return parsed.value && parsed.value->typeId() == QMetaType::QVariantList;
}

template <typename Block, typename... Args>
void runOnce(Block& block, Args&&... args) {
    if (!block) return;
    Block taken = std::exchange(block, nullptr);
    taken(std::forward<Args>(args)...);
}

// A reply that says only whether the recorder did it ({"success": ...,
// "message": ...}), handed to report(blockText, delegateText, success); a
// refusal without a message reads as the given refusal.
template <typename Report>
void reportStatusReply(const QVIObjCUrlLoader& loader, const char* refusal, Report&& report) {
    const Parsed parsed = parseReply(loader);
    if (!isObject(parsed)) {
        const OptionalText error = parserError(parsed);
        report(error ? error : OptionalText(QVMHListRequest::kInvalidResponse), error, false);
        return;
    }
    const QVariantMap object = parsed.value->toMap();
    if (successOf(object)) {
        report(std::nullopt, std::nullopt, true);
        return;
    }
    const OptionalText message = member(object, "message").value_or(refusal);
    report(message, message, false);
}

// The context of a request about one resource: a new Container below the
// recorder Container holding the resource's Id.
QVLib::AutoContainer resourceContext(QVLib::Container* server, const std::optional<std::string>& id) {
    QVLib::AutoContainer context = QVLib::Container::create(server);
    if (id) context->setParam(QVLib::ParamName::Id, *id);
    return context;
}

}  // namespace

// ---- Reply fields ----

bool ReplyFields::readBool(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    while (at < text.size() && text[at] == '0') ++at;
    if (at == text.size()) return false;
    const char c = text[at];
    return c == 't' || c == 'T' || c == 'y' || c == 'Y' || (c >= '1' && c <= '9');
}

int ReplyFields::readInt(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

std::string ReplyFields::parserErrorText(int code) {
    switch (code) {
        case JsonParser::kNotUtf8:
            return "The reply is not UTF-8 text";
        case JsonParser::kNotJson:
            return "The reply is not valid JSON";
        default:
            return "The reply could not be read";
    }
}

std::string ReplyFields::loaderErrorText(const LoaderError& error) {
    if (!error.description.empty()) return error.description;
    return error.domain + " error " + std::to_string(error.code);
}

// ---- The shared part ----

RecorderRequestBase::RecorderRequestBase(QVLib::Container* server, LoaderFactoryPtr loaders, int requestName)
    : server_(server), loaders_(std::move(loaders)), requestName_(requestName) {}

RecorderRequestBase::~RecorderRequestBase() {
    // The subclass has closed; this only lets a stray loader go.
    if (loader_) {
        loader_->clearDelegate();
        loader_->cancel();
    }
}

int RecorderRequestBase::prepare(const char* reentryLogged, const char* reentryGiven, bool logNumber,
                                 const char* missingText, QVLib::Request& request,
                                 std::string& failure) const {
    if (loader_) {
        QVLib::logError(__FILE__, __LINE__, reentryLogged, "");
        failure = reentryGiven;
        return -1;
    }
    if (!server_ || !server_->getApi() || !loaders_) {
        QVLib::logError(__FILE__, __LINE__, kMissingApi, "");
        failure = kMissingApi;
        return -2;
    }
    if (!server_->getApi()->getRequest(requestName_, request)) {
        if (logNumber)
            QVLib::logError(__FILE__, __LINE__, missingText, requestName_);
        else
            QVLib::logError(__FILE__, __LINE__, missingText, "");
        failure = missingText;
        return -3;
    }
    return 0;
}

int RecorderRequestBase::send(const QVLib::Request& request, const QVLib::Container* context,
                              const std::string& body, const std::vector<uint8_t>& rawBody) {
    QVLib::Request sent = request;
    // The given body takes the template's place; it is a value, never a
    // template, so the factory must not fill it.
    sent.body.clear();
    sent.bodyBytes.clear();
    UrlLoaderPtr loader = loaders_->loaderWithRequest(sent, shared_from_this(), 0, context);
    if (!loader) {
        QVLib::logError(__FILE__, __LINE__, kNoLoader, requestName_);
        return -4;
    }
    // Each value filled in is encoded for its place in the URL.
    loader->setStringRequest(
        QVLib::Container::expandTemplate(context, request.url, QVLib::TemplateEncoding::Url));
    if (!body.empty()) {
        loader->setBodyString(body);
    } else if (!rawBody.empty()) {
        loader->setBodyData(rawBody);
    }
    loader_ = std::move(loader);
    loader_->connect();
    return 0;
}

void RecorderRequestBase::closeRequest() {
    dropDelegate();
    cancelPending();
    if (UrlLoaderPtr loader = std::exchange(loader_, nullptr)) {
        loader->clearDelegate();
        loader->cancel();
    }
    server_.reset();
}

void RecorderRequestBase::urlLoaderComplete(QVIObjCUrlLoader& loader) {
    if (&loader != loader_.get()) return;
    // The loader holds this request only until it is closed below.
    const auto self = shared_from_this();
    const UrlLoaderPtr keep = loader_;
    replied(loader);
    closeRequest();
}

void RecorderRequestBase::urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& error) {
    if (&loader != loader_.get()) return;
    const auto self = shared_from_this();
    const UrlLoaderPtr keep = loader_;
    failed(error, loader);
    closeRequest();
}

// ---- Get ----

std::shared_ptr<QVMHGetRequest> QVMHGetRequest::initWithServer(QVLib::Container* server,
                                                               LoaderFactoryPtr loaders, int requestName) {
    return std::make_shared<QVMHGetRequest>(server, std::move(loaders), requestName);
}

QVMHGetRequest::QVMHGetRequest(QVLib::Container* server, LoaderFactoryPtr loaders, int requestName)
    : RecorderRequestBase(server, std::move(loaders), requestName) {}

QVMHGetRequest::~QVMHGetRequest() {
    closeRequest();
}

int QVMHGetRequest::getResourceWithBlock(GetBlock block) {
    return getResourceWithContainer(nullptr, std::move(block));
}

int QVMHGetRequest::getResourceWithContainer(QVLib::Container* context, GetBlock block) {
    QVLib::Request request;
    std::string failure;
    const int result = prepare("reentry to getResourceWithBlock", "reentry to getResourceWithBlock", true,
                               kMissingRequest, request, failure);
    if (result != 0) {
        if (block) block(*this, failure, nullptr, nullptr);
        return result;
    }
    // Attached before the loader starts, so an outcome reported at once finds it.
    block_ = std::move(block);
    const int sent = send(request, context ? context : server_.get());
    if (sent != 0) runOnce(block_, *this, std::string(kNoLoader), nullptr, nullptr);
    return sent;
}

void QVMHGetRequest::replied(QVIObjCUrlLoader& loader) {
    const Parsed parsed = parseReply(loader);
    const std::vector<uint8_t>& bytes = loader.totalData();
    const bool emptyObject = isObject(parsed) && parsed.value->toMap().isEmpty();
    if (isArray(parsed) || (isObject(parsed) && (!emptyObject || emptyObject_ == EmptyObject::Answer))) {
        runOnce(block_, *this, OptionalText(), &*parsed.value, &bytes);
    } else {
        // A bare value, null or an object without members reads as JSON but
        // is no resource: a failure with a text, never a callback that looks
        // like success.
        runOnce(block_, *this,
                parsed.value ? OptionalText(QVMHListRequest::kInvalidResponse) : parserError(parsed), nullptr,
                &bytes);
    }
}

void QVMHGetRequest::failed(const LoaderError& error, QVIObjCUrlLoader& loader) {
    const std::vector<uint8_t>& bytes = loader.totalData();
    runOnce(block_, *this, OptionalText(ReplyFields::loaderErrorText(error)), nullptr, &bytes);
}

void QVMHGetRequest::cancelPending() {
    runOnce(block_, *this, OptionalText("Cancelled"), nullptr, nullptr);
}

// ---- List ----

std::shared_ptr<QVMHListRequest> QVMHListRequest::initWithServer(
    QVLib::Container* server, LoaderFactoryPtr loaders, std::shared_ptr<QVMIListRequestDelegate> delegate,
    int requestName) {
    return std::make_shared<QVMHListRequest>(server, std::move(loaders), std::move(delegate), requestName);
}

QVMHListRequest::QVMHListRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                                 std::shared_ptr<QVMIListRequestDelegate> delegate, int requestName)
    : RecorderRequestBase(server, std::move(loaders), requestName), delegate_(std::move(delegate)) {}

QVMHListRequest::~QVMHListRequest() {
    closeRequest();
}

int QVMHListRequest::listResourcesWithBlock(ListBlock block) {
    QVLib::Request request;
    std::string failure;
    const int result = prepare("reentry to listResources", "reentry to listResources.", false,
                               kMissingRequest, request, failure);
    if (result != 0) {
        if (block) block(*this, failure, nullptr);
        return result;
    }
    // Attached before the loader starts, so an outcome reported at once finds it.
    block_ = std::move(block);
    const int sent = send(request, server_.get());
    if (sent != 0) runOnce(block_, *this, std::string(kNoLoader), nullptr);
    return sent;
}

void QVMHListRequest::report(const OptionalText& blockText, const OptionalText& delegateText,
                             QVLib::Container* list) {
    if (block_) {
        runOnce(block_, *this, blockText, list);
        return;
    }
    if (const auto delegate = delegate_) {
        if (list)
            delegate->OnListRequestDone(*this, list);
        else
            delegate->OnListRequestFailed(*this, delegateText);
    }
}

void QVMHListRequest::replied(QVIObjCUrlLoader& loader) {
    const std::optional<std::string> contentType = loader.responseContentType();
    if (!contentType || *contentType != kJsonContentType) {
        const std::vector<uint8_t>& data = loader.totalData();
        // The start of the body says what the server meant; it may quote a request.
        const std::size_t logged = std::min(data.size(), kLoggedBodyBytes);
        QVLib::logError(__FILE__, __LINE__, contentType.value_or(""),
                        QVLib::Util::redact(
                            std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(logged))));
        report(std::string(kServerError), std::string(kServerError), nullptr);
        return;
    }
    const Parsed parsed = parseReply(loader);
    if (!isArray(parsed)) {
        report(std::string(kInvalidResponse), parserError(parsed), nullptr);
        return;
    }
    QVLib::AutoContainer list = QVLib::Container::create();
    childrenFromArray(list.get(), *parsed.value);
    report(std::nullopt, std::nullopt, list.get());
}

void QVMHListRequest::failed(const LoaderError& error, QVIObjCUrlLoader&) {
    const std::string text = ReplyFields::loaderErrorText(error);
    report(text, text, nullptr);
}

void QVMHListRequest::cancelPending() {
    runOnce(block_, *this, OptionalText("Operation Cancelled"), nullptr);
}

void QVMHListRequest::childrenFromArray(QVLib::Container* list, const QVariant& array) {
    if (!list || array.typeId() != QMetaType::QVariantList) return;
    for (const QVariant& element : array.toList()) {
        if (element.typeId() != QMetaType::QVariantMap) continue;
        containerFromDict(list->createChild(), element);
    }
}

void QVMHListRequest::containerFromDict(QVLib::Container* container, const QVariant& object) {
    if (!container || object.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap members = object.toMap();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it.key() == QLatin1String("children")) {
            childrenFromArray(container, it.value());
            continue;
        }
        if (it.value().typeId() != QMetaType::QString) continue;
        const QVLib::ParamName id = QVLib::getParamByKey(it.key().toStdString());
        if (static_cast<int>(id) == 0) continue;
        container->setParam(id, it.value().toString().toStdString());
    }
}

// ---- Add ----

std::shared_ptr<QVMHAddRequest> QVMHAddRequest::initWithServer(
    QVLib::Container* server, LoaderFactoryPtr loaders, std::shared_ptr<QVMIAddRequestDelegate> delegate,
    int requestName) {
    return std::make_shared<QVMHAddRequest>(server, std::move(loaders), std::move(delegate), requestName);
}

QVMHAddRequest::QVMHAddRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                               std::shared_ptr<QVMIAddRequestDelegate> delegate, int requestName)
    : RecorderRequestBase(server, std::move(loaders), requestName), delegate_(std::move(delegate)) {}

QVMHAddRequest::~QVMHAddRequest() {
    closeRequest();
}

int QVMHAddRequest::addResourceWithBlock(const QVLib::Container* resource, AddBlock block,
                                         Children children) {
    return addBodyWithBlock(QVLib::VelmoraNvrApi::containerToJson(resource, children == Children::With),
                            std::move(block));
}

int QVMHAddRequest::addDictionaryWithBlock(const QVariant& dictionary, AddBlock block) {
    const QJsonDocument document = QJsonDocument::fromVariant(dictionary);
    if (dictionary.typeId() != QMetaType::QVariantMap || !document.isObject()) {
        QVLib::logError(__FILE__, __LINE__, kCannotConvert, "");
        if (block) block(*this, 0, std::string(kCannotConvert));
        return -10;
    }
    return addBodyWithBlock(document.toJson(QJsonDocument::Compact).toStdString(), std::move(block));
}

int QVMHAddRequest::addBodyWithBlock(const std::string& body, AddBlock block) {
    QVLib::Request request;
    std::string failure;
    const int result =
        prepare("reentry to addResource", "reentry to addResource", false, kMissingRequest, request, failure);
    if (result != 0) {
        if (block) block(*this, 0, failure);
        return result;
    }
    // Attached before the loader starts, so an outcome reported at once finds it.
    block_ = std::move(block);
    const int sent = send(request, server_.get(), body);
    if (sent != 0) runOnce(block_, *this, 0, std::string(kNoLoader));
    return sent;
}

void QVMHAddRequest::report(int id, const OptionalText& blockText, const OptionalText& delegateText) {
    if (block_) {
        runOnce(block_, *this, id, blockText);
        return;
    }
    if (const auto delegate = delegate_) {
        if (!blockText && !delegateText)
            delegate->OnAddRequestDone(*this, id);
        else
            delegate->OnAddRequestFailed(*this, delegateText);
    }
}

void QVMHAddRequest::replied(QVIObjCUrlLoader& loader) {
    const Parsed parsed = parseReply(loader);
    if (!isObject(parsed)) {
        const OptionalText error = parserError(parsed);
        // A failure always carries a text for the callback.
        report(0, error ? error : OptionalText(QVMHListRequest::kInvalidResponse), error);
        return;
    }
    const QVariantMap object = parsed.value->toMap();
    if (successOf(object)) {
        report(ReplyFields::readInt(member(object, "id").value_or("")), std::nullopt, std::nullopt);
        return;
    }
    const OptionalText message = member(object, "message");
    if (block_) {
        // A callback without a text reads as success; the refusal says so.
        runOnce(block_, *this, 0, OptionalText(message.value_or(kNotAdded)));
    } else if (const auto delegate = delegate_) {
        delegate->OnAddRequestFailed(*this, message);
    }
}

void QVMHAddRequest::failed(const LoaderError& error, QVIObjCUrlLoader&) {
    const std::string text = ReplyFields::loaderErrorText(error);
    report(0, text, text);
}

void QVMHAddRequest::cancelPending() {
    runOnce(block_, *this, 0, OptionalText("request cancelled"));
}

// ---- Update ----

std::shared_ptr<QVMHUpdateRequest> QVMHUpdateRequest::initWithServer(
    QVLib::Container* server, LoaderFactoryPtr loaders, std::shared_ptr<QVMIUpdateRequestDelegate> delegate,
    int requestName) {
    return std::make_shared<QVMHUpdateRequest>(server, std::move(loaders), std::move(delegate), requestName);
}

QVMHUpdateRequest::QVMHUpdateRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                                     std::shared_ptr<QVMIUpdateRequestDelegate> delegate, int requestName)
    : RecorderRequestBase(server, std::move(loaders), requestName), delegate_(std::move(delegate)) {}

QVMHUpdateRequest::~QVMHUpdateRequest() {
    closeRequest();
}

int QVMHUpdateRequest::updateResourceWithBlock(const QVLib::Container* resource, UpdateBlock block,
                                               Children children) {
    return updateResourceWithBody(resource,
                                  QVLib::VelmoraNvrApi::containerToJson(resource, children == Children::With),
                                  {}, std::move(block));
}

int QVMHUpdateRequest::updateResourceWithBody(const QVLib::Container* resource, const std::string& body,
                                              const std::vector<uint8_t>& rawBody, UpdateBlock block) {
    QVLib::Request request;
    std::string failure;
    const int result = prepare("reentry to updateResource", "reentry to updateResource", false,
                               kMissingRequest, request, failure);
    if (result != 0) {
        if (block) block(*this, failure);
        return result;
    }
    std::optional<std::string> id;
    if (resource && resource->hasParam(QVLib::ParamName::Id, true))
        id = resource->getParam(QVLib::ParamName::Id, true);
    const QVLib::AutoContainer context = resourceContext(server_.get(), id);
    // Attached before the loader starts, so an outcome reported at once finds it.
    block_ = std::move(block);
    const int sent = send(request, context.get(), body, rawBody);
    if (sent != 0) runOnce(block_, *this, std::string(kNoLoader));
    return sent;
}

void QVMHUpdateRequest::report(const OptionalText& blockText, const OptionalText& delegateText,
                               bool success) {
    if (block_) {
        runOnce(block_, *this, blockText);
        return;
    }
    if (const auto delegate = delegate_) {
        if (success)
            delegate->OnUpdateRequestDone(*this);
        else
            delegate->OnUpdateRequestFailed(*this, delegateText);
    }
}

void QVMHUpdateRequest::replied(QVIObjCUrlLoader& loader) {
    reportStatusReply(loader, kNotUpdated,
                      [this](const OptionalText& blockText, const OptionalText& delegateText, bool success) {
                          report(blockText, delegateText, success);
                      });
}

void QVMHUpdateRequest::failed(const LoaderError& error, QVIObjCUrlLoader&) {
    const std::string text = ReplyFields::loaderErrorText(error);
    report(text, text, false);
}

void QVMHUpdateRequest::cancelPending() {
    runOnce(block_, *this, OptionalText("request cancelled"));
}

// ---- Remove ----

std::shared_ptr<QVMHRemoveRequest> QVMHRemoveRequest::initWithServer(
    QVLib::Container* server, LoaderFactoryPtr loaders, std::shared_ptr<QVMIRemoveRequestDelegate> delegate,
    int requestName) {
    return std::make_shared<QVMHRemoveRequest>(server, std::move(loaders), std::move(delegate), requestName);
}

QVMHRemoveRequest::QVMHRemoveRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                                     std::shared_ptr<QVMIRemoveRequestDelegate> delegate, int requestName)
    : RecorderRequestBase(server, std::move(loaders), requestName), delegate_(std::move(delegate)) {
    if (!server || !server->getApi()) throw std::logic_error("nil in QVMHRemoveRequest");
}

QVMHRemoveRequest::~QVMHRemoveRequest() {
    closeRequest();
}

int QVMHRemoveRequest::removeResourceWithBlock(int id, RemoveBlock block) {
    QVLib::Request request;
    std::string failure;
    const int result = prepare("reentry to removeResource", "reentry to removeResource", true,
                               kMissingRequest, request, failure);
    if (result != 0) {
        if (block) block(*this, failure);
        return result;
    }
    const QVLib::AutoContainer context = resourceContext(server_.get(), std::to_string(id));
    // Attached before the loader starts, so an outcome reported at once finds it.
    block_ = std::move(block);
    const int sent = send(request, context.get());
    if (sent != 0) runOnce(block_, *this, std::string(kNoLoader));
    return sent;
}

void QVMHRemoveRequest::report(const OptionalText& blockText, const OptionalText& delegateText,
                               bool success) {
    if (block_) {
        runOnce(block_, *this, blockText);
        return;
    }
    if (const auto delegate = delegate_) {
        if (success)
            delegate->OnRemoveRequestDone(*this, -1);
        else
            delegate->OnRemoveRequestFailed(*this, delegateText);
    }
}

void QVMHRemoveRequest::replied(QVIObjCUrlLoader& loader) {
    reportStatusReply(loader, kNotRemoved,
                      [this](const OptionalText& blockText, const OptionalText& delegateText, bool success) {
                          report(blockText, delegateText, success);
                      });
}

void QVMHRemoveRequest::failed(const LoaderError& error, QVIObjCUrlLoader&) {
    const std::string text = ReplyFields::loaderErrorText(error);
    report(text, text, false);
}

void QVMHRemoveRequest::cancelPending() {
    runOnce(block_, *this, OptionalText("request cancelled"));
}

}  // namespace Bridge

#include "bridge/requests/RecorderJob.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QVariant>

#include <algorithm>
#include <cctype>
#include <climits>
#include <utility>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Container/TemplateExpansion.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/LogLevel.h"
#include "bridge/loaders/QVUrlLoaderFactory.h"
#include "bridge/wrappers/JsonParser.h"
#include "devices/Velmora/VelmoraNvrApi.h"

namespace Bridge {

namespace {

constexpr const char* kMissingApi = "missing api";
constexpr const char* kMissingRequest = "missing request";
constexpr const char* kNoLoader = "loader is not created";
constexpr const char* kReentry = "reentry to a recorder request";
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

Parsed parseReply(const QVIObjCUrlLoader& loader, JsonParser::Root root = JsonParser::Root::AsWritten) {
    Parsed parsed;
    // "{}", null and bare values keep their form, so that none of them reads
    // as an empty list.
    parsed.value = JsonParser::parse(bytesOf(loader.totalData()), &parsed.error, root);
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

// The failure text of a reply that is not of the expected form.
std::string formError(const Parsed& parsed) {
    return parserError(parsed).value_or(ReplyFields::kInvalidResponse);
}

bool aboutOneResource(ReplyForm form) {
    return form == ReplyForm::Updated || form == ReplyForm::Removed || form == ReplyForm::TypeSettings;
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

std::optional<std::chrono::seconds> ReplyFields::readRetryAfter(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t digits = at;
    long long seconds = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        seconds = seconds * 10 + (text[at] - '0');
        // A day at most: a longer wait is no reason to give up on a recorder.
        if (seconds > kMaxRetryAfter.count()) seconds = kMaxRetryAfter.count() + 1;
    }
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at == digits || at != text.size()) return std::nullopt;
    return std::min(std::chrono::seconds(seconds), kMaxRetryAfter);
}

std::string ReplyFields::loaderErrorText(const LoaderError& error) {
    if (!error.description.empty()) return error.description;
    return error.domain + " error " + std::to_string(error.code);
}

void ReplyFields::childrenFromArray(QVLib::Container* list, const QVariant& array) {
    if (!list || array.typeId() != QMetaType::QVariantList) return;
    for (const QVariant& element : array.toList()) {
        if (element.typeId() != QMetaType::QVariantMap) continue;
        containerFromDict(list->createChild(), element);
    }
}

void ReplyFields::containerFromDict(QVLib::Container* container, const QVariant& object) {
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

// ---- The request ----

RecorderRequest RecorderRequest::about(RecorderOperation operation, const QVLib::Container* resource,
                                       std::string body) {
    RecorderRequest request;
    request.operation = operation;
    if (resource && resource->hasParam(QVLib::ParamName::Id, QVLib::Inherit::Yes))
        request.resourceId = resource->getParam(QVLib::ParamName::Id, QVLib::Inherit::Yes);
    request.body = std::move(body);
    return request;
}

std::string RecorderRequest::containerBody(const QVLib::Container* resource, Children children) {
    return QVLib::VelmoraNvrApi::containerToJson(resource, children == Children::With);
}

std::optional<std::string> RecorderRequest::dictionaryBody(const QVariant& dictionary) {
    const QJsonDocument document = QJsonDocument::fromVariant(dictionary);
    if (dictionary.typeId() != QMetaType::QVariantMap || !document.isObject()) return std::nullopt;
    return document.toJson(QJsonDocument::Compact).toStdString();
}

// ---- The job ----

// Held by the loader; forwards to the job until the job detaches it.
class RecorderJob::Listener final : public QVUrlLoaderCallback,
                                    public std::enable_shared_from_this<Listener> {
  public:
    explicit Listener(RecorderJob* job) : job_(job) {}
    void detach() { job_ = nullptr; }

    // Each holds the listener: the job lets the loader drop it while it reports.
    void urlLoaderComplete(QVIObjCUrlLoader& loader) override {
        const auto self = shared_from_this();
        if (job_ && &loader == job_->loader_.get()) job_->replied(loader);
    }
    void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& error) override {
        const auto self = shared_from_this();
        if (job_ && &loader == job_->loader_.get()) job_->failed(loader, error);
    }

  private:
    RecorderJob* job_;
};

RecorderJob::RecorderJob(QVLib::Container* recorder, LoaderFactoryPtr loaders, RecorderRequest request)
    : recorder_(recorder), loaders_(std::move(loaders)), request_(std::move(request)) {}

RecorderJob::~RecorderJob() {
    cancel();
}

void RecorderJob::detach() {
    if (const std::shared_ptr<Listener> listener = std::exchange(listener_, nullptr)) listener->detach();
    if (const UrlLoaderPtr loader = std::exchange(loader_, nullptr)) {
        loader->clearDelegate();
        loader->cancel();
    }
}

void RecorderJob::cancel() {
    // Also before its start: a cancelled job never sends.
    state_ = State::Finished;
    completion_ = nullptr;
    detach();
    recorder_.reset();
}

void RecorderJob::finish(const RecorderReply& reply) {
    state_ = State::Finished;
    RecorderCompletion completion = std::exchange(completion_, nullptr);
    detach();
    recorder_.reset();
    // Last: the completion may destroy this job.
    if (completion) completion(reply);
}

int RecorderJob::start(RecorderCompletion completion) {
    if (state_ != State::Idle) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, kReentry, request_.operation.number);
        return -1;
    }
    state_ = State::Running;
    completion_ = std::move(completion);
    const auto fail = [this](int result, const char* text) {
        RecorderReply reply;
        reply.error = std::string(text);
        finish(reply);
        return result;
    };
    if (!recorder_ || !recorder_->getApi() || !loaders_) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, kMissingApi, "");
        return fail(-2, kMissingApi);
    }
    QVLib::Request request;
    if (!recorder_->getApi()->getRequest(request_.operation.number, request)) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, kMissingRequest,
                        request_.operation.number);
        return fail(-3, kMissingRequest);
    }

    // The Container that fills the path: given, one about the resource, or
    // the recorder Container.
    QVLib::AutoContainer own;
    const QVLib::Container* context = request_.context;
    if (!context && aboutOneResource(request_.operation.form)) {
        own = QVLib::Container::create(recorder_.get());
        if (request_.resourceId) own->setParam(QVLib::ParamName::Id, *request_.resourceId);
        context = own.get();
    }
    if (!context) context = recorder_.get();

    QVLib::Request sent = request;
    // The given body takes the template's place; it is a value, never a
    // template, so the factory must not fill it.
    sent.body.clear();
    sent.bodyBytes.clear();
    listener_ = std::make_shared<Listener>(this);
    UrlLoaderPtr loader = loaders_->loaderWithRequest(sent, listener_, 0, context);
    if (!loader) {
        QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, kNoLoader, request_.operation.number);
        return fail(-4, kNoLoader);
    }
    // Each value filled in is encoded for its place in the URL.
    loader->setStringRequest(
        QVLib::Container::expandTemplate(context, request.url, QVLib::TemplateEncoding::Url));
    if (!request_.body.empty()) {
        loader->setBodyString(request_.body);
    } else if (!request_.rawBody.empty()) {
        loader->setBodyData(request_.rawBody);
    }
    loader_ = std::move(loader);
    // Attached before the loader starts, so an outcome reported at once finds the job.
    const UrlLoaderPtr keep = loader_;
    keep->connect();
    return 0;
}

void RecorderJob::failed(QVIObjCUrlLoader& loader, const LoaderError& error) {
    // The loader outlives the completion, which may destroy this job.
    const UrlLoaderPtr keep = loader_;
    RecorderReply reply;
    reply.error = ReplyFields::loaderErrorText(error);
    reply.bytes = &loader.totalData();
    reply.status = std::max(0, loader.responseStatusCode());
    if (const std::optional<std::string> wait =
            findHeaderField(loader.allResponseHeaderFields(), "Retry-After"))
        reply.retryAfter = ReplyFields::readRetryAfter(*wait);
    reply.failure = reply.status >= 300 ? RecorderReply::Failure::Status : RecorderReply::Failure::Connection;
    finish(reply);
}

void RecorderJob::replied(QVIObjCUrlLoader& loader) {
    // What the reply points to lives in this frame and in the loader, both
    // past the completion, which may destroy this job.
    const UrlLoaderPtr keep = loader_;
    const std::vector<uint8_t>& bytes = loader.totalData();
    RecorderReply reply;
    reply.bytes = &bytes;
    QVLib::AutoContainer list;
    QVLib::CapabilityList settings;
    std::optional<QVariant> types;
    Parsed parsed;

    switch (request_.operation.form) {
        case ReplyForm::Resource:
        case ReplyForm::ResourceOrEmpty: {
            parsed = parseReply(loader);
            const bool emptyObject = isObject(parsed) && parsed.value->toMap().isEmpty();
            if (isArray(parsed) || (isObject(parsed) && (!emptyObject || request_.operation.form ==
                                                                             ReplyForm::ResourceOrEmpty))) {
                reply.value = &*parsed.value;
            } else {
                // A bare value, null or an object without members reads as
                // JSON but is no resource: a failure, never a reply that
                // looks like success.
                reply.error = formError(parsed);
            }
            break;
        }
        case ReplyForm::List: {
            const std::optional<std::string> contentType = loader.responseContentType();
            if (!contentType || *contentType != ReplyFields::kJsonContentType) {
                // The start of the body says what the server meant; it may quote a request.
                const std::size_t logged = std::min(bytes.size(), kLoggedBodyBytes);
                QVLib::logError(QVLib::LogTag::Bridge, __FILE__, __LINE__, contentType.value_or(""),
                                QVLib::Util::redact(std::string(
                                    bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(logged))));
                reply.error = std::string(ReplyFields::kServerError);
                break;
            }
            parsed = parseReply(loader);
            if (!isArray(parsed)) {
                reply.error = std::string(ReplyFields::kInvalidResponse);
                break;
            }
            list = QVLib::Container::create();
            ReplyFields::childrenFromArray(list.get(), *parsed.value);
            reply.list = list.get();
            break;
        }
        case ReplyForm::Added:
        case ReplyForm::Updated:
        case ReplyForm::Removed: {
            parsed = parseReply(loader);
            if (!isObject(parsed)) {
                reply.error = formError(parsed);
                break;
            }
            const QVariantMap object = parsed.value->toMap();
            if (successOf(object)) {
                if (request_.operation.form == ReplyForm::Added)
                    reply.id = ReplyFields::readInt(member(object, "id").value_or(""));
                break;
            }
            // A refusal always carries a text: the recorder's, or the form's own.
            const char* refusal = request_.operation.form == ReplyForm::Added     ? ReplyFields::kNotAdded
                                  : request_.operation.form == ReplyForm::Updated ? ReplyFields::kNotUpdated
                                                                                  : ReplyFields::kNotRemoved;
            reply.error = member(object, "message").value_or(refusal);
            reply.failure = RecorderReply::Failure::Refused;
            break;
        }
        case ReplyForm::CameraTypes: {
            parsed = parseReply(loader, JsonParser::Root::EmptyAsList);
            if (!isObject(parsed)) {
                reply.error = formError(parsed);
                break;
            }
            const QVariantMap object = parsed.value->toMap();
            const int version =
                ReplyFields::readInt(object.value(QStringLiteral("ver")).toString().toStdString());
            if (version >= 2) {
                reply.byBrands = true;
                break;
            }
            types = object.value(QStringLiteral("types"));
            if (types->typeId() == QMetaType::QVariantList)
                reply.value = &*types;
            else
                reply.error = std::string(ReplyFields::kInvalidResponse);
            break;
        }
        case ReplyForm::TypeSettings:
            if (QVLib::parseCameraTypeCapabilities(std::string(bytes.begin(), bytes.end()), settings) == 0)
                reply.settings = &settings;
            else
                reply.error = std::string(ReplyFields::kInvalidResponse);
            break;
    }
    if (reply.error && reply.failure == RecorderReply::Failure::None)
        reply.failure = RecorderReply::Failure::Unreadable;
    finish(reply);
}

}  // namespace Bridge

#include "bridge/requests/CameraTypeRequests.h"

#include <QByteArray>
#include <QVariant>

#include <stdexcept>
#include <utility>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "QVLib/Container/ParamName.h"
#include "bridge/wrappers/JsonParser.h"

namespace Bridge {

namespace {

void requireApi(const QVLib::Container* server, const char* text) {
    if (!server || !server->getApi()) throw std::logic_error(text);
}

// The context of a settings request: below the recorder Container, with
// the type name or the camera id as its Id.
QVLib::AutoContainer settingsContext(QVLib::Container* server, const std::string& id) {
    QVLib::AutoContainer context = QVLib::Container::create(server);
    context->setParam(QVLib::ParamName::Id, id);
    return context;
}

// 0 with the settings read from the reply; -1 when the reader rejects it.
int readSettings(const QVIObjCUrlLoader& loader, QVLib::CapabilityList& settings) {
    const std::vector<uint8_t>& data = loader.totalData();
    return QVLib::parseCameraTypeCapabilities(std::string(data.begin(), data.end()), settings);
}

}  // namespace

// ---- Type list ----

std::shared_ptr<QVMHListCameraTypesRequest> QVMHListCameraTypesRequest::initWithServer(
    QVLib::Container* server, LoaderFactoryPtr loaders,
    std::shared_ptr<QVMIListCameraTypesRequestDelegate> delegate) {
    return std::make_shared<QVMHListCameraTypesRequest>(server, std::move(loaders), std::move(delegate));
}

QVMHListCameraTypesRequest::QVMHListCameraTypesRequest(
    QVLib::Container* server, LoaderFactoryPtr loaders,
    std::shared_ptr<QVMIListCameraTypesRequestDelegate> delegate)
    : RecorderRequestBase(server, std::move(loaders), kRequestNumber), delegate_(std::move(delegate)) {
    requireApi(server, "nil in QVMHListCameraTypesRequest");
}

QVMHListCameraTypesRequest::~QVMHListCameraTypesRequest() {
    closeRequest();
}

int QVMHListCameraTypesRequest::listCameraTypes() {
    QVLib::Request request;
    std::string failure;
    const int result = prepare("reentry to listCameraTypes", "reentry to listCameraTypes", false,
                               "missing arListCameraTypes", request, failure);
    if (result != 0) return result;
    return send(request, server_.get());
}

void QVMHListCameraTypesRequest::replied(QVIObjCUrlLoader& loader) {
    const auto delegate = delegate_;
    if (!delegate) return;
    const std::vector<uint8_t>& data = loader.totalData();
    int error = 0;
    const std::optional<QVariant> value = JsonParser::parse(
        QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())), &error);
    if (!value || value->typeId() != QMetaType::QVariantMap) {
        delegate->listTypesFailed(*this,
                                  value ? OptionalText() : OptionalText(ReplyFields::parserErrorText(error)));
        return;
    }
    const QVariantMap object = value->toMap();
    const int version = ReplyFields::readInt(object.value(QStringLiteral("ver")).toString().toStdString());
    if (version >= 2) {
        delegate->listTypesByBrands(*this, data);
        return;
    }
    const QVariant types = object.value(QStringLiteral("types"));
    if (types.typeId() == QMetaType::QVariantList)
        delegate->listTypesDone(*this, types);
    else
        delegate->listTypesFailed(*this, std::nullopt);
}

void QVMHListCameraTypesRequest::failed(const LoaderError& error, QVIObjCUrlLoader&) {
    if (const auto delegate = delegate_)
        delegate->listTypesFailed(*this, ReplyFields::loaderErrorText(error));
}

// ---- One type's settings ----

std::shared_ptr<QVMHGetCameraTypeRequest> QVMHGetCameraTypeRequest::initWithServer(
    QVLib::Container* server, LoaderFactoryPtr loaders,
    std::shared_ptr<QVMIGetCameraTypeRequestDelegate> delegate) {
    return std::make_shared<QVMHGetCameraTypeRequest>(server, std::move(loaders), std::move(delegate));
}

QVMHGetCameraTypeRequest::QVMHGetCameraTypeRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                                                   std::shared_ptr<QVMIGetCameraTypeRequestDelegate> delegate)
    : RecorderRequestBase(server, std::move(loaders), kRequestNumber), delegate_(std::move(delegate)) {
    requireApi(server, "nil in QVMHGetCameraTypeRequest");
}

QVMHGetCameraTypeRequest::~QVMHGetCameraTypeRequest() {
    closeRequest();
}

int QVMHGetCameraTypeRequest::getCameraType(const std::string& typeName) {
    QVLib::Request request;
    std::string failure;
    const int result = prepare("reentry to getCameraType", "reentry to getCameraType", false,
                               "missing arGetCameraType", request, failure);
    if (result != 0) return result;
    const QVLib::AutoContainer context = settingsContext(server_.get(), typeName);
    return send(request, context.get());
}

void QVMHGetCameraTypeRequest::replied(QVIObjCUrlLoader& loader) {
    const auto delegate = delegate_;
    if (!delegate) return;
    QVLib::CapabilityList settings;
    if (readSettings(loader, settings) == 0)
        delegate->getCameraTypeDone(*this, settings);
    else
        delegate->getCameraTypeFailed(*this, std::nullopt);
}

void QVMHGetCameraTypeRequest::failed(const LoaderError& error, QVIObjCUrlLoader&) {
    if (const auto delegate = delegate_)
        delegate->getCameraTypeFailed(*this, ReplyFields::loaderErrorText(error));
}

// ---- The settings of a configured camera's type ----

std::shared_ptr<QVMHGetCameraInstanceTypeRequest> QVMHGetCameraInstanceTypeRequest::initWithServer(
    QVLib::Container* server, LoaderFactoryPtr loaders,
    std::shared_ptr<QVMIGetCameraInstanceTypeRequestDelegate> delegate) {
    return std::make_shared<QVMHGetCameraInstanceTypeRequest>(server, std::move(loaders),
                                                              std::move(delegate));
}

QVMHGetCameraInstanceTypeRequest::QVMHGetCameraInstanceTypeRequest(
    QVLib::Container* server, LoaderFactoryPtr loaders,
    std::shared_ptr<QVMIGetCameraInstanceTypeRequestDelegate> delegate)
    : RecorderRequestBase(server, std::move(loaders), kRequestNumber), delegate_(std::move(delegate)) {
    requireApi(server, "nil in QVMHGetCameraInstanceTypeRequest");
}

QVMHGetCameraInstanceTypeRequest::~QVMHGetCameraInstanceTypeRequest() {
    closeRequest();
}

int QVMHGetCameraInstanceTypeRequest::getCameraInstanceType(int cameraId) {
    QVLib::Request request;
    std::string failure;
    const int result = prepare("reentry to getCameraInstanceType", "reentry to getCameraInstanceType", false,
                               "missing arGetCameraInstanceType", request, failure);
    if (result != 0) return result;
    const QVLib::AutoContainer context = settingsContext(server_.get(), std::to_string(cameraId));
    return send(request, context.get());
}

void QVMHGetCameraInstanceTypeRequest::replied(QVIObjCUrlLoader& loader) {
    const auto delegate = delegate_;
    if (!delegate) return;
    QVLib::CapabilityList settings;
    if (readSettings(loader, settings) == 0)
        delegate->getCameraInstanceTypeDone(*this, settings);
    else
        delegate->getCameraInstanceTypeFailed(*this, std::nullopt);
}

void QVMHGetCameraInstanceTypeRequest::failed(const LoaderError& error, QVIObjCUrlLoader&) {
    if (const auto delegate = delegate_)
        delegate->getCameraInstanceTypeFailed(*this, ReplyFields::loaderErrorText(error));
}

}  // namespace Bridge

// The recorder client's PTZ moves, preset recalls and preset lists, the push
// device registration and the client's saved form. The recorder drives the
// camera: every request here goes to the recorder's HTTP API, never to the
// camera's own PTZ interface.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <stdexcept>

#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "bridge/wrappers/JsonParser.h"
#include "viewer/clients/QVMHClient.h"
#include "viewer/log/Logger.h"
#include "viewer/support/CommonStrings.h"
#include "viewer/support/ContainerDict.h"

namespace Viewer {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

constexpr int kStopRequest = QVLib::arPtzStop;          // 210 continuousStop
constexpr int kZoomStopRequest = QVLib::arPtzZoomStop;  // 211 continuousZoomStop
constexpr int kGotoPresetRequest = QVLib::arPtzGotoPreset;
constexpr int kPresetListRequest = 223;
constexpr int kPushRegistrationRequest = 224;
// Bit 0 of stopPTZ's flags: a zoom is being stopped.
constexpr int kPtzStopZoomFlag = 1;

// What a preset list loader carries: the camera it was asked for, held so
// that a camera removed meanwhile is never mistaken for a new one.
struct PresetListOwner {
    AutoContainer camera;
};

}  // namespace

Bridge::UrlLoaderPtr QVMHClient::sendRequest(int requestId, int key, Container* cont) {
    const Container* c = container();
    if (!c || !cont) return nullptr;
    const QVLib::IHttpApi* api = c->getApi();
    QVLib::Request request;
    if (!api || !api->getRequest(requestId, request)) return nullptr;
    return createLoader(request, key, cont);
}

int QVMHClient::startPTZ(int ptzRequestId, Container* camera, QVIPtzClient* /*ptzClient*/) {
    const Bridge::UrlLoaderPtr loader = sendRequest(ptzRequestId, kPtzKey, camera);
    if (!loader) return -1;
    loader->connect();
    return 0;
}

int QVMHClient::stopPTZ(Container* camera, int flags, QVIPtzClient* /*ptzClient*/) {
    const Container* c = container();
    if (!c) return -1;
    const QVLib::IHttpApi* api = c->getApi();
    const bool zoom = (flags & kPtzStopZoomFlag) != 0 && api && api->hasRequest(kZoomStopRequest);
    return startPTZ(zoom ? kZoomStopRequest : kStopRequest, camera, nullptr);
}

int QVMHClient::selectPtzPreset(Container* preset, QVIPtzClient* /*ptzClient*/) {
    const Bridge::UrlLoaderPtr loader = sendRequest(kGotoPresetRequest, kPtzPresetKey, preset);
    if (!loader) return -1;
    loader->connect();
    return 0;
}

int QVMHClient::downloadPtzPresetsForCamera(Container* camera) {
    // A camera with children knows its presets already.
    if (!camera || !container() || camera->getChildCount() > 0) return -1;
    const Bridge::UrlLoaderPtr loader = sendRequest(kPresetListRequest, kPtzPresetListKey, camera);
    if (!loader) return -1;
    loader->setCUserData(camera);
    loader->setUserData2(std::make_shared<PresetListOwner>(PresetListOwner{AutoContainer(camera)}));
    loader->connect();
    return 0;
}

void QVMHClient::onRequestPtzPresetsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto manager = manager_.lock();
    Container* c = container();
    const auto owner = std::static_pointer_cast<PresetListOwner>(loader.userData2());
    if (!manager || !c || !owner) return;
    Container* camera = owner->camera.get();
    if (!c->hasChild(camera)) return;

    const std::vector<uint8_t>& data = loader.totalData();
    const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    const QString text = QString::fromUtf8(bytes);
    const std::optional<QVariant> reply = Bridge::JsonParser::parse(bytes);
    const QVariantList presets =
        reply && reply->typeId() == QMetaType::QVariantList ? reply->toList() : QVariantList();
    if (presets.isEmpty()) {
        raiseAlert(log_.get(), __FILE__, __LINE__, c,
                   QString::fromStdString(camera->getParam(ParamName::Name, Inherit::Yes)),
                   localized(kNoPresetsText, "QVMHClient"), text, QString());
        manager->downloadedPtzPresets(*this, camera);
        return;
    }
    for (const QVariant& element : presets) {
        if (element.typeId() != QMetaType::QVariantMap) {
            // The list breaks off here; the presets read so far stay.
            Logger::logException(__FILE__, __LINE__, std::runtime_error("preset is not an object"), text);
            manager->downloadedPtzPresets(*this, nullptr);
            return;
        }
        const QVariantMap preset = element.toMap();
        if (!preset.contains("Id") || !preset.contains("Name")) continue;
        Container* child = camera->createChild();
        child->setParam(ParamName::Name, preset.value("Name").toString().toStdString());
        child->setParamInt(ParamName::Id, QVContainerDict::intValue(preset.value("Id")));
    }
    manager->downloadedPtzPresets(*this, camera);
}

void QVMHClient::registeredAPNWithDevice(const std::string& device) {
    Container* c = container();
    if (!c) return;
    apnsDeviceString_ = device;
    if (c->getParamInt(kOnlineState, Inherit::Yes) == 0) return;
    const QVLib::IHttpApi* api = c->getApi();
    if (!api || !api->hasRequest(kPushRegistrationRequest)) return;
    // D lands in the request's path, which the loaders fill without
    // encoding: the token goes in as one percent-encoded segment (a device
    // token is hex, which this leaves as it is).
    c->setParam(ParamName::D, QUrl::toPercentEncoding(QString::fromStdString(device)).toStdString());
    const Bridge::UrlLoaderPtr loader = sendRequest(kPushRegistrationRequest, kPushRegistrationKey, c);
    if (!loader) return;
    loader->connect();
    apnsDeviceString_.clear();
}

int QVMHClient::loadFromDict(const QVariantMap& dict) {
    if (Container* c = container()) QVContainerDict::loadFromDict(dict, c);
    return 0;
}

QVariantMap QVMHClient::saveToDict() {
    Container* c = container();
    if (!c) return {};
    QVariantMap dict = QVContainerDict::saveToDictionary2(c, picturesFolder_);
    // The certificate the user trusted is kept with the entry (the run-time
    // parameters are not saved otherwise); loadFromDict reads it back.
    const std::string pin = c->getParam(ParamName::CertificatePin, Inherit::No);
    if (!pin.empty())
        dict.insert(QString::number(static_cast<int>(ParamName::CertificatePin)),
                    QString::fromStdString(pin));
    return dict;
}

}  // namespace Viewer

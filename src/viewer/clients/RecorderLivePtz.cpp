#include "viewer/clients/RecorderLivePtz.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "bridge/wrappers/JsonParser.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/log/Logger.h"
#include "viewer/support/CommonStrings.h"
#include "viewer/support/ContainerDict.h"

namespace Viewer {

using QVLib::AutoContainer;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

namespace {

constexpr int kLiveVideoRequest = 101;
constexpr int kLiveImageRequest = 102;
constexpr int kStopRequest = QVLib::arPtzStop;          // 210 continuousStop
constexpr int kZoomStopRequest = QVLib::arPtzZoomStop;  // 211 continuousZoomStop
constexpr int kGotoPresetRequest = QVLib::arPtzGotoPreset;
constexpr int kPresetListRequest = 223;
// Bit 0 of stopPTZ's flags: a zoom is being stopped.
constexpr int kPtzStopZoomFlag = 1;

// What a preset list loader carries: the camera it was asked for, held so
// that a camera removed meanwhile is never mistaken for a new one.
struct PresetListOwner {
    AutoContainer camera;
};

}  // namespace

RecorderLivePtz::RecorderLivePtz(RecorderClientHost& host, std::shared_ptr<Logger> log)
    : host_(host), log_(std::move(log)) {}

int RecorderLivePtz::startLiveVideo(int /*cameraId*/, const NvrVideoDelegatePtr& /*receiver*/) {
    return -1;
}

int RecorderLivePtz::stopLiveVideo(int /*cameraId*/, const NvrVideoDelegatePtr& /*receiver*/) {
    return -1;
}

void RecorderLivePtz::loaderComplete(Bridge::QVIObjCUrlLoader& loader) {
    if (loader.key() == RecorderClientHost::kPtzPresetListKey)
        onRequestPtzPresetsComplete(loader);
    else if (loader.key() == RecorderClientHost::kThumbKey)
        onGetThumbnailComplete(loader);
}

// ---- Camera pictures ----

void RecorderLivePtz::requestThumbImage(Container* camera) {
    Container* client = host_.container();
    if (!camera || !client) return;
    if (client->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return;
    if (camera->getParamInt(ParamName::IsThumbRequested, Inherit::Yes) != 0) return;
    const QVLib::IHttpApi* api = client->getApi();
    if (!api) return;
    QVLib::Request request;
    const auto oneResponse = [&](int id) {
        return api->getDeviceRequest(id, client, request) && request.mode == QVLib::Request::ModeOne;
    };
    if (!oneResponse(kLiveImageRequest) && !oneResponse(kLiveVideoRequest)) return;
    // Asked once per camera Container: nothing clears the mark.
    camera->setParamInt(ParamName::IsThumbRequested, 1);
    const Bridge::UrlLoaderPtr loader = host_.createLoader(request, RecorderClientHost::kThumbKey, camera);
    if (!loader) return;
    loader->setUserData2(std::make_shared<AutoContainer>(camera));
    loader->connect();
}

void RecorderLivePtz::onGetThumbnailComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto camera = std::static_pointer_cast<AutoContainer>(loader.userData2());
    loader.setUserData2(nullptr);
    const std::vector<uint8_t>& data = loader.totalData();
    if (data.empty()) {
        Logger::logError(__FILE__, __LINE__, "CLIC: zero sample", QString());
        return;
    }
    Container* client = host_.container();
    if (!camera || !*camera || !client || !client->containsContainer(camera->get())) return;
    if (const QVLib::AutoVideoSample picture =
            QVLib::VideoSample::createJpegFromBuffer(data.data(), data.size()))
        (*camera)->setSample(picture);
    if (const auto manager = host_.manager()) manager->loadedThumbForCam(host_.client(), camera->get());
}

// ---- PTZ ----

int RecorderLivePtz::startPTZ(int ptzRequestId, Container* camera, QVIPtzClient* /*ptzClient*/) {
    const Bridge::UrlLoaderPtr loader = host_.sendRequest(ptzRequestId, RecorderClientHost::kPtzKey, camera);
    if (!loader) return -1;
    loader->connect();
    return 0;
}

int RecorderLivePtz::stopPTZ(Container* camera, int flags, QVIPtzClient* /*ptzClient*/) {
    const Container* c = host_.container();
    if (!c) return -1;
    const QVLib::IHttpApi* api = c->getApi();
    const bool zoom = (flags & kPtzStopZoomFlag) != 0 && api && api->hasRequest(kZoomStopRequest);
    return startPTZ(zoom ? kZoomStopRequest : kStopRequest, camera, nullptr);
}

int RecorderLivePtz::selectPtzPreset(Container* preset, QVIPtzClient* /*ptzClient*/) {
    const Bridge::UrlLoaderPtr loader =
        host_.sendRequest(kGotoPresetRequest, RecorderClientHost::kPtzPresetKey, preset);
    if (!loader) return -1;
    loader->connect();
    return 0;
}

int RecorderLivePtz::downloadPtzPresetsForCamera(Container* camera) {
    // A camera with children knows its presets already.
    if (!camera || !host_.container() || camera->getChildCount() > 0) return -1;
    const Bridge::UrlLoaderPtr loader =
        host_.sendRequest(kPresetListRequest, RecorderClientHost::kPtzPresetListKey, camera);
    if (!loader) return -1;
    loader->setCUserData(camera);
    loader->setUserData2(std::make_shared<PresetListOwner>(PresetListOwner{AutoContainer(camera)}));
    loader->connect();
    return 0;
}

void RecorderLivePtz::onRequestPtzPresetsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto manager = host_.manager();
    Container* c = host_.container();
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
        manager->downloadedPtzPresets(host_.client(), camera);
        return;
    }
    for (const QVariant& element : presets) {
        if (element.typeId() != QMetaType::QVariantMap) {
            // The list breaks off here; the presets read so far stay.
            Logger::logException(__FILE__, __LINE__, std::runtime_error("preset is not an object"), text);
            manager->downloadedPtzPresets(host_.client(), nullptr);
            return;
        }
        const QVariantMap preset = element.toMap();
        if (!preset.contains("Id") || !preset.contains("Name")) continue;
        Container* child = camera->createChild();
        child->setParam(ParamName::Name, preset.value("Name").toString().toStdString());
        child->setParamInt(ParamName::Id, QVContainerDict::intValue(preset.value("Id")));
    }
    manager->downloadedPtzPresets(host_.client(), camera);
}

}  // namespace Viewer

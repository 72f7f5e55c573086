#include "viewer/clients/DeviceLivePtz.h"

#include <QStringList>

#include <algorithm>
#include <memory>
#include <utility>

#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/LogLevel.h"
#include "viewer/clients/QVClient.h"
#include "viewer/log/Logger.h"
#include "viewer/support/AppInformation.h"
#include "viewer/support/CommonStrings.h"

namespace Viewer {

namespace {

using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

constexpr const char* kNoPresets = "No PTZ Presets are available";
// The PTZ stop that ends a zoom alone (flags bit 0).
constexpr int kStopZoomFlag = 1;

}  // namespace

bool DeviceLivePtz::limitsStreams() const {
    const QVLib::IHttpApi* device = host_.api();
    return device && device->getMaxOpenStreams() > 0;
}

void DeviceLivePtz::countOpenStreams(int delta) {
    Container* client = host_.container();
    client->setParamInt(ParamName::OpenedLiveVideoStreamsCount,
                        client->getParamInt(ParamName::OpenedLiveVideoStreamsCount, Inherit::No) + delta);
}

void DeviceLivePtz::cancelRetries() {
    for (Platform::TimerId id : std::exchange(pictureRetries_, {})) host_.context().timers->cancel(id);
}

void DeviceLivePtz::requestThumbImage(Container* camera) {
    Container* client = host_.container();
    if (!camera || !host_.manager() || !client) return;
    if (client->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return;
    if (camera->getParamInt(ParamName::IsThumbRequested, Inherit::Yes) == 1) return;

    const ViewerSettings defaults;
    const ViewerSettings* chosen = host_.context().settings;
    const ViewerSettings& settings = chosen ? *chosen : defaults;
    double width = 0;
    double height = 0;
    settings.getThumbnailSize(width, height);
    camera->setParamInt(ParamName::Width, static_cast<int>(width));
    camera->setParamInt(ParamName::Height, static_cast<int>(height));
    camera->chooseNearestResolution();

    const QVLib::IHttpApi* device = host_.api();
    if (!device) return;
    if (device->hasQualityLevels() && camera->getParam(ParamName::Quality, Inherit::No).empty()) {
        camera->setParam(ParamName::Quality, device->getQualityValue(settings.getStreamQuality()));
    }
    QVLib::Request request;
    if (!device->getRequest(QVLib::arGetJpeg, request)) return;
    if (request.mode != QVLib::Request::ModeStream && request.mode != QVLib::Request::ModeOne) return;
    if (device->needsSession() && client->getParamInt(ParamName::IsSessionObtained, Inherit::No) == 0) return;

    if (const int most = device->getMaxOpenStreams(); most > 0) {
        const int open = client->getParamInt(ParamName::OpenedLiveVideoStreamsCount, Inherit::No);
        if (open >= most) return;
        client->setParamInt(ParamName::OpenedLiveVideoStreamsCount, open + 1);
    }
    // Never cleared: a camera gets one picture request from its client.
    camera->setParamInt(ParamName::IsThumbRequested, 1);

    const Container* parent = camera->getParent();
    // The leading "1": one retry is left.
    sendThumb(camera, "1 " + (parent ? parent->getParam(ParamName::Id, Inherit::Yes) : std::string()) + " " +
                          camera->getParam(ParamName::Id, Inherit::Yes));
}

void DeviceLivePtz::sendThumb(Container* camera, const std::string& text) {
    const QVLib::IHttpApi* device = host_.api();
    QVLib::Request request;
    if (!device || !device->getRequest(QVLib::arGetJpeg, request)) return;
    // A stream answers with pictures without end: the first is enough.
    const int limit = request.mode == QVLib::Request::ModeStream ? QVClient::kStreamPictureLimitBytes : 0;
    host_.send(QVLib::arGetJpeg, QVClient::kThumbKey, camera, camera, text, limit);
}

void DeviceLivePtz::thumbImageFailed() {
    if (host_.container() && limitsStreams()) countOpenStreams(-1);
}

void DeviceLivePtz::thumbImageComplete(Bridge::QVIObjCUrlLoader& loader) {
    Container* client = host_.container();
    if (!host_.manager() || !client) return;
    if (limitsStreams()) countOpenStreams(-1);
    const std::vector<uint8_t>& data = loader.totalData();
    if (data.empty()) {
        Logger::logError(__FILE__, __LINE__, "CLIC: zero sample", QString());
        return;
    }
    const DeviceClientHost::LoaderData* held = DeviceClientHost::loaderData(loader);
    if (!held) return;
    QVLib::AutoContainer camera = held->container;

    const QStringList parts = QString::fromStdString(held->text).split(' ');
    if (parts.size() == 3 && data.size() < QVClient::kShortPictureBytes) {
        // A short first picture: asked for once more, and then used whatever it is.
        const std::string text = (parts[1] + " " + parts[2]).toStdString();
        if (limitsStreams()) countOpenStreams(1);
        auto id = std::make_shared<Platform::TimerId>(0);
        *id = host_.context().timers->start(QVClient::kPictureRetryDelay,
                                            [weak = host_.lifetime(), this, camera, text, id] {
                                                const auto alive = weak.lock();
                                                if (!alive) return;
                                                std::erase(pictureRetries_, *id);
                                                if (host_.manager() && host_.container())
                                                    sendThumb(camera.get(), text);
                                            });
        pictureRetries_.push_back(*id);
        return;
    }

    if (!camera || !client->containsChild(camera.get())) return;
    if (QVLib::AutoVideoSample picture = QVLib::VideoSample::createJpegFromBuffer(data.data(), data.size())) {
        camera->setSample(picture);
    }
    if (const auto mgr = host_.manager()) mgr->loadedThumbForCam(host_.client(), camera.get());
}

int DeviceLivePtz::startPTZ(int ptzRequestId, Container* camera, QVIPtzClient* ptzClient) {
    if (!host_.manager()) return -1;
    if (ptzClient && ptzClient->ptzClientIsAvailable()) {
        ptzClient->ptzClientStart(ptzRequestId, camera);
        return 0;
    }
    return host_.send(ptzRequestId, QVClient::kPtzStartKey, camera);
}

int DeviceLivePtz::stopPTZ(Container* camera, int flags, QVIPtzClient* ptzClient) {
    if (!host_.manager()) return -1;
    if (ptzClient && ptzClient->ptzClientIsAvailable()) {
        ptzClient->ptzClientStop(camera, flags);
        return 0;
    }
    const QVLib::IHttpApi* device = host_.api();
    const int request = (flags & kStopZoomFlag) != 0 && device && device->hasRequest(QVLib::arPtzZoomStop)
                            ? QVLib::arPtzZoomStop
                            : QVLib::arPtzStop;
    return host_.send(request, QVClient::kPtzStopKey, camera);
}

int DeviceLivePtz::selectPtzPreset(Container* preset, QVIPtzClient* ptzClient) {
    if (!host_.manager()) return -1;
    if (ptzClient && ptzClient->ptzClientIsAvailable()) {
        ptzClient->ptzClientSelectPreset(preset);
        return 0;
    }
    // "{1}" is the preset's Id; the camera's settings come from its parent.
    return host_.send(QVLib::arPtzGotoPreset, QVClient::kPtzPresetKey, preset);
}

int DeviceLivePtz::downloadPtzPresetsForCamera(Container* camera) {
    if (!host_.manager() || !camera || camera->getChildCount() > 0) return -1;
    return host_.send(QVClient::kPtzPresetListRequest, QVClient::kPtzPresetListKey, camera);
}

void DeviceLivePtz::ptzPresetsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto mgr = host_.manager();
    Container* client = host_.container();
    const DeviceClientHost::LoaderData* held = DeviceClientHost::loaderData(loader);
    if (!mgr || !client || !held || !held->container) return;
    Container* camera = held->container.get();
    // A server's camera is a child of the client Container; a device
    // client's camera is the client Container itself.
    if (camera != client && !client->hasChild(camera)) return;

    QString why;
    const std::optional<QVariant> tree = DeviceReplies::parseJson(loader, why);
    const QVariant presets = tree ? tree->toMap().value("Presets") : QVariant();
    if (!DeviceReplies::isList(presets)) {
        raiseAlert(host_.context().log.get(), __FILE__, __LINE__, client,
                   QString::fromStdString(camera->getParam(ParamName::Name, Inherit::Yes)),
                   localized(kNoPresets, DeviceReplies::kTextContext), DeviceReplies::masked(loader, client),
                   QString());
        mgr->downloadedPtzPresets(host_.client(), camera);
        return;
    }
    int made = 0;
    for (const QVariant& element : presets.toList()) {
        const QVariantMap preset = element.toMap();
        if (!preset.contains("id") || !preset.contains("name")) continue;
        if (made == QVLib::kMaxPtzPresets) {
            QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__, "PTZ presets cut at",
                              QVLib::kMaxPtzPresets);
            break;
        }
        Container* child = camera->createChild();
        child->setParam(ParamName::Name, preset.value("name").toString().toStdString());
        child->setParamInt(ParamName::Id, preset.value("id").toString().toInt());
        ++made;
    }
    mgr->downloadedPtzPresets(host_.client(), camera);
}

}  // namespace Viewer

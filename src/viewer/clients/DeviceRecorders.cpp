#include "viewer/clients/DeviceRecorders.h"

#include <QStringList>

#include <vector>

#include "QVLib/Container/IHttpApi.h"
#include "viewer/clients/QVClient.h"
#include "viewer/log/Logger.h"
#include "viewer/support/CommonStrings.h"

namespace Viewer {

namespace {

using DeviceReplies::q;
using QVLib::Container;
using QVLib::Inherit;
using QVLib::ParamName;

constexpr const char* kInvalidLogin = "Invalid username or password";

}  // namespace

void DeviceRecorders::recorderListComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto mgr = host_.manager();
    Container* client = host_.container();
    if (!mgr || !client) return;
    QString why;
    const std::optional<QVariant> tree = DeviceReplies::parseJson(loader, why);
    const QVariant list = tree ? tree->toMap().value("list") : QVariant();
    if (!DeviceReplies::isList(list)) {
        const QString reply = DeviceReplies::masked(loader, client);
        Logger::logError(__FILE__, __LINE__, q(client->getParam(ParamName::Address, Inherit::Yes)), reply);
        raiseAlert(host_.context().log.get(), __FILE__, __LINE__, client,
                   q(client->getParam(ParamName::Name, Inherit::Yes)), QString(), reply, QString());
        mgr->clientFailedWithError(host_.client(), QString());
        return;
    }
    for (const QVariant& element : list.toList()) {
        const QVariantMap entry = element.toMap();
        Container* recorder = client->createChild();
        recorder->setParam(ParamName::Name, entry.value("name").toString().toStdString());
        const int id = entry.value("id").toString().toInt();
        recorder->setParamInt(ParamName::Id, id);
        recorder->setParamInt(ParamName::Session, id);
        recorder->setParamInt(ParamName::IsLoginRequired, entry.value("login").toString() == "true" ? 1 : 0);
        recorder->setParamInt(ParamName::NeedCredentials, 1);
    }
    client->sortChildren();
    mgr->clientChanged(host_.client());
    // The manager may have let the client go meanwhile.
    for (int i = 0; host_.container() && i < host_.container()->getChildCount(); ++i) {
        Container* recorder = host_.container()->getChild(i);
        if (recorder->getParamInt(ParamName::IsLoginRequired, Inherit::No) != 1)
            downloadCamerasForRecorder(recorder);
    }
}

void DeviceRecorders::downloadCamerasForRecorder(Container* recorder) {
    if (!host_.manager() || !recorder || recorder->getChildCount() > 0) return;
    if (recorder->getParamInt(ParamName::IsLoginRequired, Inherit::Yes) == 1 &&
        recorder->getParamInt(ParamName::IsSessionObtained, Inherit::Yes) != 1) {
        requestSessionIdForRecorder(recorder);
        return;
    }
    const QVLib::IHttpApi* device = host_.api();
    if (!device || !device->hasRequest(QVClient::kRecorderCamerasRequest)) return;
    host_.send(QVClient::kRecorderCamerasRequest, QVClient::kCameraListKey, recorder, recorder,
               recorder->getParam(ParamName::Id, Inherit::Yes));
    if (device->hasRequest(QVLib::arInit2))
        host_.send(QVLib::arInit2, QVClient::kInitKeyBase + static_cast<int>(QVLib::arInit2), recorder);
}

void DeviceRecorders::requestSessionIdForRecorder(Container* recorder) {
    if (!recorder) return;
    if (recorder->getParam(ParamName::UserName, Inherit::Yes).empty() &&
        recorder->getParam(ParamName::Password, Inherit::Yes).empty())
        return;
    host_.send(QVClient::kRecorderSessionRequest, QVClient::kRecSessionKey, recorder, recorder,
               recorder->getParam(ParamName::Id, Inherit::Yes));
}

void DeviceRecorders::recSessionComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto mgr = host_.manager();
    const DeviceClientHost::LoaderData* held = DeviceClientHost::loaderData(loader);
    if (!mgr || !held) return;
    Container* recorder = host_.client().getRecorderById(held->text);
    if (!recorder) return;
    const std::vector<uint8_t>& data = loader.totalData();
    if (data.size() < QVClient::kMinSessionChars || data.size() > QVClient::kMaxSessionChars) {
        raiseAlert(host_.context().log.get(), __FILE__, __LINE__, host_.container(),
                   q(recorder->getParam(ParamName::Name, Inherit::Yes)),
                   localized(kInvalidLogin, DeviceReplies::kTextContext),
                   DeviceReplies::masked(loader, host_.container()), QString());
        return;
    }
    recorder->setParam(ParamName::Session, std::string(data.begin(), data.end()));
    recorder->setParamInt(ParamName::IsSessionObtained, 1);
    if (recorder->getChildCount() == 0) downloadCamerasForRecorder(recorder);
    mgr->clientRecorderChanged(host_.client(), recorder);
}

void DeviceRecorders::editRecorder(Container* recorder) {
    const auto mgr = host_.manager();
    if (!recorder) return;
    if (mgr) mgr->removeRecorderFromDisplay(recorder);
    recorder->clearChildren(true);
    recorder->setParamInt(ParamName::IsSessionObtained, 0);
    downloadCamerasForRecorder(recorder);
}

void DeviceRecorders::updateSession() {
    Container* client = host_.container();
    if (!client || client->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return;
    host_.requestInit(QVClient::kUpdateSessionInit);
}

int DeviceRecorders::setTrigger(Container* trigger, int on) {
    if (!trigger) return -1;
    trigger->setParamInt(ParamName::State, on);
    return host_.send(on ? QVClient::kTriggerOnRequest : QVClient::kTriggerOffRequest, QVClient::kTriggerKey,
                      trigger) == 0
               ? 0
               : -1;
}

void DeviceRecorders::registeredAPNWithDevice(const std::string& token) {
    Container* client = host_.container();
    if (!client) return;
    client->setParam(ParamName::D, token);
    host_.send(QVClient::kPushRegistrationRequest, QVClient::kPushRegistrationKey, client);
}

void DeviceRecorders::resolutionsComplete(Bridge::QVIObjCUrlLoader& loader) {
    const DeviceClientHost::LoaderData* held = DeviceClientHost::loaderData(loader);
    if (!held || !held->container) return;
    const QString text = QString::fromUtf8(DeviceReplies::bytes(loader));
    const qsizetype equals = text.indexOf('=');
    if (equals < 0) {
        Logger::logError(__FILE__, __LINE__, "cannot find name value pairs",
                         DeviceReplies::masked(loader, host_.container()));
        return;
    }
    // name=640x480,320x240
    for (const QString& pair : text.mid(equals + 1).split(',')) {
        const QStringList size = pair.trimmed().split('x');
        if (size.size() != 2) continue;
        const int width = size[0].toInt();
        const int height = size[1].toInt();
        if (width > 0 && height > 0) held->container->addResolution(width, height);
    }
}

}  // namespace Viewer

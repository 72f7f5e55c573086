#include "viewer/clients/DeviceLogin.h"

#include <algorithm>
#include <initializer_list>
#include <string>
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

constexpr const char* kWrongCredentials =
    "The user name or password you entered for %@ on %@ is incorrect. Make sure you are entering them "
    "correctly, and then try again.";
constexpr const char* kUnsupportedDevice = "Unsupported device";

// Fills each "%@" of the format in turn.
QString fillObjects(const QString& format, std::initializer_list<QString> values) {
    QString out;
    auto value = values.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@' && value != values.end()) {
            out += *value++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

QString DeviceLogin::wrongCredentialsMessage(const QString& reportName, const QString& address) {
    return fillObjects(localized(kWrongCredentials, DeviceReplies::kTextContext), {reportName, address});
}

void DeviceLogin::createPresetChildren(const QVLib::IHttpApi& device) {
    Container* client = host_.container();
    const std::vector<QVLib::PtzPreset> presets = device.getPresets();
    if (!presets.empty()) {
        for (const auto& [id, name] : presets) {
            Container* preset = client->createChild();
            preset->setParam(ParamName::Id, id);
            preset->setParam(ParamName::Name, name);
        }
        return;
    }
    const int count = std::min(device.getPresetCount(), QVLib::kMaxPtzPresets);
    for (int i = 1; i <= count; ++i) {
        Container* preset = client->createChild();
        preset->setParam(ParamName::Id, std::to_string(i));
        preset->setParam(ParamName::Name, std::to_string(i));
    }
}

int DeviceLogin::login() {
    if (isLoggedIn_) return 0;
    isLoggedIn_ = true;  // once per client object, whatever happens below

    const auto mgr = host_.manager();
    Container* client = host_.container();
    if (!mgr || !client) return -1;
    if (client->getParamInt(ParamName::IsOffline, Inherit::Yes) != 0) return -2;
    const QVLib::IHttpApi* device = host_.api();
    if (!device) {
        raiseAlert(host_.context().log.get(), __FILE__, __LINE__, client, host_.reportName(),
                   localized(kUnsupportedDevice, DeviceReplies::kTextContext), QString(), QString());
        return -1;
    }
    if (device->hasRecordedVideo()) client->setParamInt(ParamName::HasRecorded, 1);
    if (const int ptz = device->getPtzCapabilities(); ptz != 0) {
        client->setParamInt(ParamName::PtzCapabilities, ptz);
        if (client->getChildCount() == 0) createPresetChildren(*device);
    }

    const int category = client->getParamInt(ParamName::Category, Inherit::Yes);
    if (category == QVClient::kRestoredRecorderCategory && client->getChildCount() > 0) return 0;
    if (device->hasRequest(QVLib::arInit0)) {
        requestInit(0);
        return 0;
    }
    if (device->hasRequest(QVClient::kRecorderListRequest)) {
        host_.send(QVClient::kRecorderListRequest, QVClient::kRecorderListKey, client);
        if (device->hasRequest(QVLib::arInit1)) requestInit(1);
        return 0;
    }
    if (category == QVLib::IpCameraKind) {
        mgr->clientChanged(host_.client());
        return 0;
    }
    if (category == QVLib::RecorderKind) return listCameras();
    return 0;
}

int DeviceLogin::listCameras() {
    const QVLib::IHttpApi* device = host_.api();
    if (!device) return -1;
    if (!device->hasRequest(QVClient::kCameraListRequest)) return -2;
    host_.send(QVClient::kCameraListRequest, QVClient::kCameraListKey, host_.container());
    return 0;
}

void DeviceLogin::requestInit(int index) {
    const QVLib::IHttpApi* device = host_.api();
    if (!device || !device->hasRequest(index)) return;
    if (const auto mgr = host_.manager()) mgr->clientConnecting(host_.client());
    host_.send(index, QVClient::kInitKeyBase + index, host_.container());
}

void DeviceLogin::initComplete(Bridge::QVIObjCUrlLoader& loader) {
    const auto mgr = host_.manager();
    if (!mgr) return;
    const int index = loader.key() - QVClient::kInitKeyBase;
    Container* client = host_.container();
    const ClientContext& context = host_.context();

    if (client && loader.responseStatusCode() == 401) {
        const QString address = QString("%1:%2").arg(q(client->getParam(ParamName::Address, Inherit::Yes)),
                                                     q(client->getParam(ParamName::Port, Inherit::Yes)));
        const QString message = wrongCredentialsMessage(host_.reportName(), address);
        const std::vector<uint8_t>& data = loader.totalData();
        raiseAlert(context.log.get(), __FILE__, __LINE__, client,
                   q(client->getParam(ParamName::Name, Inherit::Yes)), message,
                   host_.redacted(std::string(data.begin(), data.end())), QString());
        mgr->clientFailedWithError(host_.client(), message);
        return;
    }

    InitReplyReader reader;
    if (client && context.initReaderForApi) reader = context.initReaderForApi(host_.api());
    if (!reader) {
        mgr->clientChanged(host_.client());
        return;
    }

    client->setParamInt(ParamName::IsSessionObtained, 1);
    std::string error;
    const int result = reader(index, loader, client, error);
    switch (result) {
        case 0:
            host_.listenForEvents();
            mgr->clientChanged(host_.client());
            break;
        case 1:
            requestInit(index);
            break;
        case 2:
            requestInit(index + 1);
            break;
        default:
            raiseAlert(context.log.get(), __FILE__, __LINE__, client,
                       q(client->getParam(ParamName::Name, Inherit::Yes)), q(error),
                       host_.redacted(DeviceReplies::bodyText(loader.totalData()).toStdString()), QString());
            mgr->clientFailedWithError(host_.client(), q(error));
            break;
    }
}

}  // namespace Viewer

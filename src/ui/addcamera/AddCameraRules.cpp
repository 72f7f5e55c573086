#include "ui/addcamera/AddCameraRules.h"

#include <array>
#include <string>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/Container.h"
#include "QVLib/Util/StringUtils.h"

namespace Ui::AddCamera {

namespace {
constexpr int kDefaultHttpPort = 80;

bool isWebScheme(const QString& scheme) {
    return scheme.compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
}
}  // namespace

QString text(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return {};
    return value.toString();
}

QString cameraDisplayName(const QVariantMap& camera) {
    const QString name = text(camera.value(QStringLiteral("values")).toMap().value(QStringLiteral("Name")));
    return name.isEmpty() ? QStringLiteral("Unknown Device") : name;
}

QVariantList addressEntries(const QVariantMap& camera) {
    return camera.value(QStringLiteral("Address")).toList();
}

bool applyTypedAddress(QVLib::Container& camera, const QString& address) {
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    if (QVLib::parseUrl(address.trimmed().toStdString(), scheme, host, path, port, kDefaultHttpPort) != 0)
        return false;
    camera.setParam(QVLib::ParamName::Address, host);
    camera.setParam(QVLib::ParamName::Port, std::to_string(port));
    camera.setParam(QVLib::ParamName::Protocol, scheme);
    return true;
}

std::optional<QUrl> typedAddressUrl(const QString& address) {
    if (address.isEmpty()) return std::nullopt;
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    if (QVLib::parseUrl(address.trimmed().toStdString(), scheme, host, path, port, kDefaultHttpPort) != 0)
        return std::nullopt;
    const QString schemeText = QString::fromStdString(scheme);
    if (!isWebScheme(schemeText)) return std::nullopt;
    QUrl url(QString::fromStdString(QVLib::makeUrl(scheme, host, port)), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<QUrl> friendlyAddressUrl(const QString& friendlyAddress) {
    const QUrl url(friendlyAddress.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !isWebScheme(url.scheme()) || url.host().isEmpty()) return std::nullopt;
    return url;
}

std::string detectorAddress(const QVLib::Container& camera) {
    return camera.getParam(QVLib::ParamName::Protocol, true) + "://" +
           camera.getParam(QVLib::ParamName::Address, true) + ":" +
           camera.getParam(QVLib::ParamName::Port, true);
}

QString simplifyDriverName(const QString& name) {
    static const std::array<QString, 13> kSuffixes = {
        QStringLiteral("MJPEG"),  QStringLiteral("(MJPEG)"), QStringLiteral("JPEG"),
        QStringLiteral("(JPEG)"), QStringLiteral("H264"),    QStringLiteral("H.264"),
        QStringLiteral("(H264)"), QStringLiteral("(H.264)"), QStringLiteral("(RTSP)"),
        QStringLiteral("RTSP"),   QStringLiteral("ONVIF"),   QStringLiteral("(ONVIF)"),
        QStringLiteral("|")};
    QString current = name;
    bool cut = true;
    while (cut) {
        cut = false;
        current = current.trimmed();
        for (const QString& suffix : kSuffixes) {
            if (current.endsWith(suffix)) {
                current.chop(suffix.size());
                cut = true;
            }
        }
    }
    return current.trimmed();
}

std::optional<int> firstMissingRequired(const QVLib::Container& camera) {
    const QVLib::CapabilityList& capabilities = camera.getCapabilities();
    QVLib::ParamName id{};
    const QVLib::Capability* capability = nullptr;
    for (int i = 0; capabilities.getAt(i, id, capability) == 0; ++i) {
        if (capability->getFlag0()) continue;
        if (camera.getParam(id, true).empty()) return i;
    }
    return std::nullopt;
}

}  // namespace Ui::AddCamera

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
    if (!name.trimmed().isEmpty()) return name;
    // A device without a name is told apart by where it answers.
    for (const QVariant& entry : camera.value(QStringLiteral("Address")).toList()) {
        const QVariantMap address = entry.toMap();
        const QString host = text(address.value(QStringLiteral("Address"))).trimmed();
        if (!host.isEmpty()) {
            const QString port = text(address.value(QStringLiteral("Port"))).trimmed();
            return port.isEmpty() ? host : host + u':' + port;
        }
        const QString friendly = text(address.value(QStringLiteral("friendlyAddress"))).trimmed();
        if (!friendly.isEmpty()) return friendly;
    }
    return QStringLiteral("Unknown Device");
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
    // Port and Protocol are the camera's web interface: the port of a
    // stream URL (rtsp://host:8554/...) is not it, and the recorder takes
    // no other protocol; the type's defaults stand for them.
    if (!isWebScheme(QString::fromStdString(scheme))) return true;
    camera.setParam(QVLib::ParamName::Port, std::to_string(port));
    camera.setParam(QVLib::ParamName::Protocol, scheme);
    return true;
}

std::optional<std::string> typedStreamUri(const QString& typed, const std::string& exampleUri) {
    const std::string address = typed.trimmed().toStdString();
    if (address.empty()) return std::nullopt;
    if (const std::size_t start = address.find("://"); start != std::string::npos) {
        // User information stays out of the stored URL: the user name and
        // password have fields of their own.
        const std::size_t hostStart = start + 3;
        const std::size_t at = address.find('@', hostStart);
        if (at != std::string::npos && at < address.find_first_of("/?#", hostStart))
            return address.substr(0, hostStart) + address.substr(at + 1);
        return address;
    }
    const std::size_t schemeEnd = exampleUri.find("://");
    const std::string scheme = schemeEnd == std::string::npos || schemeEnd == 0
                                   ? std::string("http")
                                   : exampleUri.substr(0, schemeEnd);
    return scheme + "://" + address;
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
        if (!capability->isRequired()) continue;
        if (camera.getParam(id, true).empty()) return i;
    }
    return std::nullopt;
}

}  // namespace Ui::AddCamera

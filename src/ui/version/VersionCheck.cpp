#include "ui/version/VersionCheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <cmath>
#include <cstdlib>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/LogLevel.h"
#include "platform/core/Settings.h"
#include "viewer/clients/ClientInterfaces.h"
#include "viewer/manager/QVManager.h"

namespace Ui::Version {

VersionReport reportFor(const Viewer::QVManager& manager, std::string bundle, std::string version) {
    VersionReport report;
    report.bundle = std::move(bundle);
    report.version = std::move(version);
    for (const auto& client : manager.clients())
        if (client && client->container()) report.cameraCount += client->container()->getChildCount();
    QVLib::Container* root = const_cast<Viewer::QVManager&>(manager).container();
    if (root) report.uuid = root->getParam(QVLib::ParamName::UUID, true);
    return report;
}

long long versionNumber(const std::string& version) {
    const double value = std::strtod(version.c_str(), nullptr);
    const double scaled = value * 100 + 0.5;
    // A value no int holds (or NaN) reports as 0 rather than overflowing.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15) return 0;
    return static_cast<long long>(std::trunc(scaled));
}

QByteArray reportBody(const VersionReport& report) {
    auto encoded = [](const std::string& text) {
        return QByteArray::fromStdString(text).toPercentEncoding();
    };
    return "bundle=" + encoded(report.bundle) + "&v=" + QByteArray::number(versionNumber(report.version)) +
           "&cam_count=" + QByteArray::number(report.cameraCount) + "&uuid=" + encoded(report.uuid);
}

std::optional<QUrl> checkUrl(const QString& siteAddress) {
    const QString trimmed = siteAddress.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare("https", Qt::CaseInsensitive) != 0 || url.host().isEmpty() ||
        !url.userInfo().isEmpty())
        return std::nullopt;
    QString path = url.path();
    while (path.endsWith('/')) path.chop(1);
    url.setPath(path + kVersionCheckPath);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString configuredSiteAddress(const Platform::Settings& settings) {
    return settings.value(kVersionCheckAddressKey).toString();
}

QVCheckForNewVersionControl::QVCheckForNewVersionControl(QObject* receiver, Delegate delegate)
    : network_(new QNetworkAccessManager(this)), receiver_(receiver), delegate_(std::move(delegate)) {}

QVCheckForNewVersionControl::~QVCheckForNewVersionControl() = default;

QVCheckForNewVersionControl* QVCheckForNewVersionControl::check(const Options& options,
                                                                const VersionReport& report,
                                                                QObject* receiver, Delegate delegate) {
    if (report.bundle.empty()) return nullptr;
    const std::optional<QUrl> url = checkUrl(options.siteAddress);
    if (!url) {
        if (!options.siteAddress.trimmed().isEmpty())
            QVLib::logWarning(QVLib::LogTag::Viewer, __FILE__, __LINE__,
                              "version check skipped: its address is not an https address", "");
        return nullptr;
    }
    auto* control = new QVCheckForNewVersionControl(receiver, std::move(delegate));
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setTransferTimeout(static_cast<int>(options.timeout.count()));
    // Redirects stay on https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!options.caCertificates.isEmpty()) tls.setCaCertificates(options.caCertificates);
    request.setSslConfiguration(tls);
    QNetworkReply* reply = control->network_->post(request, reportBody(report));
    const qint64 maxBytes = options.maxReplyBytes;
    // A reply larger than any answer of the service is cut off as it comes.
    connect(reply, &QNetworkReply::downloadProgress, control, [reply, maxBytes](qint64 received, qint64) {
        if (received > maxBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, control,
            [control, reply, maxBytes] { control->finished(reply, maxBytes); });
    return control;
}

void QVCheckForNewVersionControl::finished(QNetworkReply* reply, qint64 maxReplyBytes) {
    reply->deleteLater();
    deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        QVLib::logInfo(QVLib::LogTag::Viewer, __FILE__, __LINE__, "version check failed",
                       reply->errorString().toStdString());
        return;
    }
    if (reply->bytesAvailable() > maxReplyBytes) return;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(reply->readAll(), &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) return;
    if (receiver_ && delegate_) delegate_(json.object().toVariantMap());
}

}  // namespace Ui::Version

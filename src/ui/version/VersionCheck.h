// The daily report of the installation to the maker's version-check service
// and the reply handed to a delegate (the document window makes the banner
// from it).
//
// The service's address is a setting, empty by default: with no address,
// or one that is not HTTPS, nothing is sent. The request goes over HTTPS
// with the certificate checked against the system's store (or the
// certificates given in the options) and the host name checked; a failure,
// a slow reply or a reply that is not a JSON object changes nothing.
//
// Threads: main thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace Platform {
class Settings;
}

namespace Viewer {
class QVManager;
}

namespace Ui::Version {

// The user-defaults key of the service's site address ("https://host[:port]").
inline constexpr const char* kVersionCheckAddressKey = "VersionCheckAddress";
inline constexpr const char* kVersionCheckPath = "/store/index.php/analytics/checkversion";

// What the report says of the installation.
struct VersionReport {
    std::string bundle;   // the bundle identifier
    std::string version;  // the bundle version, as text
    long long cameraCount = 0;
    std::string uuid;  // the viewer model's root UUID
};

// The bundle information of the program and the cameras and UUID of the
// manager: the cameras are the children of every client's Container.
VersionReport reportFor(const Viewer::QVManager& manager, std::string bundle, std::string version);

// The version as a decimal number, times 100, plus 0.5, truncated: "3.12"
// gives 312; text that is no number gives 0.
long long versionNumber(const std::string& version);

// "bundle=...&v=...&cam_count=...&uuid=..." with each value percent-encoded.
QByteArray reportBody(const VersionReport& report);

// The full address of the service for the site address; none unless it is
// an https address with a host.
std::optional<QUrl> checkUrl(const QString& siteAddress);

// The site address in the user defaults; empty when not set.
QString configuredSiteAddress(const Platform::Settings& settings);

class QVCheckForNewVersionControl final : public QObject {
    Q_OBJECT
  public:
    using Delegate = std::function<void(const QVariantMap& reply)>;

    struct Options {
        // The site address; nothing is sent when it is empty or not https.
        QString siteAddress;
        // Trusted instead of the system's certificate authorities when not
        // empty (tests).
        QList<QSslCertificate> caCertificates;
        std::chrono::milliseconds timeout{30000};
        // A longer reply is dropped.
        qint64 maxReplyBytes = 1 << 20;
    };

    // Sends the report and returns the control, which deletes itself once
    // the reply came or failed; null (nothing sent) for an empty bundle
    // identifier or an address that is not https. The delegate runs only
    // while `receiver` lives, and only for a reply that is a JSON object.
    static QVCheckForNewVersionControl* check(const Options& options, const VersionReport& report,
                                              QObject* receiver, Delegate delegate);

    ~QVCheckForNewVersionControl() override;

  private:
    QVCheckForNewVersionControl(QObject* receiver, Delegate delegate);
    void finished(QNetworkReply* reply, qint64 maxReplyBytes);

    QNetworkAccessManager* network_ = nullptr;
    QPointer<QObject> receiver_;
    Delegate delegate_;
};

}  // namespace Ui::Version

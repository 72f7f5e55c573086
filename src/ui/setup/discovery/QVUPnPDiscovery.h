// UPnP device discovery for the viewer (UPnP Device Architecture 1.1
// sections 1 and 2): sends the SSDP root-device search, fetches the
// description of each device that answers and reports the devices that
// have a friendly name and a presentation URL.
//
// A description is fetched only from the host that sent the answer (its
// LOCATION must name that host, over http or https), at most
// kMaxDescriptionBytes of it, within kDescriptionTimeout; the reply is read
// with the bounded XML tree reader. At most kMaxLoaders downloads run at
// once and kMaxDevices devices are kept.
//
// Threads: main thread only.
#pragma once

#include <QHostAddress>
#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

#include "ui/setup/discovery/QVDiscovery.h"

class QNetworkAccessManager;
class QNetworkReply;
class QUdpSocket;

namespace Ui {

struct QVUPnPDiscoverySettings {
    // Where the search goes (UDA 1.1 section 1.3.2) and the local port.
    QHostAddress searchAddress{QStringLiteral("239.255.255.250")};
    quint16 searchPort = 1900;
    quint16 localPort = 1900;
    std::chrono::milliseconds descriptionTimeout{10000};
};

class QVUPnPDiscovery : public QObject, public QVDiscoveryProtocol {
    Q_OBJECT
  public:
    static constexpr qint64 kMaxDescriptionBytes = 64 * 1024;
    static constexpr int kMaxLoaders = 16;
    static constexpr int kMaxDevices = 256;
    static constexpr int kMaxDatagramSize = 32768;

    // Makes the socket bound to the local port (shared with other
    // listeners); a failure is logged and leaves the component deaf.
    QVUPnPDiscovery(std::shared_ptr<QVDeviceTags> tags, QVUPnPDiscoverySettings settings = {});
    ~QVUPnPDiscovery() override;

    // Sends the root-device search: 0, or -1 when it could not be sent.
    int startDiscovery() override;
    // Cancels the description downloads under way; devices stay.
    int stopDiscovery() override;
    void setDelegate(std::shared_ptr<QVDiscoveryDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::vector<QVWsDevicePtr> devices() const override { return devices_; }

    // One datagram from `sender`: an answer or announcement with a usable
    // LOCATION starts a description download.
    void onRecvData(const QByteArray& data, const QHostAddress& sender);
    // A downloaded description: adds its device when it has a friendly name
    // and a presentation URL.
    void descriptionReceived(const QByteArray& description);
    // Adds (or replaces, by equal address) the device with this friendly
    // name whose address is the presentation URL's scheme, host and port
    // (80 when it names none). Nothing when the URL cannot be read.
    void addDevice(const QString& name, const QString& presentationUrl);

    std::size_t pendingLoaders() const { return loaders_.size(); }
    quint16 localPort() const;

  signals:
    // A description download ended (read or failed); for tests.
    void loaderFinished();

  private:
    void readPending();
    void finished(QNetworkReply* reply);

    std::shared_ptr<QVDeviceTags> tags_;
    QVUPnPDiscoverySettings settings_;
    std::unique_ptr<QUdpSocket> sock_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::vector<QNetworkReply*> loaders_;
    std::vector<QVWsDevicePtr> devices_;
    std::shared_ptr<QVDiscoveryDelegate> delegate_;
};

}  // namespace Ui

#include "ui/setup/discovery/QVUPnPDiscovery.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUdpSocket>

#include <boost/asio/ip/address.hpp>

#include <algorithm>

#include "QVLib/Network/Discovery/SSDPCameraDiscovery.h"
#include "QVLib/Network/UPnP/QVUPnPDiscoveryParser.h"
#include "QVLib/Util/StringUtils.h"
#include "ui/setup/discovery/QVXmlParser.h"

namespace Ui {

QVUPnPDiscovery::QVUPnPDiscovery(std::shared_ptr<QVDeviceTags> tags, QVUPnPDiscoverySettings settings)
    : tags_(tags ? std::move(tags) : std::make_shared<QVDeviceTags>()),
      settings_(std::move(settings)),
      sock_(std::make_unique<QUdpSocket>()),
      network_(std::make_unique<QNetworkAccessManager>()) {
    if (!sock_->bind(QHostAddress::AnyIPv4, settings_.localPort,
                     QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        qWarning("UPnP discovery: could not bind port %u: %s", static_cast<unsigned>(settings_.localPort),
                 qPrintable(sock_->errorString()));
    }
    connect(sock_.get(), &QUdpSocket::readyRead, this, &QVUPnPDiscovery::readPending);
}

QVUPnPDiscovery::~QVUPnPDiscovery() {
    stopDiscovery();
    sock_->disconnect(this);
}

quint16 QVUPnPDiscovery::localPort() const {
    return sock_->localPort();
}

int QVUPnPDiscovery::startDiscovery() {
    const std::string search = QVLib::Network::UPnP::getRootDeviceSearch();
    const QByteArray datagram(search.data(), static_cast<qsizetype>(search.size()));
    if (sock_->writeDatagram(datagram, settings_.searchAddress, settings_.searchPort) != datagram.size()) {
        qWarning("UPnP discovery: search not sent: %s", qPrintable(sock_->errorString()));
        return -1;
    }
    return 0;
}

int QVUPnPDiscovery::stopDiscovery() {
    const std::vector<QNetworkReply*> loaders = std::move(loaders_);
    loaders_.clear();
    for (QNetworkReply* reply : loaders) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    return 0;
}

void QVUPnPDiscovery::readPending() {
    while (sock_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = sock_->receiveDatagram(kMaxDatagramSize);
        onRecvData(datagram.data(), datagram.senderAddress());
    }
}

void QVUPnPDiscovery::onRecvData(const QByteArray& data, const QHostAddress& sender) {
    std::string location;
    if (QVLib::Network::UPnP::parseSsdpMessage(data.constData(), data.constData() + data.size(), location) !=
        0)
        return;
    bool isIPv4 = false;
    const quint32 senderAddress = sender.toIPv4Address(&isIPv4);
    if (!isIPv4) return;
    // The description is read from the answering host only.
    const std::string url =
        QVLib::SSDPCameraDiscovery::descriptionUrlFor(location, boost::asio::ip::address_v4(senderAddress));
    if (url.empty()) return;
    if (static_cast<int>(loaders_.size()) >= kMaxLoaders) return;
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setTransferTimeout(static_cast<int>(settings_.descriptionTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    reply->setReadBufferSize(kMaxDescriptionBytes + 1);
    loaders_.push_back(reply);
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > kMaxDescriptionBytes || total > kMaxDescriptionBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void QVUPnPDiscovery::finished(QNetworkReply* reply) {
    const auto it = std::find(loaders_.begin(), loaders_.end(), reply);
    if (it == loaders_.end()) return;
    loaders_.erase(it);
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status == 200) {
        const QByteArray body = reply->read(kMaxDescriptionBytes + 1);
        if (body.size() <= kMaxDescriptionBytes) descriptionReceived(body);
    }
    emit loaderFinished();
}

void QVUPnPDiscovery::descriptionReceived(const QByteArray& description) {
    QVXmlParser parser;
    if (parser.parseData(description) != 0 || !parser.root()) return;
    const QVXmlElement* device = parser.root()->childWithNameWithoutNS(QStringLiteral("device"));
    if (!device) return;
    const QVXmlElement* name = device->childWithNameWithoutNS(QStringLiteral("friendlyName"));
    const QVXmlElement* url = device->childWithNameWithoutNS(QStringLiteral("presentationURL"));
    if (!name || !url || !name->value() || !url->value() || name->value()->isEmpty() ||
        url->value()->isEmpty())
        return;
    addDevice(*name->value(), *url->value());
}

void QVUPnPDiscovery::addDevice(const QString& name, const QString& presentationUrl) {
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    if (QVLib::parseUrl(presentationUrl.trimmed().toStdString(), scheme, host, path, port, 80) != 0) return;
    const QString address = QString::fromStdString(scheme) + QStringLiteral("://") +
                            QString::fromStdString(host) + QLatin1Char(':') + QString::number(port);
    for (QVWsDevicePtr& listed : devices_) {
        if (!listed->addresses().isEmpty() && listed->addresses().front() == address) {
            const QVWsDevicePtr replaced = listed;
            listed =
                std::make_shared<const QVWsDevice>(name, QStringList{address}, false, nullptr, tags_->next());
            if (delegate_) delegate_->onDeviceFound(this, listed, replaced);
            return;
        }
    }
    if (static_cast<int>(devices_.size()) >= kMaxDevices) return;
    devices_.push_back(
        std::make_shared<const QVWsDevice>(name, QStringList{address}, false, nullptr, tags_->next()));
    if (delegate_) delegate_->onDeviceFound(this, devices_.back(), nullptr);
}

}  // namespace Ui

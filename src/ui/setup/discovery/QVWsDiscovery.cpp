#include "ui/setup/discovery/QVWsDiscovery.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "QVLib/Util/StringUtils.h"
#include "ui/setup/discovery/QVXmlParser.h"

namespace Ui {

namespace {

constexpr const char kProbe[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">\n"
    "\t<SOAP-ENV:Header>\n"
    "\t\t<wsa:Action SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe"
    "</wsa:Action>\n"
    "\t\t<wsa:MessageID>urn:uuid:d78c2d8d-1123-4a51-a814-955efdded822</wsa:MessageID>\n"
    "\t\t<wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>\n"
    "\t</SOAP-ENV:Header>\n"
    "\t<SOAP-ENV:Body>\n"
    "\t\t<d:Probe>\n"
    "\t\t\t<wsa:EndpointReference>\n"
    "\t\t\t\t<wsa:Address>urn:uuid:ebe52858-0d3c-11e0-ae58-66408c999ba4</wsa:Address>\n"
    "\t\t\t</wsa:EndpointReference>\n"
    "\t\t\t<d:Scopes MatchBy=\"http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc2396\">"
    "onvif://www.onvif.org/</d:Scopes>\n"
    "\t\t</d:Probe>\n"
    "\t</SOAP-ENV:Body>\n"
    "</SOAP-ENV:Envelope>\n"
    "\n";
static_assert(sizeof(kProbe) - 1 == QVWsDiscovery::kProbeSize);

constexpr const char* kNameScope = "onvif://www.onvif.org/name/";
constexpr const char* kPtzScope = "onvif://www.onvif.org/type/ptz";

QString valueOf(const QVXmlElement* element) {
    return element && element->value() ? element->value()->trimmed() : QString();
}

QStringList boundedList(const QString& text) {
    QStringList items = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (items.size() > QVWsMessage::kMaxListItems) items = items.mid(0, QVWsMessage::kMaxListItems);
    return items;
}

QVWsTarget targetOf(const QVXmlElement& element) {
    QVWsTarget target;
    if (const QVXmlElement* reference = element.childWithNameWithoutNS(QStringLiteral("EndpointReference")))
        target.endpoint = valueOf(reference->childWithNameWithoutNS(QStringLiteral("Address")));
    target.scopes = boundedList(valueOf(element.childWithNameWithoutNS(QStringLiteral("Scopes"))));
    target.xaddrs = boundedList(valueOf(element.childWithNameWithoutNS(QStringLiteral("XAddrs"))));
    return target;
}

}  // namespace

QVWsMessage parseWsDiscoveryMessage(const QByteArray& data) {
    QVWsMessage message;
    if (data.size() > QVWsDiscovery::kMaxDatagramSize) return message;
    QVXmlParser parser;
    if (parser.parseData(data) != 0 || !parser.root()) return message;
    const QVXmlElement* root = parser.root();
    if (root->nameWithoutNS() != QLatin1String("Envelope")) return message;
    const QVXmlElement* body = root->childWithNameWithoutNS(QStringLiteral("Body"));
    if (!body || body->children().empty()) return message;
    const QVXmlElement& content = *body->children().front();
    const QString kind = content.nameWithoutNS();
    if (kind == QLatin1String("ProbeMatches")) {
        message.kind = QVWsMessage::Kind::Matches;
        for (const auto& match : content.children()) {
            if (match->nameWithoutNS() != QLatin1String("ProbeMatch")) continue;
            if (static_cast<int>(message.targets.size()) >= QVWsMessage::kMaxTargets) break;
            message.targets.push_back(targetOf(*match));
        }
    } else if (kind == QLatin1String("Hello")) {
        message.kind = QVWsMessage::Kind::Hello;
        message.targets.push_back(targetOf(content));
    } else if (kind == QLatin1String("Bye")) {
        message.kind = QVWsMessage::Kind::Bye;
        message.targets.push_back(targetOf(content));
    }
    return message;
}

namespace {

// The sender's IPv4 address as text; empty for any other sender.
QString hostOf(const QHostAddress& sender) {
    bool isIPv4 = false;
    const quint32 senderAddress = sender.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(senderAddress).toString() : QString();
}

}  // namespace

QVWsDevicePtr deviceFromTarget(const QVWsTarget& target, const QHostAddress& sender, QVDeviceTags& tags) {
    const QString senderText = hostOf(sender);
    if (senderText.isEmpty()) return nullptr;
    QStringList addresses;
    for (const QString& xaddr : target.xaddrs) {
        std::string scheme;
        std::string host;
        std::string path;
        int port = 0;
        if (QVLib::parseUrl(xaddr.toStdString(), scheme, host, path, port, 80) != 0) continue;
        const QString lowerScheme = QString::fromStdString(scheme).toLower();
        if (lowerScheme != QLatin1String("http") && lowerScheme != QLatin1String("https")) continue;
        // The service must be on the host that answered.
        if (QString::fromStdString(host) != senderText) continue;
        const QString address =
            lowerScheme + QStringLiteral("://") + senderText + QLatin1Char(':') + QString::number(port);
        if (!addresses.contains(address)) addresses.append(address);
    }
    if (addresses.isEmpty()) return nullptr;
    addresses.sort();
    QString name;
    bool isPtz = false;
    for (const QString& scope : target.scopes) {
        if (name.isEmpty() && scope.startsWith(QLatin1String(kNameScope)))
            name = QUrl::fromPercentEncoding(scope.mid(static_cast<qsizetype>(strlen(kNameScope))).toUtf8());
        if (scope.compare(QLatin1String(kPtzScope), Qt::CaseInsensitive) == 0) isPtz = true;
    }
    if (name.isEmpty()) name = target.endpoint;
    if (name.isEmpty()) name = senderText;
    return std::make_shared<const QVWsDevice>(name, addresses, isPtz, nullptr, tags.next());
}

QVWsDiscovery::QVWsDiscovery(std::shared_ptr<QVDeviceTags> tags, QVWsDiscoverySettings settings)
    : tags_(tags ? std::move(tags) : std::make_shared<QVDeviceTags>()), settings_(std::move(settings)) {}

QVWsDiscovery::~QVWsDiscovery() = default;

QByteArray QVWsDiscovery::probeText() {
    return QByteArray(kProbe, kProbeSize);
}

int QVWsDiscovery::startDiscovery() {
    if (sock_) return 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto fail = [fd](int code) {
        ::close(fd);
        return code;
    };
    const int yes = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) return fail(-2);
    const int bufferBytes = settings_.receiveBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes) != 0) return fail(-3);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(settings_.port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail(-4);
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(settings_.group.toIPv4Address());
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) return fail(-5);
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState, QIODevice::ReadWrite)) return fail(-6);
    QUdpSocket* raw = socket.get();
    connect(raw, &QUdpSocket::readyRead, this, [this, raw] { readPending(raw); });
    sock_ = std::move(socket);
    sendProbe();
    return 0;
}

int QVWsDiscovery::stopDiscovery() {
    // A delegate may stop discovery from the socket's own read handler.
    if (sock_) {
        sock_->disconnect(this);
        sock_.release()->deleteLater();
    }
    return 0;
}

std::vector<QVWsDevicePtr> QVWsDiscovery::devices() const {
    std::vector<QVWsDevicePtr> list;
    for (const Entry& entry : devices_) list.push_back(entry.device);
    return list;
}

void QVWsDiscovery::sendProbe() {
    if (!sendSock_) {
        sendSock_ = std::make_unique<QUdpSocket>();
        QUdpSocket* raw = sendSock_.get();
        connect(raw, &QUdpSocket::readyRead, this, [this, raw] { readPending(raw); });
    }
    const QByteArray probe = probeText();
    if (sendSock_->writeDatagram(probe, settings_.group, settings_.port) != probe.size())
        qWarning("WS PROBE err %d (%s)", static_cast<int>(sendSock_->error()),
                 qPrintable(sendSock_->errorString()));
}

void QVWsDiscovery::readPending(QUdpSocket* socket) {
    // Both sockets live as long as this object; a datagram read here may
    // lead a delegate to stop discovery, which destroys the listening
    // socket: stop reading it then.
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(kMaxDatagramSize);
        onRecv(datagram.data(), datagram.senderAddress());
        if (socket != sock_.get() && socket != sendSock_.get()) return;
    }
}

void QVWsDiscovery::onRecv(const QByteArray& data, const QHostAddress& sender) {
    const QVWsMessage message = parseWsDiscoveryMessage(data);
    if (message.kind == QVWsMessage::Kind::Bye) {
        for (const QVWsTarget& target : message.targets) lost(target.endpoint, sender);
        return;
    }
    for (const QVWsTarget& target : message.targets) {
        if (QVWsDevicePtr device = deviceFromTarget(target, sender, *tags_))
            found(target.endpoint, device, hostOf(sender));
    }
}

QVWsDevicePtr QVWsDiscovery::findDeviceByAddress(const QVWsDevice& device) const {
    for (const Entry& entry : devices_) {
        for (const QString& address : device.addresses()) {
            if (entry.device->addresses().contains(address)) return entry.device;
        }
    }
    return nullptr;
}

void QVWsDiscovery::found(const QString& endpoint, const QVWsDevicePtr& device, const QString& host) {
    const QVWsDevicePtr replaced = findDeviceByAddress(*device);
    if (replaced) {
        for (Entry& entry : devices_) {
            if (entry.device == replaced) entry = Entry{endpoint, device, host};
        }
    } else {
        if (static_cast<int>(devices_.size()) >= kMaxDevices) return;
        devices_.push_back(Entry{endpoint, device, host});
    }
    if (delegate_) delegate_->onDeviceFound(this, device, replaced);
}

void QVWsDiscovery::lost(const QString& endpoint, const QHostAddress& sender) {
    // Like Hello and ProbeMatches, a Bye counts only from the device's own
    // host: any other could otherwise empty the list.
    const QString host = hostOf(sender);
    if (endpoint.isEmpty() || host.isEmpty()) return;
    const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Entry& entry) {
        return entry.endpoint == endpoint && entry.host == host;
    });
    if (it == devices_.end()) return;
    const QVWsDevicePtr device = it->device;
    devices_.erase(it);
    if (delegate_) delegate_->onDeviceLost(this, device);
}

}  // namespace Ui

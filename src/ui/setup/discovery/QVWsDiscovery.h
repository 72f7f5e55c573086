// WS-Discovery of ONVIF cameras (WS-Discovery 2005/04): listens on the
// standard's multicast group, sends the Probe and reads the answers
// (ProbeMatches, Hello and Bye) into devices.
//
// An answer names the camera's service addresses (XAddrs); only those on the
// host that sent the answer are taken, so no host on the network can offer
// another machine's address as a camera. Answers are read through the bounded
// XML tree reader; at most kMaxDevices devices are kept.
//
// Threads: main thread only; the sockets deliver on its event loop.
#pragma once

#include <QHostAddress>
#include <QObject>

#include <memory>
#include <vector>

#include "ui/setup/discovery/QVDiscovery.h"

class QUdpSocket;
class QByteArray;

namespace Ui {

struct QVWsDiscoverySettings {
    // The standard's group and port (WS-Discovery 2005/04 section 2.4).
    QHostAddress group{QStringLiteral("239.255.255.250")};
    quint16 port = 3702;
    // Receive buffer of the listening socket.
    int receiveBufferBytes = 32768;
};

class QVWsDiscovery : public QObject, public QVDiscoveryProtocol {
    Q_OBJECT
  public:
    static constexpr int kProbeSize = 908;
    static constexpr int kMaxDevices = 256;
    static constexpr int kMaxDatagramSize = 65536;
    // The message identifier of every probe.
    static constexpr const char* kProbeMessageId = "urn:uuid:d78c2d8d-1123-4a51-a814-955efdded822";

    QVWsDiscovery(std::shared_ptr<QVDeviceTags> tags, QVWsDiscoverySettings settings = {});
    ~QVWsDiscovery() override;

    // Listens on the group: 0; -1 no socket, -2 address reuse refused, -3
    // receive buffer refused, -4 bind failed, -5 group not joined, -6 the
    // socket could not join the event loop. On success the probe goes out.
    int startDiscovery() override;
    // Closes the listening socket; devices stay.
    int stopDiscovery() override;
    void setDelegate(std::shared_ptr<QVDiscoveryDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::vector<QVWsDevicePtr> devices() const override;

    // Sends the probe to the group (the sending socket is made on first use
    // and reads the unicast answers). A failure is logged with its reason.
    void sendProbe();
    // One received datagram from `sender`.
    void onRecv(const QByteArray& data, const QHostAddress& sender);
    // The first known device sharing an address with `device`; null if none.
    QVWsDevicePtr findDeviceByAddress(const QVWsDevice& device) const;

    // The probe, 908 bytes.
    static QByteArray probeText();
    bool isListening() const { return sock_ != nullptr; }

  private:
    struct Entry {
        QString endpoint;
        QVWsDevicePtr device;
        // The IPv4 host that announced the device: only it may say Bye.
        QString host;
    };
    void readPending(QUdpSocket* socket);
    void found(const QString& endpoint, const QVWsDevicePtr& device, const QString& host);
    void lost(const QString& endpoint, const QHostAddress& sender);

    std::shared_ptr<QVDeviceTags> tags_;
    QVWsDiscoverySettings settings_;
    std::unique_ptr<QUdpSocket> sock_;
    std::unique_ptr<QUdpSocket> sendSock_;
    std::vector<Entry> devices_;
    std::shared_ptr<QVDiscoveryDelegate> delegate_;
};

// What a WS-Discovery message says about one target service.
struct QVWsTarget {
    QString endpoint;
    QStringList scopes;
    QStringList xaddrs;
};

// The kind of a WS-Discovery message and its targets: ProbeMatches and Hello
// give targets, Bye gives the endpoint that left. Bounded: at most
// kMaxTargets targets, kMaxListItems scopes and addresses each.
struct QVWsMessage {
    static constexpr int kMaxTargets = 64;
    static constexpr int kMaxListItems = 64;
    enum class Kind { None, Matches, Hello, Bye };
    Kind kind = Kind::None;
    std::vector<QVWsTarget> targets;
};
QVWsMessage parseWsDiscoveryMessage(const QByteArray& data);

// The device a target describes, as seen from `sender`: its HTTP and HTTPS
// service addresses on the sender's own host ("scheme://a.b.c.d:port",
// sorted, once each), the name from its "onvif://www.onvif.org/name/" scope
// (else its endpoint, else the sender), pan-tilt-zoom from an
// "onvif://www.onvif.org/type/ptz" scope, the next tag. Null (no tag
// taken) without such an address.
QVWsDevicePtr deviceFromTarget(const QVWsTarget& target, const QHostAddress& sender, QVDeviceTags& tags);

}  // namespace Ui

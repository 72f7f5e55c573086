// What the viewer's discovery components read from the network: any text
// through the XML tree reader, WS-Discovery answers into devices (from an
// IPv4 sender), the WS-Discovery component's list as one host and then
// another send the same datagram, and device descriptions into the UPnP
// component's list.
#include <QByteArray>
#include <QHostAddress>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/setup/discovery/QVWsDiscovery.h"
#include "ui/setup/discovery/QVXmlParser.h"

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    (void)installed;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Ui::QVXmlParser parser;
    parser.parseData(bytes);
    if (const Ui::QVXmlElement* root = parser.root()) {
        if (const Ui::QVXmlElement* device = root->childWithNameWithoutNS(QStringLiteral("device")))
            device->childWithNameWithoutNS(QStringLiteral("presentationURL"));
    }
    Ui::QVXmlTools::findElementInString(QString::fromUtf8(bytes), QStringLiteral("d:Scopes"));
    Ui::QVDeviceTags tags;
    const Ui::QVWsMessage message = Ui::parseWsDiscoveryMessage(bytes);
    for (const Ui::QVWsTarget& target : message.targets)
        Ui::deviceFromTarget(target, QHostAddress("10.0.0.7"), tags);
    // One list across inputs, so that a Bye meets the devices earlier
    // inputs announced, from their host and from another.
    static Ui::QVWsDiscovery discovery(std::make_shared<Ui::QVDeviceTags>());
    discovery.onRecv(bytes, QHostAddress("10.0.0.8"));
    discovery.onRecv(bytes, QHostAddress("10.0.0.7"));
    return 0;
}

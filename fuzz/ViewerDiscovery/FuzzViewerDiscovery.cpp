// What the viewer's discovery components read from the network: any text
// through the XML tree reader, WS-Discovery answers into devices (from an
// IPv4 sender), and device descriptions into the UPnP component's list.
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
    return 0;
}

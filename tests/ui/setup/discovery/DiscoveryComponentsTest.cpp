// WS-Discovery and UPnP discovery without the network: the probe's bytes,
// the reading of WS-Discovery answers into devices, and the UPnP
// component's descriptions and device list.
#include <gtest/gtest.h>

#include <QHostAddress>

#include <memory>
#include <string>
#include <vector>

#include "ui/setup/discovery/QVUPnPDiscovery.h"
#include "ui/setup/discovery/QVWsDiscovery.h"
#include "ui/setup/discovery/QVXmlParser.h"

namespace {

using namespace Ui;

struct Recorder : QVDiscoveryDelegate {
    void onDeviceFound(QVDiscoveryProtocol*, const QVWsDevicePtr& device,
                       const QVWsDevicePtr& replaced) override {
        found.push_back({device, replaced});
    }
    void onDeviceLost(QVDiscoveryProtocol*, const QVWsDevicePtr& device) override { lost.push_back(device); }
    std::vector<std::pair<QVWsDevicePtr, QVWsDevicePtr>> found;
    std::vector<QVWsDevicePtr> lost;
};

TEST(WsDiscoveryProbe, IsTheFixed908ByteProbeWithItsParts) {
    const QByteArray probe = QVWsDiscovery::probeText();
    EXPECT_EQ(probe.size(), 908);
    EXPECT_EQ(probe, QVWsDiscovery::probeText());
    EXPECT_FALSE(probe.contains('\r'));
    QVXmlParser parser;
    ASSERT_EQ(parser.parseData(probe), 0);
    const QVXmlElement* envelope = parser.root();
    EXPECT_EQ(envelope->name(), "SOAP-ENV:Envelope");
    EXPECT_EQ(envelope->attributes().value("xmlns:wsa"), "http://schemas.xmlsoap.org/ws/2004/08/addressing");
    EXPECT_EQ(envelope->attributes().value("xmlns:d"), "http://schemas.xmlsoap.org/ws/2005/04/discovery");
    EXPECT_EQ(envelope->attributes().value("xmlns:dn"), "http://www.onvif.org/ver10/network/wsdl");
    const QVXmlElement* header = envelope->childWithNameWithoutNS("Header");
    ASSERT_NE(header, nullptr);
    const QVXmlElement* action = header->childWithNameWithoutNS("Action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->attributes().value("SOAP-ENV:mustUnderstand"), "true");
    EXPECT_EQ(action->value(), QString("http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe"));
    EXPECT_EQ(header->childWithNameWithoutNS("MessageID")->value(), QString(QVWsDiscovery::kProbeMessageId));
    EXPECT_EQ(header->childWithNameWithoutNS("To")->value(),
              QString("urn:schemas-xmlsoap-org:ws:2005:04:discovery"));
    const QVXmlElement* probeElement =
        envelope->childWithNameWithoutNS("Body")->childWithNameWithoutNS("Probe");
    ASSERT_NE(probeElement, nullptr);
    EXPECT_EQ(
        probeElement->childWithNameWithoutNS("EndpointReference")->childWithNameWithoutNS("Address")->value(),
        QString("urn:uuid:ebe52858-0d3c-11e0-ae58-66408c999ba4"));
    const QVXmlElement* scopes = probeElement->childWithNameWithoutNS("Scopes");
    EXPECT_EQ(scopes->attributes().value("MatchBy"),
              "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc2396");
    EXPECT_TRUE(scopes->value()->startsWith("onvif://www.onvif.org"));
}

QByteArray envelope(const QByteArray& body) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header><a:Action>x</a:Action>"
           "</s:Header><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

QByteArray match(const QByteArray& endpoint, const QByteArray& scopes, const QByteArray& xaddrs) {
    return "<d:ProbeMatch><a:EndpointReference><a:Address>" + endpoint +
           "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>" +
           scopes + "</d:Scopes><d:XAddrs>" + xaddrs + "</d:XAddrs></d:ProbeMatch>";
}

TEST(WsDiscoveryAnswers, BecomeDevicesOnTheAnsweringHostOnly) {
    auto tags = std::make_shared<QVDeviceTags>();
    QVWsDiscovery discovery(tags);
    auto recorder = std::make_shared<Recorder>();
    discovery.setDelegate(recorder);
    const QHostAddress camera("10.1.2.3");
    discovery.onRecv(envelope("<d:ProbeMatches>" +
                              match("urn:uuid:cam-1",
                                    "onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/type/ptz",
                                    "http://10.1.2.3:8080/onvif/device_service http://10.1.2.3/onvif "
                                    "http://10.9.9.9:80/elsewhere ftp://10.1.2.3/x") +
                              match("urn:uuid:cam-2", "", "http://10.7.7.7/onvif") + "</d:ProbeMatches>"),
                     camera);
    ASSERT_EQ(recorder->found.size(), 1u);
    const QVWsDevicePtr device = recorder->found[0].first;
    EXPECT_EQ(device->name(), "Front Door");
    EXPECT_EQ(device->addresses(), (QStringList{"http://10.1.2.3:80", "http://10.1.2.3:8080"}));
    EXPECT_TRUE(device->isPtz());
    EXPECT_EQ(device->api(), nullptr);
    EXPECT_EQ(device->tag(), 1);
    EXPECT_EQ(recorder->found[0].second, nullptr);

    // The same camera answering again replaces its device; a Hello from
    // another names it by its endpoint; a Bye loses the first.
    discovery.onRecv(envelope("<d:ProbeMatches>" + match("urn:uuid:cam-1", "", "http://10.1.2.3:80/onvif") +
                              "</d:ProbeMatches>"),
                     camera);
    ASSERT_EQ(recorder->found.size(), 2u);
    EXPECT_EQ(recorder->found[1].second, device);
    EXPECT_EQ(recorder->found[1].first->name(), "urn:uuid:cam-1");
    EXPECT_EQ(recorder->found[1].first->tag(), 2);
    discovery.onRecv(envelope("<d:Hello><a:EndpointReference><a:Address>urn:uuid:cam-3</a:Address>"
                              "</a:EndpointReference><d:XAddrs>http://10.4.4.4:81/x</d:XAddrs></d:Hello>"),
                     QHostAddress("10.4.4.4"));
    ASSERT_EQ(discovery.devices().size(), 2u);
    // A Bye counts only from the host that announced the device: another
    // host, the same address by IPv6 and an unknown endpoint lose nothing.
    const QByteArray byeCam1 = envelope(
        "<d:Bye><a:EndpointReference><a:Address>urn:uuid:cam-1</a:Address></a:EndpointReference></d:Bye>");
    for (const QHostAddress& other :
         {QHostAddress("10.4.4.4"), QHostAddress("10.1.2.4"), QHostAddress("::1")})
        discovery.onRecv(byeCam1, other);
    discovery.onRecv(envelope("<d:Bye><a:EndpointReference><a:Address>urn:uuid:cam-9</a:Address>"
                              "</a:EndpointReference></d:Bye>"),
                     camera);
    EXPECT_TRUE(recorder->lost.empty());
    ASSERT_EQ(discovery.devices().size(), 2u);
    discovery.onRecv(byeCam1, QHostAddress("::ffff:10.1.2.3"));
    ASSERT_EQ(recorder->lost.size(), 1u);
    EXPECT_EQ(recorder->lost[0], recorder->found[1].first);
    ASSERT_EQ(discovery.devices().size(), 1u);
    EXPECT_EQ(discovery.devices()[0]->name(), "urn:uuid:cam-3");

    // Nothing else makes a device: not XML, not an envelope, an IPv6 sender.
    const std::pair<QByteArray, QHostAddress> ignored[] = {
        {"garbage", camera},
        {"<d:ProbeMatches/>", camera},
        {envelope("<d:ProbeMatches>" + match("u", "", "http://10.1.2.3/") + "</d:ProbeMatches>"),
         QHostAddress("::1")},
    };
    for (const auto& [data, sender] : ignored) discovery.onRecv(data, sender);
    EXPECT_EQ(recorder->found.size(), 3u);
}

const char* const kDescriptionStart =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
    "</specVersion>";

QByteArray description(const QByteArray& name, const QByteArray& presentation) {
    return kDescriptionStart + QByteArray("<device><friendlyName>") + name +
           "</friendlyName><presentationURL>" + presentation + "</presentationURL></device></root>";
}

TEST(UPnPDiscoveryDescriptions, AddOrReplaceDevicesByPresentationAddress) {
    QVUPnPDiscoverySettings settings;
    settings.localPort = 0;
    QVUPnPDiscovery discovery(std::make_shared<QVDeviceTags>(), settings);
    auto recorder = std::make_shared<Recorder>();
    discovery.setDelegate(recorder);

    discovery.descriptionReceived(description("Hall", "http://10.0.0.8/index.html"));
    ASSERT_EQ(recorder->found.size(), 1u);
    EXPECT_EQ(recorder->found[0].first->addresses(), QStringList{"http://10.0.0.8:80"});
    EXPECT_EQ(recorder->found[0].first->name(), "Hall");
    EXPECT_FALSE(recorder->found[0].first->isPtz());

    // Same address: replaces; the prefix of "device" does not matter.
    discovery.descriptionReceived(kDescriptionStart +
                                  QByteArray("<u:device><u:friendlyName>Hall 2</u:friendlyName>"
                                             "<u:presentationURL>http://10.0.0.8:80/</u:presentationURL>"
                                             "</u:device></root>"));
    ASSERT_EQ(recorder->found.size(), 2u);
    EXPECT_EQ(recorder->found[1].second, recorder->found[0].first);
    ASSERT_EQ(discovery.devices().size(), 1u);
    EXPECT_EQ(discovery.devices()[0]->name(), "Hall 2");

    // None of these adds a device.
    const QByteArray dropped[] = {
        description("Yard", ""),
        description("", "http://10.0.0.9/"),
        description("Yard", "/relative/only"),
        kDescriptionStart + QByteArray("<device><friendlyName>Yard</friendlyName></device></root>"),
        "<root><device><friendlyName>Yard</friendlyName><presentationURL>http://10.0.0.9/",
    };
    for (const QByteArray& body : dropped) discovery.descriptionReceived(body);
    EXPECT_EQ(recorder->found.size(), 2u);

    discovery.descriptionReceived(description("Yard", "https://10.0.0.9:8443/"));
    ASSERT_EQ(discovery.devices().size(), 2u);
    EXPECT_EQ(discovery.devices()[1]->addresses(), QStringList{"https://10.0.0.9:8443"});
}

TEST(UPnPDiscoveryAnswers, OnlyALocationOnTheAnsweringHostIsFetched) {
    QVUPnPDiscoverySettings settings;
    settings.localPort = 0;
    QVUPnPDiscovery discovery(std::make_shared<QVDeviceTags>(), settings);
    const QByteArray answer =
        "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://10.0.0.8:49152/d.xml\r\n\r\n";
    const std::pair<QByteArray, QHostAddress> refused[] = {
        {answer, QHostAddress("10.0.0.9")},
        {answer, QHostAddress("127.0.0.1")},
        {"M-SEARCH * HTTP/1.1\r\nLOCATION: http://10.0.0.8/\r\n\r\n", QHostAddress("10.0.0.8")},
        {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", QHostAddress("10.0.0.8")},
        {"HTTP/1.1 200 OK\r\nLOCATION: file:///etc/passwd\r\n\r\n", QHostAddress("10.0.0.8")},
    };
    for (const auto& [data, sender] : refused) discovery.onRecvData(data, sender);
    EXPECT_EQ(discovery.pendingLoaders(), 0u);
    discovery.onRecvData(answer, QHostAddress("10.0.0.8"));
    EXPECT_EQ(discovery.pendingLoaders(), 1u);
    discovery.stopDiscovery();
    EXPECT_EQ(discovery.pendingLoaders(), 0u);
}

}  // namespace

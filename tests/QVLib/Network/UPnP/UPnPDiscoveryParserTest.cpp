#include <gtest/gtest.h>

#include <string>

#include "QVLib/Network/UPnP/QVUPnPDiscoveryParser.h"
#include "support/LogCapture.h"

namespace UPnP = QVLib::Network::UPnP;

namespace {

int parseSsdp(const std::string& text, std::string& location) {
    return UPnP::parseSsdpMessage(text.data(), text.data() + text.size(), location);
}

int parseGateway(const std::string& text, std::string& location) {
    return UPnP::parseWanIpConnectionAnswer(text.data(), text.data() + text.size(), location);
}

int parseDescription(const std::string& text, std::string& name, std::string& address) {
    return UPnP::parseDeviceDescription(text.data(), text.data() + text.size(), name, address);
}

TEST(UPnPConstants, SearchMessagesAreSentAsTheyStand) {
    EXPECT_EQ(UPnP::getSsdpPort(), 1900);
    EXPECT_EQ(UPnP::getSsdpAddress(), "239.255.255.250");
    const std::string root = UPnP::getRootDeviceSearch();
    EXPECT_EQ(root.size(), 101u);
    EXPECT_EQ(root,
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
              "ST: upnp:rootdevice\r\n\r\n");
    const std::string gateway = UPnP::getWanIpConnectionSearch();
    EXPECT_EQ(gateway.size(), 132u);
    EXPECT_NE(gateway.find("\r\nMX: 2\r\nST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n\r\n"),
              std::string::npos);
}

struct SsdpCase {
    const char* label;
    std::string text;
    int result;
    const char* location;
};

TEST(ParseSsdpMessage, TableOfAnswers) {
    const SsdpCase cases[] = {
        {"search answer",
         "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://10.0.0.5:49152/d.xml\r\n\r\n", 0,
         "http://10.0.0.5:49152/d.xml"},
        {"announcement",
         "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nLocation:http://10.0.0.5/x\r\n\r\n", 0,
         "http://10.0.0.5/x"},
        {"lower-case name, bare LF", "HTTP/1.1 200 OK\nlocation:   http://h/d  \n", 0, "http://h/d"},
        {"first LOCATION wins", "HTTP/1.1 200 OK\r\nLOCATION: http://a/\r\nLOCATION: http://b/\r\n", 0,
         "http://a/"},
        {"empty LOCATION", "HTTP/1.1 200 OK\r\nLOCATION:\r\nST: x\r\n", -2, ""},
        {"LOCATION too long",
         "HTTP/1.1 200 OK\r\nLOCATION: http://h/" + std::string(UPnP::kMaxLocationLength, 'a') + "\r\n", -2,
         ""},
        {"no LOCATION", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nno colon here\r\n", -3, ""},
        {"another host's search", "M-SEARCH * HTTP/1.1\r\nLOCATION: http://h/\r\n", -1, ""},
        {"status other than 200", "HTTP/1.1 404 Not Found\r\nLOCATION: http://h/\r\n", -1, ""},
        {"only line breaks", "\r\n\r\n", -1, ""},
        {"empty", "", -1, ""},
        {"larger than a datagram",
         "HTTP/1.1 200 OK\r\nLOCATION: http://h/\r\n" + std::string(UPnP::kMaxSsdpMessageSize, 'x'), -1, ""},
    };
    for (const SsdpCase& c : cases) {
        std::string location = "unchanged";
        EXPECT_EQ(parseSsdp(c.text, location), c.result) << c.label;
        EXPECT_EQ(location, c.result == 0 ? std::string(c.location) : "unchanged") << c.label;
    }
    std::string location;
    EXPECT_EQ(UPnP::parseSsdpMessage(nullptr, nullptr, location), -1);
}

TEST(ParseWanIpConnectionAnswer, OnlyGatewayAnswersCount) {
    std::string location;
    EXPECT_EQ(parseGateway("HTTP/1.1 200 OK\r\nst: URN:SCHEMAS-UPNP-ORG:SERVICE:WANIPCONNECTION:1\r\n"
                           "LOCATION: http://192.168.1.1:5000/a\r\nLOCATION: http://192.168.1.1:5000/b\r\n",
                           location),
              0);
    EXPECT_EQ(location, "http://192.168.1.1:5000/b");  // a later LOCATION replaces an earlier one

    location.clear();
    EXPECT_EQ(parseGateway("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://h/\r\n", location),
              -3);
    EXPECT_EQ(
        parseGateway("HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n", location),
        -3);
    EXPECT_EQ(parseGateway("M-SEARCH * HTTP/1.1\r\nST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
                           "LOCATION: http://h/\r\n",
                           location),
              -1);
    EXPECT_TRUE(location.empty());
}

TEST(ParseDeviceDescription, ReadsNameAndRebuildsPresentationAddress) {
    const std::string document =
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
        "<friendlyName>Front door</friendlyName>"
        "<presentationURL> http://10.0.0.5/index.html?x=1 </presentationURL></device></root>";
    std::string name;
    std::string address;
    ASSERT_EQ(parseDescription(document, name, address), 0);
    EXPECT_EQ(name, "Front door");
    EXPECT_EQ(address, "http://10.0.0.5:80");  // path dropped, default port written

    const std::string prefixed =
        "<u:root xmlns:u=\"urn:schemas-upnp-org:device-1-0\"><u:device><u:friendlyName>Cam</u:friendlyName>"
        "<u:presentationURL>https://cam.example:8443/</u:presentationURL></u:device></u:root>";
    ASSERT_EQ(parseDescription(prefixed, name, address), 0);
    EXPECT_EQ(address, "https://cam.example:8443");
}

TEST(ParseDeviceDescription, ErrorsLeaveTheAddressAlone) {
    QVLib::Testing::ScopedLogCapture log;
    struct Case {
        const char* label;
        std::string document;
        int result;
        const char* name;
    };
    const Case cases[] = {
        {"no presentationURL, name kept",
         "<root><device><friendlyName>Only name</friendlyName></device></root>", -3, "Only name"},
        {"relative presentationURL",
         "<root><device><presentationURL>/index.html</presentationURL></device></root>", -3, ""},
        {"bad port", "<root><device><presentationURL>http://h:99999/</presentationURL></device></root>", -3,
         ""},
        {"no device element", "<root><other/></root>", -1, ""},
        {"malformed", "<root><device><friendlyName>x</root>", -2, ""},
        {"too large", "<root><device>" + std::string(UPnP::kMaxDescriptionSize, ' ') + "</device></root>", -2,
         ""},
    };
    for (const Case& c : cases) {
        std::string name;
        std::string address = "unchanged";
        EXPECT_EQ(parseDescription(c.document, name, address), c.result) << c.label;
        EXPECT_EQ(name, c.name) << c.label;
        EXPECT_EQ(address, "unchanged") << c.label;
    }
    // Unreadable documents are logged (the two -2 cases).
    EXPECT_EQ(log.calls().size(), 2u);
}

}  // namespace

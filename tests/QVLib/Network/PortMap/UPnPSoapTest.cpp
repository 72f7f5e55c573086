// The UPnP IGD control messages: the requests as they are sent (body and
// headers after the template filling) and the parsers of the router's
// answers, from the description to the port mapping's answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Network/PortMap/UPnPSoap.h"

namespace {

namespace UPnP = QVLib::Network::UPnP;

const char* const kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n";
const char* const kEnvelopeStart =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";

// The request as the loader sends it: filled from the values the mapper puts
// in its Container.
QVLib::HttpServer::Request filled(const QVLib::Request& request, int port, const std::string& client) {
    QVLib::AutoContainer values = QVLib::Container::create();
    values->setParamInt(static_cast<QVLib::ParamName>(109), port);
    values->setParam(static_cast<QVLib::ParamName>(108), client);
    values->setParam(QVLib::ParamName::Name, "Sorimel");
    return QVLib::HttpServer::Request(request, values.get());
}

TEST(UPnPRequests, AreSoapPostsWithTheActionHeaderAndExactBodies) {
    const std::string url = "http://192.168.1.1:5000/ctl/IPConn";
    struct Case {
        const char* action;
        QVLib::Request request;
        std::string arguments;
    };
    const Case cases[] = {
        {"GetExternalIPAddress", UPnP::createGetExternalIpAddressRequest(url), ""},
        {"DeletePortMapping", UPnP::createDeletePortMappingRequest(url, 8080),
         "<NewRemoteHost></NewRemoteHost><NewExternalPort>8080</NewExternalPort><NewProtocol>TCP</"
         "NewProtocol>"},
        {"AddPortMapping", UPnP::createAddPortMappingRequest(url, 8080, "192.168.1.20", "Sorimel"),
         "<NewRemoteHost></NewRemoteHost><NewExternalPort>8080</NewExternalPort><NewProtocol>TCP</"
         "NewProtocol>"
         "<NewInternalPort>8080</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient>"
         "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Sorimel TCP at 192.168.1.20:8080"
         "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"},
    };
    for (const Case& c : cases) {
        const QVLib::HttpServer::Request sent = filled(c.request, 8080, "192.168.1.20");
        EXPECT_EQ(sent.method, "POST") << c.action;
        EXPECT_EQ(sent.url, url) << c.action;
        EXPECT_EQ(c.request.mode, QVLib::Request::ModeOne);
        ASSERT_EQ(c.request.headers.size(), 2u);
        EXPECT_EQ(c.request.headers[0].first, "Content-Type");
        EXPECT_EQ(sent.headers.at("Content-Type"), "text/xml; charset=\"utf-8\"");
        EXPECT_EQ(c.request.headers[1].first, "SOAPACTION");
        EXPECT_EQ(sent.headers.at("SOAPACTION"),
                  std::string("\"urn:schemas-upnp-org:service:WANIPConnection:1#") + c.action + "\"");
        EXPECT_EQ(sent.body, std::string(kEnvelopeStart) + "<u:" + c.action +
                                 " xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" +
                                 c.arguments + "</u:" + c.action + "></s:Body></s:Envelope>")
            << c.action;
    }
}

TEST(UPnPRequests, ValuesAreEscapedForTheXmlBody) {
    const QVLib::HttpServer::Request sent =
        filled(UPnP::createAddPortMappingRequest("http://10.0.0.1:1780/ctl", 80, "", ""), 80,
               "<x>&</NewInternalClient>");
    EXPECT_EQ(sent.body.find("</NewInternalClient><"), sent.body.find("</NewInternalClient>"));
    EXPECT_NE(sent.body.find("&lt;x&gt;&amp;&lt;/NewInternalClient&gt;"), std::string::npos) << sent.body;
}

std::string description(const std::string& deviceTree) {
    return std::string(kHead) +
           "<?xml version=\"1.0\"?><root "
           "xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "</specVersion>" +
           deviceTree + "</root>";
}

std::string service(const std::string& type, const std::string& control) {
    return "<service><serviceType>" + type + "</serviceType><serviceId>x</serviceId>" + control +
           "</service>";
}

std::string threeLevels(const std::string& services) {
    return "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList>"
           "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList>"
           "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>" +
           services + "</serviceList></device></deviceList></device></deviceList></device>";
}

TEST(UPnPDescription, ControlUrlOfTheWanIpConnectionAtTheThreeLevelPath) {
    const std::string wanIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
    struct Case {
        const char* name;
        std::string response;
        int result;
        std::string controlUrl;
    };
    const Case cases[] = {
        {"found after another service",
         description(threeLevels(
             service("urn:schemas-upnp-org:service:WANPPPConnection:1", "<controlURL>/ppp</controlURL>") +
             service(wanIp, "<controlURL>/ctl/IPConn</controlURL>"))),
         0, "/ctl/IPConn"},
        {"service without controlURL", description(threeLevels(service(wanIp, ""))), -1, ""},
        {"version 2 only",
         description(threeLevels(
             service("urn:schemas-upnp-org:service:WANIPConnection:2", "<controlURL>/c</controlURL>"))),
         -2, ""},
        {"service one level up",
         description("<device><serviceList>" + service(wanIp, "<controlURL>/c</controlURL>") +
                     "</serviceList></device>"),
         -2, ""},
        {"no body", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", -1, ""},
        {"malformed body", std::string(kHead) + "<root><device>", -2, ""},
        // The control URL is appended to the router's own address: one that
        // could name another host, or holds placeholders, is not taken.
        {"control URL naming another host",
         description(threeLevels(service(wanIp, "<controlURL>@evil.example/ctl</controlURL>"))), -1, ""},
        {"absolute control URL",
         description(threeLevels(service(wanIp, "<controlURL>http://10.9.9.9/ctl</controlURL>"))), -1, ""},
        {"control URL with a placeholder",
         description(threeLevels(service(wanIp, "<controlURL>/ctl/{12}</controlURL>"))), -1, ""},
    };
    for (const Case& c : cases) {
        std::string controlUrl;
        EXPECT_EQ(UPnP::parseWanIpConnectionUrl(c.response, controlUrl), c.result) << c.name;
        EXPECT_EQ(controlUrl, c.controlUrl) << c.name;
    }
}

TEST(UPnPAnswers, ExternalAddressAndMappingAnswers) {
    const std::string address =
        std::string(kHead) +
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
        "<NewExternalIPAddress>203.0.113.9</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body>"
        "</s:Envelope>";
    std::string found;
    EXPECT_EQ(UPnP::parseExternalIpAddress(address, found), 0);
    EXPECT_EQ(found, "203.0.113.9");
    const std::string fault =
        "HTTP/1.1 500 Internal Server Error\r\n\r\n<s:Envelope><s:Body><s:Fault><detail><UPnPError>"
        "<errorCode>718</errorCode></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
    EXPECT_EQ(UPnP::parseExternalIpAddress(fault, found), -2);
    EXPECT_EQ(UPnP::parseExternalIpAddress("HTTP/1.1 200 OK\r\n", found), -1);
    EXPECT_EQ(UPnP::parseExternalIpAddress(std::string(kHead) + "<s:Envelope>", found), -3);

    // The router's text lands in the cloud requests' address list: only an
    // IPv4 address is taken, and it is stored as rebuilt from its value.
    struct AddressCase {
        const char* text;
        int result;
        const char* stored;
    };
    const std::vector<AddressCase> addressCases = {
        {"198.51.100.7", 0, "198.51.100.7"},
        {"\n  198.51.100.7\t\n", 0, "198.51.100.7"},
        {"", 0, ""},
        {"198.51.100.7\n10.0.0.1", -4, "kept"},
        {"198.51.100.7&#10;10.0.0.1", -4, "kept"},
        {"198.51.100.7:8080", -4, "kept"},
        {"198.51.100", -4, "kept"},
        {"2001:db8::1", -4, "kept"},
        {"router.example", -4, "kept"},
    };
    for (const AddressCase& c : addressCases) {
        SCOPED_TRACE(c.text);
        std::string stored = "kept";
        const std::string answer =
            std::string(kHead) +
            "<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>" + c.text +
            "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
        EXPECT_EQ(UPnP::parseExternalIpAddress(answer, stored), c.result);
        EXPECT_EQ(stored, c.stored);
    }

    const std::string accepted =
        std::string(kHead) +
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:AddPortMappingResponse "
        "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"/></s:Body></s:Envelope>";
    EXPECT_EQ(UPnP::parsePortMappingAnswer(accepted), 0);
    EXPECT_EQ(UPnP::parsePortMappingAnswer(fault), -1);
    EXPECT_EQ(UPnP::parsePortMappingAnswer(""), -1);
}

}  // namespace

#include "QVLib/Network/PortMap/UPnPSoap.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <optional>
#include <vector>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/XmlParser.h"

namespace QVLib::Network::UPnP {

namespace {

constexpr std::size_t kLoggedAnswerBytes = 1024;

const QVLib::Request::HeaderTemplate kGetExternalHeaders[] = {
    {"Content-Type", "text/xml; charset=\"utf-8\""},
    {"SOAPACTION", "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\""},
};
const QVLib::Request::HeaderTemplate kDeleteHeaders[] = {
    {"Content-Type", "text/xml; charset=\"utf-8\""},
    {"SOAPACTION", "\"urn:schemas-upnp-org:service:WANIPConnection:1#DeletePortMapping\""},
};
const QVLib::Request::HeaderTemplate kAddHeaders[] = {
    {"Content-Type", "text/xml; charset=\"utf-8\""},
    {"SOAPACTION", "\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\""},
};

std::string envelope(const std::string& action, const std::string& arguments) {
    return "<?xml version=\"1.0\"?>"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<s:Body><u:" +
           action + " xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + arguments +
           "</u:" + action + "></s:Body></s:Envelope>";
}

QVLib::Request soapRequest(const std::string& url, const std::string& body,
                           const QVLib::Request::HeaderTemplate (&headers)[2]) {
    return QVLib::Request(url, body, headers, 2, QVLib::Request::ModeOne, QVLib::Request::MethodByBody);
}

// The body after the head; none when there is no blank line or the answer
// is too large.
std::optional<std::string> bodyOf(const std::string& response) {
    if (response.size() > kMaxAnswerSize) return std::nullopt;
    const char* begin = response.data();
    const char* end = begin + response.size();
    const char* body = nullptr;
    if (!QVLib::findHeaderEnd(begin, end, &body) || !body) return std::nullopt;
    return std::string(body, end);
}

bool isUsableControlUrl(const std::string& url) {
    if (url.empty() || url.size() > kMaxControlUrlLength || url[0] != '/') return false;
    for (const char c : url) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             std::string_view("-._~/%!$&'()*+,;=:@?").find(c) != std::string_view::npos;
        if (!allowed) return false;
    }
    return true;
}

// The status code of the answer's first line; 0 when there is none.
int statusOf(const std::string& response) {
    const std::size_t space = response.find(' ');
    if (response.compare(0, 5, "HTTP/") != 0 || space == std::string::npos || space + 4 > response.size())
        return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (response[i] < '0' || response[i] > '9') return 0;
        status = status * 10 + (response[i] - '0');
    }
    return status;
}

}  // namespace

int parseWanIpConnectionUrl(const std::string& response, std::string& controlUrl) {
    const std::optional<std::string> body = bodyOf(response);
    if (!body) {
        QVLib::logError(__FILE__, __LINE__, "body not found",
                        QVLib::Util::redact(response.substr(0, kLoggedAnswerBytes)));
        return -1;
    }
    try {
        const QVLib::Util::XmlParser xml(*body);
        const std::vector<QVLib::Util::XmlParserPtr> services = QVLib::Util::XmlParser::getChildren(
            xml, "root/device/deviceList/device/deviceList/device/serviceList/service");
        for (const QVLib::Util::XmlParserPtr& service : services) {
            const std::optional<std::string> type =
                QVLib::Util::XmlParser::getAttribute(*service, "serviceType");
            if (!type || *type != kWanIpConnectionService) continue;
            const std::optional<std::string> control =
                QVLib::Util::XmlParser::getAttribute(*service, "controlURL");
            if (!control || !isUsableControlUrl(*control)) {
                QVLib::logError(__FILE__, __LINE__, "control url not usable",
                                QVLib::Util::redact(control.value_or("").substr(0, kLoggedAnswerBytes)));
                return -1;
            }
            controlUrl = *control;
            return 0;
        }
        return -2;
    } catch (const std::exception& error) {
        QVLib::logError(__FILE__, __LINE__, error, QVLib::Util::redact(body->substr(0, kLoggedAnswerBytes)));
        return -2;
    }
}

QVLib::Request createGetExternalIpAddressRequest(const std::string& url) {
    return soapRequest(url, envelope("GetExternalIPAddress", ""), kGetExternalHeaders);
}

QVLib::Request createDeletePortMappingRequest(const std::string& url, int /*port*/) {
    // The port reaches the body through the Container (placeholder 109).
    return soapRequest(url,
                       envelope("DeletePortMapping",
                                "<NewRemoteHost></NewRemoteHost><NewExternalPort>{109}</NewExternalPort>"
                                "<NewProtocol>TCP</NewProtocol>"),
                       kDeleteHeaders);
}

QVLib::Request createAddPortMappingRequest(const std::string& url, int /*port*/,
                                           const std::string& /*internalClient*/,
                                           const std::string& /*description*/) {
    return soapRequest(
        url,
        envelope("AddPortMapping",
                 "<NewRemoteHost></NewRemoteHost><NewExternalPort>{109}</NewExternalPort>"
                 "<NewProtocol>TCP</NewProtocol><NewInternalPort>{109}</NewInternalPort>"
                 "<NewInternalClient>{108}</NewInternalClient><NewEnabled>1</NewEnabled>"
                 "<NewPortMappingDescription>{2} TCP at {108}:{109}</NewPortMappingDescription>"
                 "<NewLeaseDuration>0</NewLeaseDuration>"),
        kAddHeaders);
}

int parseExternalIpAddress(const std::string& response, std::string& address) {
    const std::optional<std::string> body = bodyOf(response);
    if (!body) {
        QVLib::logError(__FILE__, __LINE__, "body not found",
                        QVLib::Util::redact(response.substr(0, kLoggedAnswerBytes)));
        return -1;
    }
    try {
        const QVLib::Util::XmlParser xml(*body);
        const std::optional<std::string> found = QVLib::Util::XmlParser::getAttribute(
            xml, "Envelope/Body/GetExternalIPAddressResponse/NewExternalIPAddress");
        if (!found) {
            QVLib::logError(__FILE__, __LINE__, "address not found", "");
            return -2;
        }
        // The text goes into the address lists sent to the cloud service:
        // only an IPv4 address in dotted form is taken, rebuilt from its
        // value. Empty means the router does not know its address yet.
        const std::string text = QVLib::trimSpace(*found);
        if (text.empty()) {
            address.clear();
            return 0;
        }
        boost::system::error_code error;
        const auto parsed = boost::asio::ip::make_address_v4(text, error);
        if (error) {
            QVLib::logError(__FILE__, __LINE__, "external address is not an IPv4 address",
                            QVLib::Util::redact(found->substr(0, kLoggedAnswerBytes)));
            return -4;
        }
        address = parsed.to_string();
        return 0;
    } catch (const std::exception& error) {
        QVLib::logError(__FILE__, __LINE__, error, QVLib::Util::redact(body->substr(0, kLoggedAnswerBytes)));
        return -3;
    }
}

int parsePortMappingAnswer(const std::string& response) {
    if (statusOf(response) != 200) return -1;
    const std::optional<std::string> body = bodyOf(response);
    if (!body) return -1;
    try {
        const QVLib::Util::XmlParser xml(*body);
        return QVLib::Util::XmlParser::getFirstChild(xml, "Envelope/Body/AddPortMappingResponse") ? 0 : -1;
    } catch (const std::exception& error) {
        QVLib::logError(__FILE__, __LINE__, error, QVLib::Util::redact(body->substr(0, kLoggedAnswerBytes)));
        return -1;
    }
}

}  // namespace QVLib::Network::UPnP

#include "QVLib/Network/UPnP/QVUPnPDiscoveryParser.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <vector>

#include "QVLib/Util/Log.h"
#include "QVLib/Util/Redact.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/XmlParser.h"

namespace QVLib::Network::UPnP {

namespace {

// How much of an unreadable description goes into the log line.
constexpr std::size_t kLoggedDocumentBytes = 1024;

// The non-empty lines of a datagram whose first line is a search answer or an
// announcement (UDA 1.1 sections 1.2.2 and 1.3.3); empty otherwise.
std::vector<std::string> ssdpLines(const char* begin, const char* end) {
    if (!begin || !end || end <= begin) return {};
    const auto size = static_cast<std::size_t>(end - begin);
    if (size > kMaxSsdpMessageSize) return {};
    std::vector<std::string> lines = QVLib::splitLines(std::string(begin, size));
    if (lines.empty()) return {};
    if (lines.front() != "HTTP/1.1 200 OK" && lines.front() != "NOTIFY * HTTP/1.1") return {};
    return lines;
}

std::string upper(const std::string& text) {
    return boost::algorithm::to_upper_copy(text);
}

}  // namespace

int getSsdpPort() {
    return 1900;
}

std::string getSsdpAddress() {
    return "239.255.255.250";
}

std::string getRootDeviceSearch() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 1\r\n"
           "ST: upnp:rootdevice\r\n"
           "\r\n";
}

std::string getWanIpConnectionSearch() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 2\r\n"
           "ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
           "\r\n";
}

int parseSsdpMessage(const char* begin, const char* end, std::string& location) {
    const std::vector<std::string> lines = ssdpLines(begin, end);
    if (lines.empty()) return -1;
    for (const std::string& line : lines) {
        std::string name;
        std::string value;
        if (QVLib::splitPair(line, ":", name, value) != 0) continue;
        if (upper(name) != "LOCATION") continue;
        if (value.empty() || value.size() > kMaxLocationLength) return -2;
        location = value;
        return 0;
    }
    return -3;
}

int parseWanIpConnectionAnswer(const char* begin, const char* end, std::string& location) {
    const std::vector<std::string> lines = ssdpLines(begin, end);
    if (lines.empty()) return -1;
    std::string foundLocation;
    std::string searchTarget;
    for (const std::string& line : lines) {
        std::string name;
        std::string value;
        if (QVLib::splitPair(line, ":", name, value) != 0) continue;
        const std::string key = upper(name);
        if (key == "LOCATION")
            foundLocation = value;
        else if (key == "ST")
            searchTarget = value;
    }
    if (foundLocation.empty() || foundLocation.size() > kMaxLocationLength) return -3;
    if (upper(searchTarget) != upper("urn:schemas-upnp-org:service:WANIPConnection:1")) return -3;
    location = foundLocation;
    return 0;
}

int parseDeviceDescription(const char* begin, const char* end, std::string& name, std::string& address) {
    if (!begin || !end || end < begin) return -1;
    const std::string document(begin, static_cast<std::size_t>(end - begin));
    try {
        if (document.size() > kMaxDescriptionSize)
            throw boost::property_tree::xml_parser_error("description too large", std::string(), 0);
        const QVLib::Util::XmlParser xml(document);
        const QVLib::Util::XmlParserPtr device = QVLib::Util::XmlParser::getFirstChild(xml, "root/device");
        if (!device) return -1;
        const std::optional<std::string> friendlyName =
            QVLib::Util::XmlParser::getAttribute(*device, "friendlyName");
        const std::optional<std::string> presentation =
            QVLib::Util::XmlParser::getAttribute(*device, "presentationURL");
        if (friendlyName) name = *friendlyName;
        if (!presentation) return -3;
        std::string scheme;
        std::string host;
        std::string path;
        int port = 0;
        const std::string url = boost::algorithm::trim_copy(*presentation);
        if (QVLib::parseUrl(url, scheme, host, path, port, 80) != 0) return -3;
        address = QVLib::makeUrl(scheme, host, port);
        return 0;
    } catch (const std::exception& error) {
        QVLib::logError(__FILE__, __LINE__, error,
                        QVLib::Util::redact(document.substr(0, kLoggedDocumentBytes)));
        return -2;
    }
}

}  // namespace QVLib::Network::UPnP

// The XML reader on arbitrary text (device replies: SOAP, UPnP descriptions):
// a document is either read or refused with the reader's parse error; it never
// crashes, however it is nested or whatever markup hides the nesting.
#include <cstdint>
#include <string>

#include <boost/property_tree/xml_parser.hpp>

#include "QVLib/Util/XmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const QVLib::Util::XmlParser xml(text);
        (void)QVLib::Util::XmlParser::getAttribute(xml, "Envelope/Body/a/@b");
        (void)QVLib::Util::XmlParser::getChildren(xml, "root/device/deviceList/device");
    } catch (const boost::property_tree::xml_parser_error&) {
    }
    return 0;
}

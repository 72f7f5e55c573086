#pragma once

// UPnP Internet Gateway Device control (WANIPConnection:1, UPnP Device
// Architecture 1.1 section 3): the control requests this system sends and
// the parsers of the router's answers. Each answer is the whole HTTP
// response, head included, as a URL loader receives it; the parsers read at
// most kMaxAnswerSize bytes through the bounded XML reader.
//
// Stateless; any thread.

#include <cstddef>
#include <string>

#include "QVLib/Container/DeviceRequest.h"

namespace QVLib::Network::UPnP {

inline constexpr const char* kWanIpConnectionService = "urn:schemas-upnp-org:service:WANIPConnection:1";
// Largest router answer read.
inline constexpr std::size_t kMaxAnswerSize = 256 * 1024;
// Longest control URL taken from a device description.
inline constexpr std::size_t kMaxControlUrlLength = 1024;

// The control URL of the WANIPConnection:1 service at the three-level path
// root/device/deviceList/device/deviceList/device/serviceList/service.
// 0 with the URL; -1 when there is no body (or the answer is too large) or
// the service has no usable controlURL; -2 when the body cannot be read or
// no such service exists. A control URL is usable when it is an absolute
// path ("/...") of URL characters without "{" or "}" and at most
// kMaxControlUrlLength long: it is appended to the router's own base address
// and must not change the host the requests go to.
int parseWanIpConnectionUrl(const std::string& response, std::string& controlUrl);

// The SOAP requests (POST, mode one response, Content-Type and SOAPACTION
// headers). Their placeholders are filled by the request template filling
// from a Container holding 109 (port), 108 (internal client) and 2 (the
// description): makeFilledContainer does that.
QVLib::Request createGetExternalIpAddressRequest(const std::string& url);
QVLib::Request createDeletePortMappingRequest(const std::string& url, int port);
QVLib::Request createAddPortMappingRequest(const std::string& url, int port,
                                           const std::string& internalClient, const std::string& description);

// 0 with the IPv4 address in Envelope/Body/GetExternalIPAddressResponse/
// NewExternalIPAddress (in dotted form; empty when the element is empty);
// -1 without a body; -3 when the body cannot be read; -2 when the element
// is absent; -4 when its text is not an IPv4 address.
int parseExternalIpAddress(const std::string& response, std::string& address);

// 0 when the router accepted a port mapping (status 200 with an
// AddPortMappingResponse); -1 otherwise (a SOAP fault, another status, an
// unreadable answer).
int parsePortMappingAnswer(const std::string& response);

}  // namespace QVLib::Network::UPnP

#pragma once

// SSDP constants, search messages and the parsers of SSDP answers and UPnP
// device descriptions (UPnP Device Architecture 1.1, sections 1.3 and 2.3).
// Every input comes from the network: each parser checks its lengths against
// the named limits below and reports a violation as an error code.
//
// Stateless free functions; any thread.

#include <cstddef>
#include <string>

namespace QVLib::Network::UPnP {

// Largest SSDP datagram looked at (the receive buffer of the SSDP discoverer).
inline constexpr std::size_t kMaxSsdpMessageSize = 32768;
// Longest LOCATION value taken; a longer one is treated as unusable.
inline constexpr std::size_t kMaxLocationLength = 2048;
// Largest device description read.
inline constexpr std::size_t kMaxDescriptionSize = 64 * 1024;

// 1900.
int getSsdpPort();
// "239.255.255.250".
std::string getSsdpAddress();
// M-SEARCH for "upnp:rootdevice" (MX 1), CR LF line ends, no trailing NUL.
std::string getRootDeviceSearch();
// M-SEARCH for "urn:schemas-upnp-org:service:WANIPConnection:1" (MX 2).
std::string getWanIpConnectionSearch();

// An answer to a search ("HTTP/1.1 200 OK") or an announcement
// ("NOTIFY * HTTP/1.1"): 0 with the trimmed LOCATION value; -1 when the input
// is empty, larger than kMaxSsdpMessageSize or its first line is neither;
// -2 when the LOCATION value is empty or longer than kMaxLocationLength;
// -3 when there is no LOCATION header. Header names are matched in any case.
int parseSsdpMessage(const char* begin, const char* end, std::string& location);

// An Internet gateway's answer to the WANIPConnection search: 0 with the
// LOCATION value when the (last) ST header names that service (any case);
// -1 as above; -3 otherwise.
int parseWanIpConnectionAnswer(const char* begin, const char* end, std::string& location);

// A device description: reads "root/device" and its "friendlyName" and
// "presentationURL". 0 with the address rebuilt from the presentation URL's
// scheme, host and port ("http://10.0.0.5:80", port 80 when none is given)
// and, when present, the friendly name (as written; callers sanitise it).
// -1 when there is no root/device element; -2 when the document is
// malformed or larger than kMaxDescriptionSize (logged); -3 when the
// presentation URL is absent or cannot be read.
int parseDeviceDescription(const char* begin, const char* end, std::string& name, std::string& address);

}  // namespace QVLib::Network::UPnP

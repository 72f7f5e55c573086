#pragma once

// The default gateway of the machine's IPv4 routing table, which both port
// mappers send to. Linux keeps the table in /proc/net/route: one line per
// route after a heading line, tab-separated, with Destination, Gateway and
// Mask as 8 hex digits in the machine's byte order and Flags in hex.
// Stateless; any thread.

#include <string>

namespace QVLib::Network {

// The dotted address of the first IPv4 route that is up, has a gateway and
// leads to 0.0.0.0/0; empty when the table cannot be read or has none.
std::string getDefaultGateway();

// The same over the text of a route table in the /proc/net/route form.
std::string defaultGatewayFromRouteTable(const std::string& table);

}  // namespace QVLib::Network

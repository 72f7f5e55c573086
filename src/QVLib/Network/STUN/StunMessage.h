// STUN messages (RFC 5389) in the reduced form that ICE connectivity checks
// (RFC 5245) use: Binding requests and Binding success responses, IPv4
// mapped addresses, USERNAME, USE-CANDIDATE and FINGERPRINT. No
// MESSAGE-INTEGRITY is written or checked.
//
// A message is a plain value, copied freely. One thread uses a message at a
// time; nothing here locks. Reading never leaves the datagram: an attribute
// whose header or value would run past its end makes the parse fail.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "QVLib/Util/Time.h"

namespace QVLib::Network::STUN {

class StunMessage {
  public:
    static constexpr std::size_t kHeaderSize = 20;
    static constexpr uint32_t kMagicCookie = 0x2112A442;

    static constexpr uint16_t kBindingRequest = 0x0001;
    static constexpr uint16_t kBindingSuccessResponse = 0x0101;

    static constexpr uint16_t kAttrMappedAddress = 0x0001;
    static constexpr uint16_t kAttrUsername = 0x0006;
    static constexpr uint16_t kAttrXorMappedAddress = 0x0020;
    static constexpr uint16_t kAttrUseCandidate = 0x0025;
    static constexpr uint16_t kAttrFingerprint = 0x8028;

    // XORed into the CRC-32 of FINGERPRINT (RFC 5389 section 15.5).
    static constexpr uint32_t kFingerprintXor = 0x5354554E;
    // USERNAME values are shorter than 513 bytes (RFC 5389 section 15.3).
    static constexpr std::size_t kMaxUsernameBytes = 512;
    static constexpr std::size_t kMinUsernameBytes = 3;

    using Bytes = std::vector<uint8_t>;
    using Datagram = std::span<const uint8_t>;

    // A message to parse into or to be assigned; it has no time.
    StunMessage() = default;
    // Made at the given time (the owner's clock's now).
    explicit StunMessage(Time made);

    // A fresh Binding request: header with a new random transaction ID, then
    // USERNAME (when the username is not empty), USE-CANDIDATE (when asked)
    // and FINGERPRINT. 0, or the result of appendUsername when the username
    // was refused (the request then carries no USERNAME).
    int initBindingRequest(const std::string& username, bool useCandidate);

    // Each adds one attribute at the end and counts its whole size (header,
    // value, padding) in the header's length field. -1, with nothing added,
    // when the message is not a whole header plus whole attributes.
    // appendUsername: -1 for a name shorter than 3 bytes, without ":" or
    // longer than kMaxUsernameBytes. appendXorMappedAddress: -1 and a log
    // line "expected IPv4" for an IPv6 endpoint.
    int appendUsername(const std::string& username);
    int appendUseCandidate();
    int appendFingerprint();
    int appendXorMappedAddress(const boost::asio::ip::udp::endpoint& endpoint);

    // At least a header, with the magic cookie at offset 4.
    static bool isStunMessage(Datagram datagram);
    // A STUN message of type Binding request.
    static bool isBindingRequest(Datagram datagram);

    // Whether both messages carry the same 12-byte transaction ID; false when
    // either is shorter than a header.
    bool hasSameTransactionId(const StunMessage& other) const;

    // Reads a success response into this message. 0 with mappedAddress set to
    // its IPv4 endpoint (XOR-MAPPED-ADDRESS first, MAPPED-ADDRESS second);
    // -1 no STUN message, -2 an attribute runs past the datagram's end, -3
    // not a success response, -4 FINGERPRINT mismatch, -5 no mapped address.
    // Without mappedAddress it only takes in a datagram that passes the
    // header test and returns 0.
    int parseBindingResponse(Datagram datagram, boost::asio::ip::udp::endpoint* mappedAddress);
    // Reads a Binding request into this message: -1 no STUN message, -2 an
    // attribute runs past the datagram's end, -3 another type, -4 FINGERPRINT
    // mismatch, else 0. Sets useCandidate() and username().
    int parseBindingRequest(Datagram datagram);
    // Reads the request into this message and builds its success response in
    // `response` (another message): the request's transaction ID,
    // XOR-MAPPED-ADDRESS of the sender and FINGERPRINT. The request's parse
    // result when not 0, -20 when the sender's address cannot be written
    // (IPv6), else 0; on an error `response` is left untouched. Passing this very message is refused
    // with -30.
    int initWithBindingRequest(Datagram datagram, const boost::asio::ip::udp::endpoint& senderEndpoint,
                               StunMessage& response);

    const uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }
    Datagram datagram() const { return Datagram(bytes_.data(), bytes_.size()); }
    Time getTime() const { return time_; }
    const std::string& username() const { return username_; }
    bool useCandidate() const { return useCandidate_; }

    // CRC-32 of ISO 3309 / IEEE 802.3 (reflected 0xEDB88320).
    static uint32_t crc32(const uint8_t* data, std::size_t size);

  private:
    enum class Kind { Request, Response };
    // The attribute walk shared by both parsers.
    int parseAttributes(Kind kind, boost::asio::ip::udp::endpoint* xorMapped,
                        boost::asio::ip::udp::endpoint* mapped);
    bool appendable() const;
    void appendAttribute(uint16_t type, const uint8_t* value, std::size_t length);
    void parseUsername(const uint8_t* value, std::size_t length);

    Time time_;
    Bytes bytes_;
    std::string username_;
    bool useCandidate_ = false;
};

}  // namespace QVLib::Network::STUN

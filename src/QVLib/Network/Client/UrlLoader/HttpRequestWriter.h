#pragma once

// The request text of an outgoing HTTP/1.1 request and its Authorization line
// (RFC 7230, RFC 7617 Basic, RFC 7616/2617 Digest with MD5 and SHA-256), plus the
// send-time fill of the WS-Security UsernameToken (OASIS UsernameToken
// Profile 1.0, PasswordDigest).

#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Util/Clock.h"

namespace QVLib::Network::Client {

// Results of writeHttpRequest. On every error nothing is written: such a
// request could add headers, a second request or a path of its own.
enum WriteRequestResult : int {
    kWriteRequestOk = 0,
    // A method that is not a token, a blank or control character in the
    // request target or the host (RFC 9112 section 3), or a control character
    // other than tab in a header value (RFC 9110 section 5.5).
    kWriteRequestInvalidText = -1,
    // The URL names no host.
    kWriteRequestBadUrl = -2,
    // A header name that is empty or not a token (RFC 9110 section 5.6.2).
    kWriteRequestInvalidHeaderName = -3,
    // A header the writer writes itself or that decides the framing: Host,
    // Content-Length, Transfer-Encoding (RFC 9112 sections 3.2 and 6).
    kWriteRequestReservedHeader = -4,
    // A path with a dot segment ("." or ".."), also when its dots or
    // separators are percent-encoded: it would reach another path than the
    // one written (RFC 3986 section 5.2.4).
    kWriteRequestDotSegment = -5,
};

// Writes the whole request (request line, headers, empty line, body) to out.
// defaultPort applies when the URL names no port. On an error nothing is
// written to out. The clock dates a WS-Security UsernameToken's Created.
int writeHttpRequest(std::streambuf& out, const QVLib::HttpServer::Request& request, int defaultPort,
                     const QVLib::IClock& clock);

// A short text for a result of writeHttpRequest, for log lines.
const char* describeWriteRequestResult(int result);

// The Authorization line (with its CR LF) answering the stored challenge, or
// an empty string: credentials are only sent in answer to a Basic or Digest
// challenge, never before one.
std::string buildAuthorizationHeader(const std::string& challenge, const std::string& userName,
                                     const std::string& password, const std::string& method,
                                     const std::string& uri);

// The Digest Authorization line (with its CR LF), or an empty string when the
// challenge is not a usable Digest challenge (no realm or nonce, an algorithm
// other than MD5, MD5-sess, SHA-256 and SHA-256-sess, a qop list without
// "auth", or a -sess algorithm without a qop); the reason is logged.
std::string buildDigestAuthorization(const std::string& challenge, const std::string& userName,
                                     const std::string& password, const std::string& method,
                                     const std::string& uri);

// True when the text is a WWW-Authenticate line whose scheme is Digest or
// Basic; header name and scheme are compared ignoring case (RFC 7230 3.2,
// RFC 7235 2.1).
bool isDigestChallenge(const std::string& text);
bool isBasicChallenge(const std::string& text);

// The parsed form of one WWW-Authenticate challenge (RFC 7235 2.1): the scheme
// as received and its auth-params with names lower-cased and quoted values
// unescaped. Returns false when the text is not a WWW-Authenticate line.
struct AuthChallenge {
    std::string scheme;
    std::map<std::string, std::string> params;
};
bool parseAuthChallenge(const std::string& line, AuthChallenge& out);

// The request-digest of RFC 7616 section 3.4.1 in lower-case hex, for the
// algorithm named as in a challenge (empty: MD5). With an empty qop it is the
// RFC 2069 form without nonce count and client nonce. Empty for an algorithm
// not spoken here.
std::string digestResponse(const std::string& algorithm, const std::string& userName,
                           const std::string& realm, const std::string& password, const std::string& nonce,
                           const std::string& nonceCount, const std::string& cnonce, const std::string& qop,
                           const std::string& method, const std::string& uri);

// Picks the challenge to answer from the header lines of a response: the first
// usable Digest challenge (RFC 7616 section 3.7: servers list them in order of
// preference), else the first Basic one, else an empty string. A Digest
// challenge that cannot be answered is logged; Basic over plain HTTP is logged
// by writeHttpRequest, once per server.
std::string chooseChallenge(const std::vector<std::string>& headerLines);

// RFC 2617 3.2.2 computations. Outputs are 32 lower-case hex digits and a NUL.
using HASHHEX = char[33];
void CvtHex(const unsigned char bin[16], HASHHEX hex);
void DigestCalcHA1(const char* userName, const char* realm, const char* password, HASHHEX sessionKey);
// For qop "auth-int" entityHash is H(entity-body) in hex (may be null for an
// empty body); it is ignored otherwise.
void DigestCalcResponse(const HASHHEX ha1, const char* nonce, const char* nonceCount, const char* cnonce,
                        const char* qop, const char* method, const char* uri, const HASHHEX entityHash,
                        HASHHEX response);

}  // namespace QVLib::Network::Client

// Masks secrets in text that is about to be logged: pass every URL, HTTP
// header text or request/response body through redact() before logging it.
#pragma once

#include <string>
#include <string_view>

namespace QVLib::Util {

// Returns `text` with these replaced by "***":
// - URL user information after "scheme://": "user:pass@" -> "user:***@",
//   "user@" -> "***@"; also when the password holds characters that a URL
//   would need escaped ("/", "?", "#", "@", a blank); and "user:pass@host"
//   written without a scheme;
// - the credentials of Authorization, Proxy-Authorization and
//   WWW-Authenticate header values (the scheme name is kept:
//   "Authorization: Basic ***"), and the values of header lines whose name
//   carries a credential ("X-Api-Key: ***");
// - values of credential parameters, as name=value (query strings, form
//   bodies, header parameters; names percent-encoded or not) or
//   "name": "value" (JSON, also with single quotes). Names are compared
//   without case; a name carries a credential when it holds "password",
//   "passwd", "passphrase", "passcode", "secret", "pwd", "psw", ends in
//   "authorization", "token" or "pw", has a word "pass", "pas", "pw" or
//   "token" ("user_pass", "loginPas") or names a key ("key", "apiKey",
//   "access_key");
// - the contents of XML elements with such names (<Password>,
//   <wsse:Password ...>, <Secret>), tokens excepted (ONVIF names its
//   identifiers "...Token");
// - the key data of an SDP "a=key-mgmt:" attribute;
// - every occurrence of a registered secret, as written or percent-encoded.
// Safe to call from any thread.
std::string redact(std::string_view text);

// `text` with every occurrence of `secret` replaced by "***": as written,
// percent-encoded (any mix of encoded and plain characters, hex digits in
// either case) or with "+" for a blank. An empty secret changes nothing.
std::string redactSecret(std::string_view text, std::string_view secret);

// Adds a secret (e.g. the local access token) that redact() masks wherever it
// occurs. Empty texts are ignored. Any thread.
void registerSecret(std::string secret);

// Forgets a secret registered before (e.g. a replaced token). Any thread.
void unregisterSecret(const std::string& secret);

}  // namespace QVLib::Util

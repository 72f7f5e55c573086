// Masks secrets in text that is about to be logged: pass every URL, HTTP
// header text or request/response body through redact() before logging it.
#pragma once

#include <string>
#include <string_view>

namespace QVLib::Util {

// Returns `text` with these replaced by "***":
// - URL user information after "scheme://": "user:pass@" -> "user:***@",
//   "user@" -> "***@";
// - the credentials of Authorization, Proxy-Authorization and
//   WWW-Authenticate header values (the scheme name is kept:
//   "Authorization: Basic ***");
// - values of password-like parameters, as name=value (query strings, form
//   bodies) or "name": "value" (JSON): the names pass, passwd, pwd, any name
//   holding "password" and any name ending in "token" (case-insensitive);
// - the contents of XML Password elements (<Password>, <wsse:Password ...>);
// - every occurrence of a registered secret.
// Safe to call from any thread.
std::string redact(std::string_view text);

// Adds a secret (e.g. the local access token) that redact() masks wherever it
// occurs. Empty texts are ignored. Any thread.
void registerSecret(std::string secret);

// Forgets a secret registered before (e.g. a replaced token). Any thread.
void unregisterSecret(const std::string& secret);

}  // namespace QVLib::Util

#pragma once

// Request templates: texts whose placeholders name Container parameters by
// number ("{3}" the address). Container::expandTemplate fills them (see
// Container.h); this header holds the choices and helpers that go with it.
//
// Expansion runs in one pass over the template: a value that has been
// inserted is never searched for placeholders again, so a value that a camera
// supplied and that holds "{12}" stays that text and never pulls in the
// password. Each value is encoded for the place where it lands.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace QVLib {

class Container;

// How inserted values are encoded.
enum class TemplateEncoding : int {
    // Values are inserted byte for byte (texts that are not sent as a URL or an
    // XML body: header values, web pages, plain bodies). Header values still
    // pass the request writer's refusal of CR, LF and NUL.
    Raw = 0,
    // The template is a URL (RFC 3986). A value that starts the URL (a whole
    // URL or base address such as a service address, or the scheme) keeps the
    // characters a URI may hold; a value in the authority keeps unreserved
    // characters, sub-delims, ":" and "[" "]"; a value in the query or
    // fragment keeps only unreserved characters ("A-Za-z0-9-._~").
    //
    // A value in the path is one segment at most: it keeps unreserved
    // characters, sub-delims, ":", "@" and valid percent escapes other than
    // an encoded "/" or "\", and "/" is encoded, so it can neither add a
    // segment nor start a query. A value that is a dot segment ("." or "..",
    // also with encoded dots) has its dots encoded, and the HTTP request
    // writer refuses a path that holds one. The paths that a camera reports
    // in a reply (StreamUri, SnapshotUri) may span segments: their "/" stay
    // when they separate non-empty segments none of which is a dot segment.
    //
    // Everything else is percent-encoded. Literal template text keeps its
    // valid percent escapes and has only the bytes a URI may not carry
    // encoded. The result is ready to send: do not percent-encode it again.
    Url = 1,
    // The template is an XML document (a SOAP body): values are escaped as
    // character data (& < > " ' become entity references) and control
    // characters that XML 1.0 cannot carry are dropped.
    Xml = 2,
    // The template is a JSON text (RFC 8259). A value inside a string is
    // escaped for it (quotation mark, backslash, control characters); a value
    // outside a string stays as it is when it is a JSON number, true, false or
    // null, and becomes a JSON string otherwise, so it can never add a member.
    Json = 3,
    // The template is an application/x-www-form-urlencoded body: values keep
    // only unreserved characters and are percent-encoded otherwise, so they
    // can never add a field.
    Form = 4,
};

// The encoding of a body template. The media type of its Content-Type header
// (the template's own value, may be empty) decides: JSON (application/json,
// +json), form (application/x-www-form-urlencoded) or XML (text/xml,
// application/xml, +xml). Without one of those the body's form decides: Xml
// when its first non-blank character is "<", Json when it opens a JSON object
// or array, Form when it is name=value pairs joined by "&" without blanks;
// Raw otherwise (also for a body that is a single placeholder).
TemplateEncoding templateEncodingForBody(const std::string& bodyTemplate,
                                         const std::string& contentType = "");

// The placeholders that the HTTP request writer fills when it sends a request,
// because their values must be fresh for every request: the Base64
// credentials ({10101}, in header values) and the WS-Security UsernameToken
// ({10102} created, {10012} nonce, {10011} password digest, in the body).
inline constexpr std::string_view kSendTimePlaceholders[] = {"{10101}", "{10102}", "{10012}", "{10011}"};

// As Container::expandTemplate, and also lists where the result holds a
// send-time placeholder that the template itself wrote: the offset of its
// "{", ascending. A value that a camera supplied may hold the same text; it is
// not listed, so the writer leaves it as it is. With a null Container the
// template is returned unchanged and every send-time placeholder in it is
// listed.
std::string expandTemplate(const Container* container, const std::string& text, TemplateEncoding encoding,
                           std::vector<std::size_t>& sendTimePlaceholders);

// Standard padded Base64 of the SHA-1 digest of the bytes of a, then b, then
// c, hashed as one message (the WS-Security UsernameToken password digest:
// Base64(SHA-1(nonce + created + password))).
// Appends `value` as the content of a JSON string (RFC 8259 section 7):
// quotes, backslashes and control characters escaped.
void appendJsonStringContent(std::string& out, std::string_view value);

std::string sha1Base64(const std::string& a, const std::string& b, const std::string& c);

}  // namespace QVLib

// Forms of text that several protocols share: the lower-case hex of digests
// and fingerprints, markup escaping, and host names in URL brackets. Every
// function is stateless and may run on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace QVLib {

// Two lower-case hexadecimal digits per byte, high nibble first: the form of
// message digests (RFC 7616 section 3.4) and certificate fingerprints; empty
// for a null `data`.
std::string toLowerHex(const void* data, std::size_t count);

enum class MarkupForm { Html, Xml };

// Appends `text` with the five characters markup gives a meaning replaced by
// entities: "&amp;", "&lt;", "&gt;", "&quot;" and, for the apostrophe, "&#39;"
// in HTML or "&apos;" in XML. In XML the C0 controls other than tab, CR and LF
// cannot appear at all (XML 1.0 section 2.2) and are dropped; HTML keeps them.
void appendEscapedMarkup(std::string& out, std::string_view text, MarkupForm form);

// Whether `text` holds a control character: a C0 control (below 0x20, tab
// and line breaks included), DEL, or a C1 control (U+0080 to U+009F) in
// UTF-8. No name, address or URL that is stored or shown holds one, and a
// terminal or a request line would act on it.
bool hasControlCharacter(std::string_view text);

// Appends `text` with its control characters (as hasControlCharacter names
// them) written as visible escapes, so it stays on one line and sends no
// terminal command: CR, LF and TAB as "\r", "\n", "\t", every other C0
// control and DEL as "\xHH", the C1 controls as "\u00HH". The form of the
// error log's lines and the viewer's console.
void appendEscapedControls(std::string& out, std::string_view text);

// The address inside an optional pair of brackets ("[fe80::1%eth0]" gives
// "fe80::1%eth0"); any other host as it is.
std::string unbracketedHost(const std::string& host);

}  // namespace QVLib

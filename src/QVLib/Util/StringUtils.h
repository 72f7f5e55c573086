// Text helpers for the network protocols: Base64, hexadecimal, header lines,
// HTTP status lines, URLs, percent-encoding, random texts and UUIDs, duration
// texts. Every function is stateless and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QVLib {

// --- Base64 (RFC 4648 section 4, standard alphabet, "=" padding) ----------

// Padded Base64 of `count` bytes; never inserts line breaks.
std::string base64Encode(const void* data, std::size_t count);

// Decodes Base64 text. White space (blank, tab, CR, LF, VT, FF) anywhere is
// ignored and the "=" padding is optional, so "TQ==", "TQ" and "T Q==\n" all
// give the one byte 'M'. The result never holds more bytes than the text
// encodes. Invalid text (a character outside the alphabet, data after the
// padding, a wrong amount of padding, or a lone trailing character) yields an
// empty vector. A null pointer yields an empty vector.
std::vector<std::uint8_t> base64Decode(const char* text);
std::vector<std::uint8_t> base64Decode(const std::string& text);
// The same into `out` (replaced, its storage reused), for a text that is
// not NUL-terminated; a NUL byte in it is invalid. False for invalid text,
// which leaves `out` empty.
bool base64DecodeTo(std::string_view text, std::string& out);

// Index of `c` in the alphabet followed by "=" (0..64); 100 for any other char.
int base64CharIndex(char c);

// Two upper-case hexadecimal digits per byte, high nibble first; empty when
// count <= 0.
std::string toHex(const void* data, int count);

// --- Splitting ------------------------------------------------------------

// Splits at every character of `separator`, keeping empty fields; an empty
// text gives one empty field. The separator is meant to be one character;
// any other length is logged ("expected 1 character") and still used as a set.
std::vector<std::string> split(const std::string& text, const char* separator);

// Splits at every CR and LF and drops the empty pieces.
std::vector<std::string> splitLines(const std::string& text);

// Splits `text` at the first occurrence of `separator` into the trimmed text
// before it and the trimmed text after it (white space as the "C" locale
// classifies it: blank, tab, CR, LF, vertical tab, form feed). Returns 0, or
// -1 (outputs untouched) when the separator does not occur. An empty side is
// stored as an empty string.
int splitPair(const std::string& text, const std::string& separator, std::string& left, std::string& right);
// The same without copies for a one-character separator: the outputs point
// into `text`. Inline, as header parsers call it for every line.
[[gnu::always_inline]] inline int splitPair(std::string_view text, char separator, std::string_view& left,
                                            std::string_view& right) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] != separator) ++pos;
    if (pos == text.size()) return -1;
    const auto trim = [](std::string_view t) {
        const auto blank = [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
        };
        std::size_t begin = 0;
        std::size_t end = t.size();
        while (begin < end && blank(t[begin])) ++begin;
        while (end > begin && blank(t[end - 1])) --end;
        return t.substr(begin, end - begin);
    };
    left = trim(text.substr(0, pos));
    right = trim(text.substr(pos + 1));
    return 0;
}
// Any separator, as the std::string form.
int splitPair(std::string_view text, std::string_view separator, std::string_view& left,
              std::string_view& right);

// The fields of `text` between runs of white space (as std::isspace
// classifies bytes); no empty fields.
std::vector<std::string> splitAtSpaceRuns(const std::string& text);
// The same without copies: the first `max` fields go to `fields` as views
// into `text`; returns how many fields there are in all.
std::size_t splitAtSpaceRuns(std::string_view text, std::string_view* fields, std::size_t max);

// `text` without its leading and trailing white space (as std::isspace
// classifies bytes).
std::string trimSpace(const std::string& text);

// The bytes from `begin` up to the first NUL, CR or LF; empty when none of the
// three occurs before `end`.
std::string getFirstLine(const char* begin, const char* end);

// The first entry of `list` that starts with `text`; empty when none does.
std::string findPrefix(const std::string& text, const std::vector<std::string>& list);

// --- Numbers and classes of characters -------------------------------------

// Decimal value as atoi reads it (leading blanks, optional sign, digits up to
// the first other character); saturates at INT_MIN/INT_MAX instead of
// overflowing.
int toInt(const std::string& text);

// True when `text` is not empty and holds only the digits 0-9.
bool isDigits(const std::string& text);

// True when some byte is a blank, tab, CR, LF, VT or FF.
bool containsSpace(const std::string& text);

// --- HTTP -----------------------------------------------------------------

// Reads the code of an "HTTP/1.x <code> ..." status line. Returns 0 with the
// code stored, -1 when the line is shorter than 10 bytes, -2 when it does not
// begin with "HTTP/1.", -3 when no number follows the version.
int parseHttpStatus(const std::string& statusLine, int& status);

// parseHttpStatus of the first line; -1 for an empty vector.
int parseHttpStatusLines(const std::vector<std::string>& lines, int& status);

// True for 401, 403 and 405.
bool isAuthFailureStatus(int status);

// Finds the blank line that ends a header block within the first `count`
// bytes: LF LF, LF CR LF, LF CR, CR LF LF, CR LF CR LF, CR LF CR, CR CR LF or
// CR CR. Returns the position of its first line-break byte and stores in
// `bodyStart` (when given) the first byte after it; null when there is none
// yet, when a NUL byte comes first, or when telling the form apart needs a
// byte beyond the range (call again when more data has arrived).
const char* findHeaderEnd(const char* data, std::size_t count, const char** bodyStart = nullptr);
const char* findHeaderEnd(const char* begin, const char* end, const char** bodyStart = nullptr);

// Skips leading white space of `data[0, length)`: -1 when nothing else is
// left; otherwise `start` is the first other byte and the search goes on for
// the first CR or LF: 0 with `end` at it, or -2 when there is none.
int findLineBounds(const char* data, int length, const char*& start, const char*& end);

// --- URLs -----------------------------------------------------------------

// Takes "scheme://user:password@host:port/path?query#fragment" apart.
// - scheme: the text before "://" (RFC 3986 scheme characters); "http" when
//   the URL has no "://" before its first "/", "?" or "#".
// - The authority runs from after "://" (or from the start) to the first
//   "/", "?" or "#". User information (up to its last "@") is dropped and is
//   never returned.
// - host: a name or address, or a bracketed IPv6 literal kept with its
//   brackets ("[fe80::1]").
// - port: the decimal number after the host's ":"; `defaultPort` when there
//   is none or it is empty.
// - path: everything from the end of the authority (starting with "/", "?" or
//   "#", query included); empty when nothing follows the authority.
// Returns 0, or -1 (outputs untouched) when the host is empty or holds a
// blank or control character, the port is not a number of 0..65535, the
// brackets of an IPv6 literal are unbalanced, or the scheme is malformed.
int parseUrl(const std::string& url, std::string& scheme, std::string& host, std::string& path, int& port,
             int defaultPort);

// scheme + "://" + host + ":" + port; the port is always written.
std::string makeUrl(const std::string& scheme, const std::string& host, int port);

// Percent-encodes (RFC 3986 section 2.1) every byte that a URI may not carry
// as it is, plus the characters of `reserved`. Letters, digits and "-_.~"
// are never encoded.
std::string urlEncode(const std::string& text, const std::string& reserved);

// Decodes percent escapes; "+" is left as it is. A malformed escape ("%" not
// followed by two hexadecimal digits) throws Poco::SyntaxException.
std::string urlDecode(const std::string& text);

// --- Random texts ---------------------------------------------------------

// `length` characters drawn independently and uniformly from `alphabet` with
// the kernel's random source (getrandom, /dev/urandom). Empty when length <= 0
// or the alphabet is empty.
std::string randomString(int length, const std::string& alphabet);

// A new random (version 4, RFC 4122 section 4.4) UUID as 36 lower-case
// characters: 8-4-4-4-12 hexadecimal digits.
std::string createUuidString();

// --- Formatting -----------------------------------------------------------

// Two-unit duration: "59 second(s)", "1 hour(s) 1 minute(s)", "1d 1h"; empty
// for a negative count.
std::string formatDuration(int seconds, bool longUnits);

// Replaces every "{0}" with values[0], every "{1}" with values[1], and so on,
// in one pass: an inserted value is never searched for placeholders again.
// Placeholders without a value stay as they are.
std::string formatPositional(const std::string& text, const std::vector<std::string>& values);

// The first occurrence of the pattern in the data, or null when either
// pointer is null, either length is 0 or negative, or the pattern is longer
// than the data.
const uint8_t* findBytes(const uint8_t* data, int dataLength, const uint8_t* pattern, int patternLength);

}  // namespace QVLib

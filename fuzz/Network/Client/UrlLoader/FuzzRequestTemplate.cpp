// A camera's value, whatever it holds, lands in a request template without
// changing its structure: no extra path segment, query field, form field,
// JSON member or XML element, and no second header or request.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Network/Http/HttpRequest.h"
#include "QVLib/Network/Client/UrlLoader/HttpRequestWriter.h"
#include "../../../Bitstream/QuietLog.h"  // NOLINT: the fuzzers' shared quiet log

// Says which property failed before stopping, for a crash found far away.
#define REQUIRE(condition)                                                                     \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace {

std::size_t countOf(const std::string& text, char c) {
    std::size_t n = 0;
    for (char x : text) n += x == c;
    return n;
}

// The structural characters of a JSON text outside its strings.
std::string jsonStructure(const std::string& text) {
    std::string out;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            escaped = false;
        } else if (inString && c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inString = !inString;
        } else if (!inString && (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',')) {
            out += c;
        }
    }
    return inString ? "unterminated" : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    QVLib::AutoContainer camera = QVLib::Container::create();
    camera->setParam(QVLib::ParamName::Name, value);
    camera->setParam(QVLib::ParamName::StreamUri, value);

    enum class Kind { Form, Json, Xml, WholeJsonValue };
    struct Body {
        Kind kind;
        const char* text;
        const char* contentType;
    };
    for (const Body& body :
         {Body{Kind::Form, "a={2}&b=1", ""}, Body{Kind::Json, "{\"a\":\"{2}\",\"b\":{2}}", ""},
          Body{Kind::Xml, "<a n=\"{2}\">{2}</a>", ""},
          Body{Kind::WholeJsonValue, "{2}", "application/json"}}) {
        QVLib::Request requestTemplate;
        requestTemplate.url = "http://h/p/{2}/{41}/x?q={2}&r=1";
        requestTemplate.method = QVLib::Request::MethodPost;
        requestTemplate.body = body.text;
        requestTemplate.headers = {{"X-A", "{2}"}};
        if (*body.contentType) requestTemplate.headers.emplace_back("Content-Type", body.contentType);
        const QVLib::HttpServer::Request request(requestTemplate, camera.get());

        // URL: the template's separators only (a reported path may add "/"
        // between plain segments, never anything else).
        const std::string& url = request.url;
        const std::size_t query = url.find('?');
        REQUIRE(query != std::string::npos && countOf(url, '?') == 1 && countOf(url, '#') == 0);
        REQUIRE(countOf(url.substr(query), '&') == 1 && countOf(url.substr(query), '=') == 2);
        REQUIRE(countOf(url.substr(0, query), '/') >= 6);
        REQUIRE(url.find_first_of(" \r\n") == std::string::npos);

        const std::string& text = request.body;
        REQUIRE(body.kind != Kind::Form || (countOf(text, '&') == 1 && countOf(text, '=') == 2));
        REQUIRE(body.kind != Kind::Json || jsonStructure(text) == "{:,:}");
        REQUIRE(body.kind != Kind::Xml ||
                (countOf(text, '<') == 2 && countOf(text, '>') == 2 && countOf(text, '"') == 2));
        REQUIRE(body.kind != Kind::WholeJsonValue || jsonStructure(text).empty());

        std::stringbuf out;
        const int result =
            QVLib::Network::Client::writeHttpRequest(out, request, 80, *QVLib::makeSystemClock());
        const std::string written = out.str();
        if (result != QVLib::Network::Client::kWriteRequestOk) {
            REQUIRE(written.empty());
            continue;
        }
        // One request line with two blanks, then header lines until the empty one.
        const std::size_t lineEnd = written.find("\r\n");
        const std::string requestLine = written.substr(0, lineEnd);
        REQUIRE(countOf(requestLine, ' ') == 2);
        const std::size_t headEnd = written.find("\r\n\r\n");
        REQUIRE(headEnd != std::string::npos);
        const std::string head = written.substr(0, headEnd + 2);
        REQUIRE(countOf(head, '\n') == countOf(head, '\r'));
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
        // Request line, Host, Connection, Accept, Content-Length, X-A and
        // perhaps Content-Type.
        REQUIRE(lines == 6u + (*body.contentType ? 1u : 0u));
    }
    return 0;
}

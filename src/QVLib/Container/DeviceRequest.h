#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QVLib {

// The text of a stored WWW-Authenticate line, handed on unchanged to the HTTP
// request built from a template.
struct AuthenticateChallenge {
    std::string text;
};

// One request template of a driver, found by its request id. URL, body and
// header values hold "{N}" placeholders that are filled from a Container just
// before the request is sent. A copy owns its texts.
struct Request {
    // How the reply is consumed.
    enum Mode : int32_t {
        ModeStream = 1,  // one long response carrying a multipart or byte stream
        ModeOne = 2,     // one response per request
        ModeRtp = 3,     // an RTSP URL read by an RTSP client
        ModeTcp = 4,     // a raw TCP connection
        ModeFile = 5,    // a local JPEG or movie file
    };
    enum Method : int32_t {
        MethodGet = 0,
        MethodPost = 1,
        MethodPut = 2,
        MethodDelete = 3,
        MethodByBody = 4,  // POST with a body, GET without
    };

    // One extra header of a template, as written in a driver's static table.
    struct HeaderTemplate {
        const char* name;
        const char* value;
    };

    // Empty texts and lists, mode 2 (one response), GET, parseErrorReplies 0.
    Request() = default;
    // Copies the texts and the first headerCount pairs of `headers` in order
    // (headers may be null when the count is 0). MethodByBody is resolved
    // here: POST when the body is not empty, GET when it is.
    Request(std::string url, std::string body, const HeaderTemplate* headers, int headerCount, int32_t mode,
            int32_t method, int32_t parseErrorReplies = 0);
    // The same with a raw byte body (the text body stays empty); MethodByBody
    // becomes POST when there are bytes, GET when there are none.
    Request(std::string url, std::vector<uint8_t> bodyBytes, const HeaderTemplate* headers, int headerCount,
            int32_t mode, int32_t method, int32_t parseErrorReplies = 0);

    std::string url;
    std::string body;
    std::vector<uint8_t> bodyBytes;
    int32_t mode = ModeOne;
    int32_t method = MethodGet;
    std::vector<std::pair<std::string, std::string>> headers;
    // 1: a reply with status 400 or more still goes to the driver's init parser.
    int32_t parseErrorReplies = 0;
    AuthenticateChallenge challenge;

    // "GET", "POST", "PUT" or "DELETE"; any other method value gives "POST"
    // when the body template is not empty, else "GET".
    static std::string methodName(const Request& request) {
        switch (request.method) {
            case MethodGet:
                return "GET";
            case MethodPost:
                return "POST";
            case MethodPut:
                return "PUT";
            case MethodDelete:
                return "DELETE";
            default:
                return request.body.empty() ? "GET" : "POST";
        }
    }

  private:
    void copyHeaders(const HeaderTemplate* list, int count);
};

inline Request::Request(std::string urlTemplate, std::string bodyTemplate, const HeaderTemplate* list,
                        int headerCount, int32_t requestMode, int32_t requestMethod, int32_t parseErrors)
    : url(std::move(urlTemplate)),
      body(std::move(bodyTemplate)),
      mode(requestMode),
      method(requestMethod),
      parseErrorReplies(parseErrors) {
    if (method == MethodByBody) method = body.empty() ? MethodGet : MethodPost;
    copyHeaders(list, headerCount);
}

inline Request::Request(std::string urlTemplate, std::vector<uint8_t> bytes, const HeaderTemplate* list,
                        int headerCount, int32_t requestMode, int32_t requestMethod, int32_t parseErrors)
    : url(std::move(urlTemplate)),
      bodyBytes(std::move(bytes)),
      mode(requestMode),
      method(requestMethod),
      parseErrorReplies(parseErrors) {
    if (method == MethodByBody) method = bodyBytes.empty() ? MethodGet : MethodPost;
    copyHeaders(list, headerCount);
}

inline void Request::copyHeaders(const HeaderTemplate* list, int count) {
    if (!list) return;
    for (int i = 0; i < count; ++i) {
        headers.emplace_back(list[i].name ? list[i].name : "", list[i].value ? list[i].value : "");
    }
}

}  // namespace QVLib

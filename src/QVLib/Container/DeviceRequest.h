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
};

}  // namespace QVLib

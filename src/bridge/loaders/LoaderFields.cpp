#include "bridge/loaders/LoaderFields.h"

#include "QVLib/Container/DeviceRequest.h"

namespace Bridge {

int LoaderFields::coreMethodOf(const std::optional<std::string>& method) {
    if (!method) return QVLib::Request::MethodGet;
    if (*method == "PUT") return QVLib::Request::MethodPut;
    if (*method == "POST") return QVLib::Request::MethodPost;
    if (*method == "DELETE") return QVLib::Request::MethodDelete;
    return QVLib::Request::MethodGet;
}

void LoaderFields::fillCoreRequest(QVLib::Request& request, int mode) const {
    request.url = stringRequest_;
    if (bodyString_) {
        request.body = *bodyString_;
    } else if (!bodyData_.empty()) {
        request.bodyBytes = bodyData_;
    }
    request.mode = mode;
    request.method = coreMethodOf(httpMethod_);
}

}  // namespace Bridge

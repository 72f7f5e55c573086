#include "viewer/clients/RecorderClientHost.h"

#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/IHttpApi.h"
#include "platform/core/Timers.h"

namespace Viewer {

Bridge::UrlLoaderPtr RecorderClientHost::sendRequest(int requestId, int key, QVLib::Container* cont) {
    const QVLib::Container* c = container();
    if (!c || !cont) return nullptr;
    const QVLib::IHttpApi* api = c->getApi();
    QVLib::Request request;
    if (!api || !api->getRequest(requestId, request)) return nullptr;
    return createLoader(request, key, cont);
}

void RecorderClientHost::rearm(Platform::DelayedCall& call, std::chrono::milliseconds delay,
                               std::function<void()> operation) {
    call.start(delay, [life = lifetime(), operation = std::move(operation)] {
        if (const auto alive = life.lock()) operation();
    });
}

}  // namespace Viewer

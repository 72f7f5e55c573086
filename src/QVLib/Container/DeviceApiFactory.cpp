#include "QVLib/Container/DeviceApiFactory.h"

#include <string_view>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"

namespace QVLib {

bool isDirectJpegRequest(const Request& request, const IHttpApi* api) {
    constexpr std::string_view kStandardPrefix = "{15}://{3}:{9}";
    if (!api) return false;
    if (!std::string_view(request.url).starts_with(kStandardPrefix)) return false;
    if (request.mode != Request::ModeOne) return false;
    return !api->hasRequest(arInit0) && !api->hasRequest(arGetLiveId);
}

void prepareProbeContainer(IHttpApi* api, Container* probe, const Container* source) {
    if (!probe) return;
    probe->setApi(api);
    probe->clearParams();
    probe->resetResolutionAndDefaults();
    probe->removeParam(ParamName::StreamUri);
    probe->copyParams(source);
}

}  // namespace QVLib

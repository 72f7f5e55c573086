#include "QVLib/Container/DeviceApiFactory.h"

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"

namespace QVLib::DeviceApiFactory {

// Never destroyed: a static registry would be torn down at exit while a
// thread may still look a driver up.
DriverRegistry& processRegistry() {
    static DriverRegistry* const instance = new DriverRegistry;
    return *instance;
}

void registerApi(const std::string& typeName, IHttpApi* api) {
    processRegistry().registerApi(typeName, api);
}
void registerHiddenApi(const std::string& typeName, IHttpApi* api) {
    processRegistry().registerHiddenApi(typeName, api);
}
IHttpApi* findApi(const std::string& typeName) {
    return processRegistry().findApi(typeName);
}
IHttpApi* getApi(const std::string& typeName) {
    return processRegistry().findApi(typeName);
}
int countApisOfKind(int32_t kind) {
    return processRegistry().countApisOfKind(kind);
}
IHttpApi* getApiOfKind(int32_t kind, int index) {
    return processRegistry().getApiOfKind(kind, index);
}
int countServerApis() {
    return processRegistry().countServerApis();
}
IHttpApi* getServerApi(int index) {
    return processRegistry().getServerApi(index);
}
BrandModels getBrandsInCategory(int32_t kind) {
    return processRegistry().getBrandsInCategory(kind);
}
void registerBuiltinApis(std::span<IHttpApi* const> listed, std::span<IHttpApi* const> byName) {
    processRegistry().registerBuiltinApis(listed, byName);
}

}  // namespace QVLib::DeviceApiFactory

namespace QVLib {

int ipCameraApiCount() {
    return DeviceApiFactory::processRegistry().ipCameraApiCount();
}

IHttpApi* ipCameraApiAt(int index) {
    return DeviceApiFactory::processRegistry().ipCameraApiAt(index);
}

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

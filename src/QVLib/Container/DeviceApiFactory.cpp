#include "QVLib/Container/DeviceApiFactory.h"

#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Log.h"

namespace QVLib::DeviceApiFactory {

namespace {

// std::string orders by unsigned byte values, so a generic driver whose name
// begins with a blank sorts before every vendor's.
using Registry = std::map<std::string, IHttpApi*>;

struct Registries {
    std::mutex mutex;
    Registry listed;
    Registry byName;
};

// Drivers live as long as the process and are never destroyed: a static
// map would be torn down at exit while a thread may still look one up.
Registries& registries() {
    static Registries* const instance = new Registries;
    return *instance;
}

void store(Registry& registry, const std::string& typeName, IHttpApi* api) {
    if (!api) {
        logError(__FILE__, __LINE__, "registerApi: no driver", typeName);
        return;
    }
    registry[typeName] = api;
}

IHttpApi* lookup(const Registry& registry, const std::string& typeName) {
    auto it = registry.find(typeName);
    return it == registry.end() ? nullptr : it->second;
}

bool isServerKind(int32_t kind) {
    return kind == RecorderKind || kind == ServerKind;
}

// The listed drivers that pass the test, in registry order, taken under one
// lock so that a registration running at the same time cannot shift them.
template <typename Test>
std::vector<IHttpApi*> listedWhere(Test test) {
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    std::vector<IHttpApi*> result;
    for (const auto& [name, api] : r.listed) {
        if (test(api->getKind())) result.push_back(api);
    }
    return result;
}

int countWhere(bool (*test)(int32_t), int32_t kind) {
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    int count = 0;
    for (const auto& [name, api] : r.listed) {
        const int32_t k = api->getKind();
        if (test ? test(k) : k == kind) ++count;
    }
    return count;
}

IHttpApi* atWhere(bool (*test)(int32_t), int32_t kind, int index) {
    if (index < 0) return nullptr;
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    for (const auto& [name, api] : r.listed) {
        const int32_t k = api->getKind();
        if ((test ? test(k) : k == kind) && index-- == 0) return api;
    }
    return nullptr;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

// The built-in list as a map: within the list a later entry with an equal
// name replaces an earlier one.
Registry builtinMap(std::span<IHttpApi* const> apis) {
    Registry result;
    for (IHttpApi* api : apis) {
        if (!api) continue;
        result[api->getTypeName()] = api;
    }
    return result;
}

}  // namespace

void registerApi(const std::string& typeName, IHttpApi* api) {
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    store(r.listed, typeName, api);
}

void registerHiddenApi(const std::string& typeName, IHttpApi* api) {
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    store(r.byName, typeName, api);
}

void registerBuiltinApis(std::span<IHttpApi* const> listed, std::span<IHttpApi* const> byName) {
    // Type names are read before the lock is taken: the lock guards only the maps.
    Registry listedMap = builtinMap(listed);
    Registry byNameMap = builtinMap(byName);
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    // try_emplace keeps an entry registered already: built-in drivers count
    // as the first registrations, whenever they actually arrive.
    for (auto& [name, api] : listedMap) r.listed.try_emplace(name, api);
    for (auto& [name, api] : byNameMap) r.byName.try_emplace(name, api);
}

IHttpApi* findApi(const std::string& typeName) {
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    if (IHttpApi* api = lookup(r.listed, typeName)) return api;
    return lookup(r.byName, typeName);
}

IHttpApi* getApi(const std::string& typeName) {
    return findApi(typeName);
}

int countApisOfKind(int32_t kind) {
    return countWhere(nullptr, kind);
}

IHttpApi* getApiOfKind(int32_t kind, int index) {
    return atWhere(nullptr, kind, index);
}

int countServerApis() {
    return countWhere(&isServerKind, 0);
}

IHttpApi* getServerApi(int index) {
    return atWhere(&isServerKind, 0, index);
}

BrandModels getBrandsInCategory(int32_t kind) {
    BrandModels result;
    const std::vector<IHttpApi*> apis = listedWhere([kind](int32_t k) { return k == kind; });
    for (IHttpApi* api : apis) {
        const std::string friendlyName = api->getFriendlyName();
        const std::string typeName = api->getTypeName();
        std::vector<std::string_view> parts;
        if (!typeName.empty() && typeName.front() == ' ') {
            parts = {"Generic", friendlyName};
        } else {
            std::string_view rest = friendlyName;
            for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos;) {
                parts.push_back(rest.substr(0, bar));
                rest.remove_prefix(bar + 1);
            }
            parts.push_back(rest);
        }
        if (parts.size() > 2) {
            // Only the program's own tables and catalogue name drivers; one bad
            // name must not take the model list away from the user.
            logError(__FILE__, __LINE__, "could not parse camera type name", friendlyName);
            continue;
        }
        std::string brand = trimmed(parts[0]);
        if (brand == "Generic") brand = " Generic";  // sorts before every brand
        std::string model = parts.size() == 2 ? trimmed(parts[1]) : brand;
        result[brand][model] = api;
    }
    return result;
}

namespace {

struct CatalogueState {
    std::mutex mutex;
    ICameraCatalogue* catalogue = nullptr;
    bool loaded = false;
};

CatalogueState& catalogueState() {
    static CatalogueState instance;
    return instance;
}

}  // namespace

void setCameraCatalogue(ICameraCatalogue* catalogue) {
    CatalogueState& state = catalogueState();
    std::lock_guard lock(state.mutex);
    state.catalogue = catalogue;
}

bool loadCameraCatalogue() {
    CatalogueState& state = catalogueState();
    // Held while loading: a second caller waits and then finds it done. The
    // loaders take only the registry's lock, never this one.
    std::lock_guard lock(state.mutex);
    if (state.loaded) return true;
    if (!state.catalogue) {
        logError(__FILE__, __LINE__, "loadCameraCatalogue", "no camera catalogue installed");
        return false;
    }
    state.catalogue->loadTableModels();
    state.catalogue->loadJsonModels();
    state.catalogue->registerOnvifVendors();
    state.catalogue->registerRtspModels();
    state.loaded = true;
    return true;
}

}  // namespace QVLib::DeviceApiFactory

namespace QVLib {

int ipCameraApiCount() {
    return DeviceApiFactory::countApisOfKind(IpCameraKind);
}

IHttpApi* ipCameraApiAt(int index) {
    return DeviceApiFactory::getApiOfKind(IpCameraKind, index);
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

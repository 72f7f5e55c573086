#include "QVLib/Container/DeviceApiFactory.h"

#include <map>
#include <mutex>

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

Registries& registries() {
    static Registries instance;
    return instance;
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
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    int count = 0;
    for (const auto& [name, api] : r.listed) {
        if (api->getKind() == kind) ++count;
    }
    return count;
}

IHttpApi* getApiOfKind(int32_t kind, int index) {
    if (index < 0) return nullptr;
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    for (const auto& [name, api] : r.listed) {
        if (api->getKind() == kind && index-- == 0) return api;
    }
    return nullptr;
}

}  // namespace QVLib::DeviceApiFactory

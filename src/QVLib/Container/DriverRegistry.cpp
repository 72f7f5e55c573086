#include "QVLib/Container/DriverRegistry.h"

#include <string_view>
#include <utility>
#include <vector>

#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Util/Log.h"

namespace QVLib {

namespace {

bool isServerKind(int32_t kind) {
    return kind == RecorderKind || kind == ServerKind;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

// The list as a map: within the list a later entry with an equal name
// replaces an earlier one.
std::map<std::string, IHttpApi*> byTypeName(std::span<IHttpApi* const> apis) {
    std::map<std::string, IHttpApi*> result;
    for (IHttpApi* api : apis) {
        if (!api) continue;
        result[api->getTypeName()] = api;
    }
    return result;
}

// One registration under the registry's lock; a null driver is refused.
void store(std::mutex& mutex, std::map<std::string, IHttpApi*>& map, const std::string& typeName,
           IHttpApi* api) {
    if (!api) {
        logError(__FILE__, __LINE__, "registerApi: no driver", typeName);
        return;
    }
    std::lock_guard lock(mutex);
    map[typeName] = api;
}

}  // namespace

void DriverRegistry::registerApi(const std::string& typeName, IHttpApi* api) {
    store(mutex_, listed_, typeName, api);
}

void DriverRegistry::registerHiddenApi(const std::string& typeName, IHttpApi* api) {
    store(mutex_, byName_, typeName, api);
}

void DriverRegistry::registerBuiltinApis(std::span<IHttpApi* const> listed,
                                         std::span<IHttpApi* const> byName) {
    // Type names are read before the lock is taken: the lock guards only the maps.
    Map listedMap = byTypeName(listed);
    Map byNameMap = byTypeName(byName);
    std::lock_guard lock(mutex_);
    // try_emplace keeps an entry registered already: these count as the
    // first registrations, whenever they actually arrive.
    for (auto& [name, api] : listedMap) listed_.try_emplace(name, api);
    for (auto& [name, api] : byNameMap) byName_.try_emplace(name, api);
}

IHttpApi* DriverRegistry::findApi(const std::string& typeName) const {
    std::lock_guard lock(mutex_);
    if (auto it = listed_.find(typeName); it != listed_.end()) return it->second;
    auto it = byName_.find(typeName);
    return it == byName_.end() ? nullptr : it->second;
}

int DriverRegistry::countWhere(bool (*test)(int32_t), int32_t kind) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& [name, api] : listed_) {
        const int32_t k = api->getKind();
        if (test ? test(k) : k == kind) ++count;
    }
    return count;
}

IHttpApi* DriverRegistry::atWhere(bool (*test)(int32_t), int32_t kind, int index) const {
    if (index < 0) return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& [name, api] : listed_) {
        const int32_t k = api->getKind();
        if ((test ? test(k) : k == kind) && index-- == 0) return api;
    }
    return nullptr;
}

int DriverRegistry::countApisOfKind(int32_t kind) const {
    return countWhere(nullptr, kind);
}

IHttpApi* DriverRegistry::getApiOfKind(int32_t kind, int index) const {
    return atWhere(nullptr, kind, index);
}

int DriverRegistry::countServerApis() const {
    return countWhere(&isServerKind, 0);
}

IHttpApi* DriverRegistry::getServerApi(int index) const {
    return atWhere(&isServerKind, 0, index);
}

int DriverRegistry::ipCameraApiCount() const {
    return countApisOfKind(IpCameraKind);
}

IHttpApi* DriverRegistry::ipCameraApiAt(int index) const {
    return getApiOfKind(IpCameraKind, index);
}

DriverRegistry::BrandModels DriverRegistry::getBrandsInCategory(int32_t kind) const {
    // The drivers are taken under one lock, so that a registration running at
    // the same time cannot shift them; their names are read outside it.
    std::vector<IHttpApi*> apis;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, api] : listed_)
            if (api->getKind() == kind) apis.push_back(api);
    }
    BrandModels result;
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

}  // namespace QVLib

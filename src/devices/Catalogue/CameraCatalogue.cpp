#include "devices/Catalogue/CameraCatalogue.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/DeviceRequest.h"
#include "devices/BuiltinDrivers.h"
#include "devices/Catalogue/DynamicIpCamera.h"
#include "devices/Catalogue/DynamicJsonApiColl.h"
#include "devices/GenericDrivers.h"
#include "devices/ONVIF/OnvifIpCamera.h"

namespace QVLib {
namespace CameraModels {

namespace {

// Every HTTP path of the tables follows the camera's base URL.
constexpr const char* kBaseUrl = "{15}://{3}:{9}";

// The drivers of one table, checked whole before any is registered. Drivers
// that were registered are never freed (cameras point at them until the end).
class Batch {
  public:
    explicit Batch(IDriverRegistry& registry) : registry_(registry) {}

    void add(std::string typeName, std::unique_ptr<IHttpApi> api, bool hidden = false) {
        if (!names_.insert(typeName).second || registry_.find(typeName)) throw DuplicateTypeName(typeName);
        entries_.push_back({std::move(typeName), std::move(api), hidden});
    }

    int commit() {
        for (Entry& e : entries_) {
            if (e.hidden)
                registry_.addHidden(e.typeName, e.api.release());
            else
                registry_.add(e.typeName, e.api.release());
        }
        const int count = static_cast<int>(entries_.size());
        entries_.clear();
        return count;
    }

  private:
    struct Entry {
        std::string typeName;
        std::unique_ptr<IHttpApi> api;
        bool hidden;
    };
    IDriverRegistry& registry_;
    std::set<std::string> names_;
    std::vector<Entry> entries_;
};

void requirePath(std::string_view path, std::string_view owner, bool emptyAllowed) {
    if ((path.empty() && emptyAllowed) || (!path.empty() && path.front() == '/')) return;
    throw std::invalid_argument("camera catalogue: path of \"" + std::string(owner) +
                                "\" must begin with \"/\"");
}

Request httpRequest(std::string_view path, int32_t mode, int32_t method, std::string_view body) {
    return Request(kBaseUrl + std::string(path), std::string(body), nullptr, 0, mode, method, 0);
}

const PtzSetEntry* findPtzSet(const CatalogueTables& tables, std::string_view name) {
    for (const PtzSetEntry& set : tables.ptzSets)
        if (set.name == name) return &set;
    return nullptr;
}

std::unique_ptr<DynamicIpCamera> brandRecordDriver(const CatalogueTables& tables,
                                                   const BrandRecordEntry& record) {
    const std::string name(record.name);
    if (record.mode != Request::ModeStream && record.mode != Request::ModeOne)
        throw std::invalid_argument("camera catalogue: mode of \"" + name + "\" must be 1 or 2");
    requirePath(record.path, record.name, false);

    auto driver = std::make_unique<DynamicIpCamera>();
    driver->setFriendlyName(name);
    driver->setTypeName(name);
    driver->setModelName(name);
    driver->setFishEye(record.fishEye);
    if (!record.productPage.empty()) driver->setProductPage(std::string(record.productPage));
    driver->addRequest(arGetJpeg, httpRequest(record.path, record.mode, Request::MethodGet, {}));
    if (record.ptzSet.empty()) return driver;

    const PtzSetEntry* set = findPtzSet(tables, record.ptzSet);
    if (!set)
        throw std::invalid_argument("camera catalogue: \"" + name + "\" names the unknown PTZ set \"" +
                                    std::string(record.ptzSet) + "\"");
    driver->setPtzCapabilities(set->ptzBits);
    std::vector<PtzPreset> presets;
    for (int k = 1; k <= set->presetCount; ++k)
        presets.emplace_back(std::to_string(set->firstPresetId + (k - 1) * set->presetIdStep),
                             std::to_string(k));
    driver->setPresets(presets);
    for (const PtzRequestEntry& request : tables.ptzRequests) {
        if (request.set != record.ptzSet) continue;
        requirePath(request.path, record.name, false);
        driver->addRequest(
            request.requestId,
            httpRequest(request.path, Request::ModeOne,
                        request.method == 1 ? Request::MethodPost : Request::MethodGet, request.body));
    }
    return driver;
}

std::unique_ptr<DynamicIpCamera> jpegDriver(const std::string& typeName, const std::string& friendlyName,
                                            std::string_view path, int32_t mode) {
    auto driver = std::make_unique<DynamicIpCamera>();
    driver->setFriendlyName(friendlyName);
    driver->setTypeName(typeName);
    driver->addRequest(arGetJpeg, httpRequest(path, mode, Request::MethodGet, {}));
    return driver;
}

}  // namespace

DuplicateTypeName::DuplicateTypeName(const std::string& typeName)
    : std::logic_error("camera catalogue: duplicate type name \"" + typeName + "\""), typeName_(typeName) {}

void registerTableModels(const CatalogueTables& tables, IDriverRegistry& registry, CatalogueCounts& counts) {
    Batch records(registry);
    for (const BrandRecordEntry& record : tables.brandRecords)
        records.add(std::string(record.name), brandRecordDriver(tables, record), record.hidden);
    counts.brandRecords += records.commit();

    Batch rows(registry);
    for (const JpegModelEntry& row : tables.jpegModels) {
        // Every friendly name holds a bar, at which the brand lists split it.
        std::string base(row.name);
        if (base.find('|') == std::string::npos) base += " |";
        if (row.jpegPath.empty() && row.mjpegPath.empty())
            throw std::invalid_argument("camera catalogue: \"" + base +
                                        "\" has neither a JPEG nor an MJPEG path");
        if (!row.jpegPath.empty()) {
            requirePath(row.jpegPath, row.name, false);
            const std::string friendlyName = base + " (JPEG)";
            rows.add("JPEG." + friendlyName,
                     jpegDriver("JPEG." + friendlyName, friendlyName, row.jpegPath, Request::ModeOne));
            ++counts.jpeg;
        }
        if (!row.mjpegPath.empty()) {
            requirePath(row.mjpegPath, row.name, false);
            const std::string friendlyName = base + " (MJPEG)";
            rows.add("MJPEG." + friendlyName,
                     jpegDriver("MJPEG." + friendlyName, friendlyName, row.mjpegPath, Request::ModeStream));
            ++counts.mjpeg;
        }
    }
    rows.commit();
}

void registerOnvifBrands(const CatalogueTables& tables, IDriverRegistry& registry, CatalogueCounts& counts) {
    Batch batch(registry);
    for (std::string_view entry : tables.onvifBrands) {
        const std::string typeName = "ONVIF." + std::string(entry);
        batch.add(typeName, std::make_unique<OnvifIpCamera>(typeName, std::string(entry) + " | ONVIF"));
    }
    counts.onvif += batch.commit();
}

void registerRtspModels(const CatalogueTables& tables, IDriverRegistry& registry, CatalogueCounts& counts) {
    Batch batch(registry);
    for (const RtspModelEntry& row : tables.rtspModels) {
        requirePath(row.path, row.name, true);
        std::string typeName = "RTSP." + std::string(row.name);
        RtspModelRow copy{std::string(row.name), std::string(row.path), std::string(row.defaultUserName),
                          std::string(row.defaultPassword)};
        batch.add(std::move(typeName), std::make_unique<BaseRtspIpCamera>(std::move(copy)));
    }
    counts.rtsp += batch.commit();
}

void registerJsonModels(std::span<const Devices::JsonDescription> documents, IDriverRegistry& registry,
                        CatalogueCounts& counts) {
    const Devices::JsonLoadCounts loaded = Devices::DynamicJsonApiColl::load(documents, registry);
    counts.json += loaded.listed;
    counts.jsonHidden += loaded.hidden;
}

CatalogueCounts registerCatalogue(const CatalogueTables& tables, IDriverRegistry& registry) {
    return registerCatalogue(tables, {}, registry);
}

CatalogueCounts registerCatalogue(const CatalogueTables& tables,
                                  std::span<const Devices::JsonDescription> documents,
                                  IDriverRegistry& registry) {
    CatalogueCounts counts;
    registerTableModels(tables, registry, counts);
    registerJsonModels(documents, registry, counts);
    registerOnvifBrands(tables, registry, counts);
    registerRtspModels(tables, registry, counts);
    return counts;
}

}  // namespace CameraModels

namespace Devices {

namespace {

// The catalogue's drivers in registration order, with the names they were
// registered under.
struct CatalogueDrivers {
    std::vector<std::pair<std::string, IHttpApi*>> listed;
    std::vector<std::pair<std::string, IHttpApi*>> hidden;
};

// Checks names against a scratch registry that holds the program's own
// drivers, and keeps what the catalogue registers.
class Collector : public CameraModels::IDriverRegistry {
  public:
    Collector(DriverRegistry& scratch, CatalogueDrivers& out) : scratch_(scratch), out_(out) {}
    IHttpApi* find(const std::string& typeName) const override { return scratch_.findApi(typeName); }
    void add(const std::string& typeName, IHttpApi* api) override {
        scratch_.registerApi(typeName, api);
        out_.listed.emplace_back(typeName, api);
    }
    void addHidden(const std::string& typeName, IHttpApi* api) override {
        scratch_.registerHiddenApi(typeName, api);
        out_.hidden.emplace_back(typeName, api);
    }

  private:
    DriverRegistry& scratch_;
    CatalogueDrivers& out_;
};

// Built once and never destroyed: cameras of any runtime point at these
// drivers until the program ends. A throw leaves the static unset, so the
// next caller builds again.
const CatalogueDrivers& catalogueDrivers() {
    static const CatalogueDrivers* const drivers = [] {
        auto built = std::make_unique<CatalogueDrivers>();
        // The program's own drivers first, so that a catalogue name equal to
        // one of theirs is caught rather than replacing it.
        DriverRegistry scratch;
        registerBuiltinDrivers(scratch);
        Collector collector(scratch, *built);
        CameraModels::registerCatalogue(CameraModels::builtinTables(), DynamicJsonApiColl::descriptions(),
                                        collector);
        return built.release();
    }();
    return *drivers;
}

}  // namespace

void registerCameraCatalogue(DriverRegistry& registry) {
    const CatalogueDrivers& drivers = catalogueDrivers();
    registerBuiltinDrivers(registry);
    for (const auto& [typeName, api] : drivers.listed)
        if (!registry.findApi(typeName)) registry.registerApi(typeName, api);
    for (const auto& [typeName, api] : drivers.hidden)
        if (!registry.findApi(typeName)) registry.registerHiddenApi(typeName, api);
}

}  // namespace Devices
}  // namespace QVLib

// What the camera-types answers cost the service thread: each form built as
// the endpoint builds it (the Recorder's type list or settings, then the
// JSON), next to handing out the same bytes already in memory. "bytes" is
// the size of one answer. The settings form runs over every type in turn.
// Last, loading every JSON camera description as the service start does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/Forms/CapabilityJson.h"
#include "QVLib/Container/IHttpApi.h"
#include "api/endpoints/CameraTypesCRUD.h"
#include "devices/Catalogue/CameraCatalogue.h"
#include "devices/Catalogue/DynamicJsonApiColl.h"
#include "recorder/Recorder/Factory/RecorderFactory.h"

namespace {

using QVLib::Recorder::RecorderFactory;

// The drivers as a runtime registers them at start.
QVLib::DriverRegistry& loadCatalogue() {
    static QVLib::DriverRegistry drivers;
    static const bool loaded = [] {
        QVLib::Devices::registerCameraCatalogue(drivers);
        return true;
    }();
    (void)loaded;
    return drivers;
}

std::string buildList(int version) {
    std::map<std::string, std::string> types;
    RecorderFactory::listCameraTypes(loadCatalogue(), types);
    return QVLib::HttpServer::writeCameraTypesJson(types, version);
}

std::vector<std::string> typeNames() {
    std::map<std::string, std::string> types;
    RecorderFactory::listCameraTypes(loadCatalogue(), types);
    std::vector<std::string> names;
    for (const auto& [name, friendly] : types) names.push_back(name);
    return names;
}

std::string buildType(const std::string& typeName) {
    QVLib::CapabilityList list;
    RecorderFactory::getCameraType(loadCatalogue(), nullptr, typeName, list);
    return QVLib::writeCameraTypeJson(typeName, list);
}

// The reply bytes copied into a send buffer, as a cache would serve them.
void serve(benchmark::State& state, const std::string& cached) {
    std::string sent;
    for (auto _ : state) {
        sent.assign(cached);
        benchmark::DoNotOptimize(sent.data());
    }
    state.counters["bytes"] = static_cast<double>(cached.size());
}

void BM_TypeList(benchmark::State& state) {
    loadCatalogue();
    const int version = static_cast<int>(state.range(0));
    std::string reply;
    for (auto _ : state) {
        reply = buildList(version);
        benchmark::DoNotOptimize(reply.data());
    }
    state.counters["bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_TypeList)->ArgName("form")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_TypeListFromMemory(benchmark::State& state) {
    loadCatalogue();
    serve(state, buildList(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_TypeListFromMemory)->ArgName("form")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_TypeSettings(benchmark::State& state) {
    loadCatalogue();
    const std::vector<std::string> names = typeNames();
    std::size_t i = 0, bytes = 0, replies = 0;
    for (auto _ : state) {
        const std::string reply = buildType(names[i++ % names.size()]);
        bytes += reply.size();
        ++replies;
        benchmark::DoNotOptimize(reply.data());
    }
    state.counters["bytes"] = replies ? static_cast<double>(bytes) / static_cast<double>(replies) : 0;
}
BENCHMARK(BM_TypeSettings)->Unit(benchmark::kMicrosecond);

void BM_TypeSettingsFromMemory(benchmark::State& state) {
    loadCatalogue();
    std::vector<std::string> cached;
    for (const std::string& name : typeNames()) cached.push_back(buildType(name));
    std::size_t i = 0, bytes = 0, replies = 0;
    std::string sent;
    for (auto _ : state) {
        const std::string& reply = cached[i++ % cached.size()];
        sent.assign(reply);
        bytes += reply.size();
        ++replies;
        benchmark::DoNotOptimize(sent.data());
    }
    state.counters["bytes"] = replies ? static_cast<double>(bytes) / static_cast<double>(replies) : 0;
}
BENCHMARK(BM_TypeSettingsFromMemory)->Unit(benchmark::kMicrosecond);

class OwnRegistry : public QVLib::CameraModels::IDriverRegistry {
  public:
    QVLib::IHttpApi* find(const std::string& typeName) const override {
        const auto it = drivers.find(typeName);
        return it == drivers.end() ? nullptr : it->second.get();
    }
    void add(const std::string& typeName, QVLib::IHttpApi* api) override { drivers[typeName].reset(api); }
    void addHidden(const std::string& typeName, QVLib::IHttpApi* api) override { add(typeName, api); }
    std::map<std::string, std::unique_ptr<QVLib::IHttpApi>> drivers;
};

// Every description parsed twice (its bases, then the driver), as at start.
void BM_LoadJsonDescriptions(benchmark::State& state) {
    std::size_t loaded = 0;
    for (auto _ : state) {
        OwnRegistry registry;
        QVLib::Devices::DynamicJsonApiColl::load(QVLib::Devices::DynamicJsonApiColl::descriptions(),
                                                 registry);
        loaded = registry.drivers.size();
    }
    state.counters["drivers"] = static_cast<double>(loaded);
}
BENCHMARK(BM_LoadJsonDescriptions)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// The Recorder's part of both lists: reading the type names and friendly
// names out of the device-API registry.
void BM_RecorderTypeListOnly(benchmark::State& state) {
    loadCatalogue();
    for (auto _ : state) {
        std::map<std::string, std::string> types;
        RecorderFactory::listCameraTypes(loadCatalogue(), types);
        benchmark::DoNotOptimize(types.size());
    }
}
BENCHMARK(BM_RecorderTypeListOnly)->Unit(benchmark::kMillisecond);
}  // namespace

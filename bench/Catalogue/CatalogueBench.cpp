// The cost of the camera model catalogue at service start: registering every
// table into a runtime's driver registry, next to registering the program's
// own drivers alone. The one-shot cases measure the real first call (the
// catalogue's drivers are built once per process); the repeated case registers into a registry of its own
// and frees the drivers again, for a steadier time. "heap_bytes" is what the
// registration left allocated (glibc mallinfo2), "rss_bytes" the growth of
// the resident set.
#include <malloc.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "devices/BuiltinDrivers.h"
#include "devices/Catalogue/CameraCatalogue.h"

namespace {

long heapInUse() {
    return static_cast<long>(mallinfo2().uordblks);
}

long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

template <typename F>
void measureOnce(benchmark::State& state, F&& registerDrivers) {
    long heap = 0, rss = 0;
    for (auto _ : state) {
        const long heapBefore = heapInUse();
        const long rssBefore = residentBytes();
        registerDrivers();
        heap = heapInUse() - heapBefore;
        rss = residentBytes() - rssBefore;
    }
    state.counters["heap_bytes"] = static_cast<double>(heap);
    state.counters["rss_bytes"] = static_cast<double>(rss);
}

void BM_StartupBuiltinDriversOnly(benchmark::State& state) {
    measureOnce(state, [] {
        QVLib::DriverRegistry drivers;
        QVLib::Devices::registerBuiltinDrivers(drivers);
    });
}
BENCHMARK(BM_StartupBuiltinDriversOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StartupWholeCatalogue(benchmark::State& state) {
    measureOnce(state, [] {
        QVLib::DriverRegistry drivers;
        QVLib::Devices::registerCameraCatalogue(drivers);
    });
}
BENCHMARK(BM_StartupWholeCatalogue)->Iterations(1)->Unit(benchmark::kMillisecond);

class OwnRegistry : public QVLib::CameraModels::IDriverRegistry {
  public:
    ~OwnRegistry() override {
        for (auto& [name, api] : drivers) delete api;
    }
    QVLib::IHttpApi* find(const std::string& typeName) const override {
        auto it = drivers.find(typeName);
        return it == drivers.end() ? nullptr : it->second;
    }
    void add(const std::string& typeName, QVLib::IHttpApi* api) override { drivers[typeName] = api; }
    void addHidden(const std::string& typeName, QVLib::IHttpApi* api) override { drivers[typeName] = api; }
    std::map<std::string, QVLib::IHttpApi*> drivers;
};

void BM_WholeCatalogueRepeated(benchmark::State& state) {
    long heap = 0;
    for (auto _ : state) {
        OwnRegistry registry;
        const long before = heapInUse();
        QVLib::CameraModels::registerCatalogue(QVLib::CameraModels::builtinTables(), registry);
        heap = heapInUse() - before;
        benchmark::DoNotOptimize(registry.drivers.size());
    }
    state.counters["heap_bytes"] = static_cast<double>(heap);
}
BENCHMARK(BM_WholeCatalogueRepeated)->Unit(benchmark::kMillisecond);

}  // namespace

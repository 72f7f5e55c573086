#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace QVLib {

class IHttpApi;

// The drivers one runtime knows, by type name. Two maps, each ordered by the
// byte order of type names: the listed one (drivers offered to users:
// enumerated by kind and found by name) and the by-name one (drivers found
// only by their name). The composition root makes one per runtime and hands
// it by reference to whatever looks a driver up, so two runtimes in one
// process can know different drivers.
//
// Drivers are not owned: they are the program's own code or built once from
// its tables and live as long as the program, so several registries may list
// the same driver. Registration happens at start-up, but any thread may read
// while another registers: every operation takes the lock.
class DriverRegistry {
  public:
    DriverRegistry() = default;
    DriverRegistry(const DriverRegistry&) = delete;
    DriverRegistry& operator=(const DriverRegistry&) = delete;

    // Stores the driver in the listed map, replacing one of the same name.
    // A null driver is logged and ignored.
    void registerApi(const std::string& typeName, IHttpApi* api);
    // The same for the by-name map.
    void registerHiddenApi(const std::string& typeName, IHttpApi* api);

    // Registers drivers under their own type names, in list order, as if they
    // had been registered before any other driver: a name that is already
    // registered keeps its driver (drivers registered later replace these,
    // drivers registered earlier stay). All entries appear to readers at once.
    void registerBuiltinApis(std::span<IHttpApi* const> listed, std::span<IHttpApi* const> byName);

    // The listed driver of that name, else the by-name one, else null. Also
    // how a Container restores its driver from DeviceType.
    IHttpApi* findApi(const std::string& typeName) const;
    // How many listed drivers report that kind.
    int countApisOfKind(int32_t kind) const;
    // The index-th (zero-based) listed driver of that kind in type-name order, or null.
    IHttpApi* getApiOfKind(int32_t kind, int index) const;
    // How many listed drivers are servers (kind 2 or 4).
    int countServerApis() const;
    // The index-th listed server driver in type-name order, or null.
    IHttpApi* getServerApi(int index) const;

    // Brand -> model -> driver for the listed drivers of a kind, both levels in
    // byte order. A generic driver (type name beginning with a blank) goes under
    // the brand " Generic" with its friendly name as the model; any other
    // friendly name is split at "|" into brand and model (a name without a bar is
    // both). Of two drivers with the same brand and model the later in type-name
    // order wins. A driver whose friendly name holds more than one bar is logged
    // ("could not parse camera type name") and left out.
    using BrandModels = std::map<std::string, std::map<std::string, IHttpApi*>>;
    BrandModels getBrandsInCategory(int32_t kind) const;

    // The listed IP-camera drivers (kind 1), for the camera-type detector.
    int ipCameraApiCount() const;
    // The index-th listed IP-camera driver in type-name order, or null.
    IHttpApi* ipCameraApiAt(int index) const;

  private:
    // std::string orders by unsigned byte values, so a generic driver whose
    // name begins with a blank sorts before every vendor's.
    using Map = std::map<std::string, IHttpApi*>;

    int countWhere(bool (*test)(int32_t), int32_t kind) const;
    IHttpApi* atWhere(bool (*test)(int32_t), int32_t kind, int index) const;

    mutable std::mutex mutex_;
    Map listed_;
    Map byName_;
};

}  // namespace QVLib

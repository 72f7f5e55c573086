#pragma once

#include <cstdint>
#include <string>

namespace QVLib {

class IHttpApi;

// The process-wide registry of drivers by type name. Two registries, each
// ordered by the byte order of type names: the listed registry (drivers
// offered to users: enumerated by kind and found by name) and the by-name
// registry (drivers found only by their name). Drivers are not owned: they
// live as long as the program. Registration happens at start-up, but any
// thread may read while another registers: every operation takes the lock.
namespace DeviceApiFactory {

// Stores the driver in the listed registry, replacing one of the same name.
void registerApi(const std::string& typeName, IHttpApi* api);
// The same for the by-name registry.
void registerHiddenApi(const std::string& typeName, IHttpApi* api);

// The listed registry's driver of that name, else the by-name registry's, else null.
IHttpApi* findApi(const std::string& typeName);
// The same as findApi; used when a Container restores its driver from DeviceType.
IHttpApi* getApi(const std::string& typeName);
// How many listed drivers report that kind.
int countApisOfKind(int32_t kind);
// The index-th (zero-based) listed driver of that kind in type-name order, or null.
IHttpApi* getApiOfKind(int32_t kind, int index);

}  // namespace DeviceApiFactory

}  // namespace QVLib

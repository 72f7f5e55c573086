#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace QVLib {

class IHttpApi;
class Container;
struct Request;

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
// How many listed drivers are servers (kind 2 or 4).
int countServerApis();
// The index-th listed server driver in type-name order, or null.
IHttpApi* getServerApi(int index);

// Brand -> model -> driver for the listed drivers of a kind, both levels in
// byte order. A generic driver (type name beginning with a blank) goes under
// the brand " Generic" with its friendly name as the model; any other
// friendly name is split at "|" into brand and model (a name without a bar is
// both). Of two drivers with the same brand and model the later in type-name
// order wins. A driver whose friendly name holds more than one bar is logged
// ("could not parse camera type name") and left out.
using BrandModels = std::map<std::string, std::map<std::string, IHttpApi*>>;
BrandModels getBrandsInCategory(int32_t kind);

// Registers the drivers that the program itself provides, in list order, as
// if they had been registered before any other driver: a name that is
// already registered keeps its driver (drivers registered later replace
// built-in ones, drivers registered earlier stay). All entries appear to
// readers at once.
void registerBuiltinApis(std::span<IHttpApi* const> listed, std::span<IHttpApi* const> byName);

}  // namespace DeviceApiFactory

// The listed IP-camera drivers (kind 1), for the camera-type detector.
int ipCameraApiCount();
// The index-th listed IP-camera driver in type-name order, or null.
IHttpApi* ipCameraApiAt(int index);

// True when the request is a plain snapshot URL the camera-type detector can
// try against an unknown camera: its URL begins with "{15}://{3}:{9}", its
// mode is 2 (one response) and the driver has neither init request 0 nor the
// live-session request 116.
bool isDirectJpegRequest(const Request& request, const IHttpApi* api);

// Prepares `probe` for one probe with `api`: sets the driver, clears every
// parameter, resets resolutions and capability defaults from the driver,
// removes StreamUri, then copies every parameter of `source` over it.
void prepareProbeContainer(IHttpApi* api, Container* probe, const Container* source);

}  // namespace QVLib

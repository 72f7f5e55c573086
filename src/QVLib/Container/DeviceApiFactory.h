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

// The camera model catalogue, which is built above this library, hands its
// drivers to the registry through this interface: it installs itself at
// start and the service root has it loaded while the service is created.
// Each operation registers drivers with registerApi / registerHiddenApi.
class ICameraCatalogue {
  public:
    virtual ~ICameraCatalogue() = default;
    // The table-described brands and the JPEG and MJPEG model tables.
    virtual void loadTableModels() = 0;
    // The JSON-described cameras; a description flagged hidden goes to the by-name registry.
    virtual void loadJsonModels() = 0;
    // One ONVIF driver per brand of the catalogue.
    virtual void registerOnvifVendors() = 0;
    // One driver per row of the generic RTSP model table.
    virtual void registerRtspModels() = 0;
};

// Installs the catalogue (not owned; it lives as long as the program).
void setCameraCatalogue(ICameraCatalogue* catalogue);
// Runs the installed catalogue's four loaders in the order above, once per
// process; later calls return at once. Called on the service thread while the
// service is created, before the Recorder starts; readers on other threads see
// each driver as it is registered. False (logged) when no catalogue is
// installed, in which case a later call may still load one.
bool loadCameraCatalogue();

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

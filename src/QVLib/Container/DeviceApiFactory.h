#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "QVLib/Container/DriverRegistry.h"

namespace QVLib {

class IHttpApi;
class Container;
struct Request;

// Transition only, marked for removal: the free functions below forward to
// one process-wide DriverRegistry for callers not yet handed their runtime's
// registry. New code takes a DriverRegistry& from its owner.
namespace DeviceApiFactory {

DriverRegistry& processRegistry();

using BrandModels = DriverRegistry::BrandModels;
void registerApi(const std::string& typeName, IHttpApi* api);
void registerHiddenApi(const std::string& typeName, IHttpApi* api);
IHttpApi* findApi(const std::string& typeName);
IHttpApi* getApi(const std::string& typeName);
int countApisOfKind(int32_t kind);
IHttpApi* getApiOfKind(int32_t kind, int index);
int countServerApis();
IHttpApi* getServerApi(int index);
BrandModels getBrandsInCategory(int32_t kind);
void registerBuiltinApis(std::span<IHttpApi* const> listed, std::span<IHttpApi* const> byName);

}  // namespace DeviceApiFactory

int ipCameraApiCount();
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

#pragma once

namespace QVLib {

class IHttpApi;
class Container;
struct Request;

// The drivers themselves are found through a runtime's DriverRegistry
// (QVLib/Container/DriverRegistry.h); these are the probe helpers of the
// camera-type detector.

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

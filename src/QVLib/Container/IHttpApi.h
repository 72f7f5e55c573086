#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/ParamName.h"

namespace QVLib {

// Kinds of device API (IHttpApi::getKind).
enum ApiKind : int32_t {
    IpCameraKind = 1,
    RecorderKind = 2,
    SnapshotKind = 8,
    SnapshotGroupKind = 9,
    MovieKind = 10,
    MovieGroupKind = 11,
};

// The device API (driver) of a camera or recorder type: a read-only
// description shared by every Container that points at it. Every driver is
// created once, registered in the DeviceApiFactory and lives as long as the
// program, so Containers keep plain, uncounted pointers to it. Drivers are
// read from the main thread and the service thread at once: implementations
// build any lazily made data under a once-guard.
class IHttpApi {
  public:
    virtual ~IHttpApi() = default;

    // 1 IP camera, 2 recorder, 8 snapshot, 9 snapshot group, 10 movie, 11 movie group.
    virtual int32_t getKind() const = 0;
    // The unique key under which the factory registers the driver.
    virtual std::string getTypeName() const = 0;
    // The driver's resolutions ordered by area, or null when it lists none.
    // The set lives as long as the driver; callers copy it.
    virtual const ResolutionSet* getResolutions() const = 0;
    // The settable parameters of a camera of this type; never null. The list
    // lives as long as the program; callers copy it or read it.
    virtual const CapabilityList* getCapabilities() const = 0;
    // Bonjour service-name prefixes that identify this driver's devices.
    virtual std::vector<std::string> getBonjourPrefixes() const = 0;
};

namespace Network::Parser {

// Reads the reply of a driver's video pre-request (the live-session request)
// and yields parameters that the input stream stores in the camera before it
// asks for the next picture.
class IInitVideoParser {
  public:
    virtual ~IInitVideoParser() = default;
    // begin/end span the whole reply, status line and header block included.
    // Appends {ParamName, text} pairs to result; 0 when it found what it
    // needs, non-zero otherwise.
    virtual int parse(const uint8_t* begin, const uint8_t* end,
                      std::vector<std::pair<ParamName, std::string>>& result) = 0;
};

using IInitVideoParserPtr = std::shared_ptr<IInitVideoParser>;

}  // namespace Network::Parser

}  // namespace QVLib

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/Capability.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Container/ParamName.h"

namespace QVLib {

class Container;

// Kinds of device API (IHttpApi::getKind).
enum ApiKind : int32_t {
    IpCameraKind = 1,
    RecorderKind = 2,
    // Counted as a server by the factory's server enumeration; no driver reports it.
    ServerKind = 4,
    SnapshotKind = 8,
    SnapshotGroupKind = 9,
    MovieKind = 10,
    MovieGroupKind = 11,
};

// Request ids: one numbering shared by every driver, the JSON camera
// descriptions and every client that asks a driver for a request. Ids without
// an enumerator here are still valid ids (the recorder API uses many).
enum ApiRequestEnum : int32_t {
    // Start-up requests, run in id order before video starts; replies go to
    // the driver's init parser.
    arInit0 = 0,
    arInit1 = 1,
    arInit2 = 2,
    arInit3 = 3,
    arInit4 = 4,
    arInit5 = 5,
    arInit6 = 6,
    arInit7 = 7,
    arInit8 = 8,
    arInit9 = 9,
    // Second start-up set, run after the first one succeeded; replies are not parsed.
    arOInit0 = 20,
    arOInit9 = 29,
    // Base-URL probe "{15}://{3}:{9}/"; every driver has it unless it refuses it.
    arBaseUrl = 31,
    // Main video or picture of the device.
    arGetJpeg = 101,
    // Live still picture of a recorder camera.
    arGetLiveJpeg = 102,
    arGetAudio = 103,
    arGetResolutions = 104,
    arGetJpegRecorded = 107,
    arRemoveRecordedVideo = 110,
    arGetEvents = 112,
    arGetCameraEvents = 115,
    // Live-session request whose reply the driver's video parser reads.
    arGetLiveId = 116,
    arGetEventThumbnail = 126,
    arRtsp = 129,
    arListCameraTypes = 130,
    arGetCameraType = 131,
    arGetCameraInstanceType = 132,
    // Continuous PTZ moves and their stops.
    arPtzUp = 200,
    arPtzDown = 201,
    arPtzLeft = 202,
    arPtzRight = 203,
    arPtzUpLeft = 204,
    arPtzUpRight = 205,
    arPtzDownLeft = 206,
    arPtzDownRight = 207,
    arPtzZoomIn = 208,
    arPtzZoomOut = 209,
    arPtzStop = 210,
    arPtzZoomStop = 211,
    // Go to the preset whose id is parameter 1 of the preset Container.
    arPtzGotoPreset = 222,
    // Motion-event stream of the camera.
    arMotionEvents = 300,
};

// The request id that the JSON camera descriptions write as `name` ("init0",
// "getJpeg", "ptzGotoPreset" ...); -1 for a name that is not one of them.
int32_t apiRequestIdFromName(const std::string& name);
// The request mode that the JSON camera descriptions write as `name`
// ("stream" 1, "one" 2, "rtp" 3, "tcp" 4); -1 for any other name.
int32_t requestModeFromName(const std::string& name);

// PTZ capability bits (camera parameter PtzCapabilities).
enum PtzCapabilityBits : int32_t {
    PtzContinuousPanTilt = 1,
    PtzContinuousDiagonals = 2,  // with PtzContinuousPanTilt
    PtzContinuousZoom = 4,
    PtzRelativePanTilt = 8,
    PtzRelativeDiagonals = 16,  // with PtzRelativePanTilt
    PtzRelativeZoom = 32,
    PtzPresets = 64,
};

// Keys of a driver's info texts (IHttpApi::getInfo).
enum ApiInfoKey : int {
    InfoDescription = 3,  // one line, shown as the subtitle of the driver's menu entry
    InfoProductLink = 4,  // the vendor's product page
    InfoHelpLink = 6,     // help shown when a request to the device fails
};

// One PTZ preset of a driver: its id text and its name.
using PtzPreset = std::pair<std::string, std::string>;

// The most PTZ presets a camera is taken to have (PTZ cameras offer up to a
// few hundred). Each preset becomes a child of the camera's Container, so a
// count or a list of presets from a camera's reply or a camera description
// is cut here, and the cut logged.
inline constexpr int kMaxPtzPresets = 256;

namespace Network::Parser {

// Results of IInitRequestParser::parse; any negative value fails the start-up.
enum InitParseResult : int {
    InitComplete = 0,  // the init set is complete
    InitRestart = 1,   // start again from the beginning (the parser changed the driver or security)
    InitNext = 2,      // go on with the next init request
};

// Reads the reply of one of a driver's start-up (init) requests and writes
// what it learns into the camera Container. Made per request; runs on the
// service thread.
class IInitRequestParser {
  public:
    virtual ~IInitRequestParser() = default;
    // begin/end span the whole reply: status line, headers, blank line and
    // body. Returns an InitParseResult or a negative failure, in which case
    // `error`, when set, is the reason shown to the user and logged.
    virtual int parse(int requestId, const uint8_t* begin, const uint8_t* end, Container* camera,
                      std::string& error) = 0;
};

using IInitRequestParserPtr = std::shared_ptr<IInitRequestParser>;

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

// The device API (driver) of a camera or recorder type: a read-only
// description shared by every Container that points at it. Every driver is
// created once, registered in each runtime's DriverRegistry and lives as long
// as the program, so Containers keep plain, uncounted pointers to it. Drivers hold no
// per-camera state and are read from the main thread and the service thread
// at once: implementations build any lazily made data under a once-guard.
// Every operation may be called from any thread.
class IHttpApi {
  public:
    virtual ~IHttpApi() = default;

    // 1 IP camera, 2 recorder, 8 snapshot, 9 snapshot group, 10 movie, 11 movie group.
    virtual int32_t getKind() const = 0;
    // Brand, " | " and model; the factory splits it at the bar.
    virtual std::string getFriendlyName() const = 0;
    // The unique key under which the factory registers the driver; generic
    // drivers begin with a blank.
    virtual std::string getTypeName() const = 0;
    virtual std::string getModelName() const = 0;
    // The info text for a key (ApiInfoKey); empty when the driver has none.
    virtual std::string getInfo(int key) const = 0;
    // Positive: the viewer sends no further thumbnail request while the
    // device's count of open requests has reached it. -1: no limit.
    virtual int getMaxOpenStreams() const = 0;
    // Copies the template of the id into `out` and returns true; false, with
    // `out` untouched, when the driver has no such request.
    virtual bool getRequest(int id, Request& out) const = 0;
    virtual bool hasRequest(int id) const = 0;
    // The template of the id as it goes to one device: getRequest, plus what
    // a driver takes from the device's settings as template text before the
    // template is expanded (the ONVIF SOAP security header, which holds
    // placeholders of its own). Whoever sends a driver's request to a device
    // takes it from here. False, with `out` untouched, as getRequest.
    virtual bool getDeviceRequest(int id, const Container* device, Request& out) const = 0;
    // The driver's resolutions ordered by area, or null when it lists none.
    // The set lives as long as the driver; callers copy it.
    virtual const ResolutionSet* getResolutions() const = 0;
    // True: thumbnails only once the device reports a session (IsSessionObtained).
    virtual bool needsSession() const = 0;
    virtual int getDefaultPort() const = 0;
    virtual std::string getDefaultUserName() const = 0;
    virtual std::string getDefaultPassword() const = 0;
    virtual bool hasRecordedVideo() const = 0;
    virtual bool hasQualityLevels() const = 0;
    // The Quality text for level 0, 1 or 2; empty without quality levels.
    virtual std::string getQualityValue(int level) const = 0;
    // The settable parameters of a camera of this type; never null. The list
    // lives as long as the program and must not be changed; callers copy it.
    virtual const CapabilityList* getCapabilities() const = 0;
    // PtzCapabilityBits; 0 without PTZ.
    virtual int32_t getPtzCapabilities() const = 0;
    virtual int getPresetCount() const = 0;
    virtual std::vector<PtzPreset> getPresets() const = 0;
    // Bonjour service-name prefixes that identify this driver's devices.
    virtual std::vector<std::string> getBonjourPrefixes() const = 0;
    // 0 and a new parser in `out` when the driver reads the reply of that
    // init request; -1 with `out` left empty otherwise.
    virtual int getInitRequestParser(int requestId, Network::Parser::IInitRequestParserPtr& out) const = 0;
    // The reader of the live-session reply, or empty.
    virtual Network::Parser::IInitVideoParserPtr getInitVideoParser() const = 0;
};

}  // namespace QVLib

#pragma once

// Drivers of cameras that need no vendor protocol: the user (or a catalogue
// row) gives the stream's address and the system only reads it. None has
// start-up requests or parsers; video starts at once from request 101, which
// the input-stream factory opens according to the request's mode. All are
// read-only after construction and safe to use from any thread.

#include <string>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

// Any H.264 or JPEG RTSP stream whose whole URL is the camera's StreamUri.
class RtspIpCamera : public BaseHttpApi {
  public:
    // Created on the first call (thread-safe) and never destroyed.
    static RtspIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "RTSP Stream"; }
    std::string getTypeName() const override { return " IpCamera.rtsp"; }
    // False for the base-URL probe: an RTSP camera answers no HTTP on its address.
    bool hasRequest(int id) const override;
    // Name, UserName, Password, RtspDriver, StreamUri and TransportProtocol.
    const CapabilityList* getCapabilities() const override;

  private:
    RtspIpCamera();
};

// Any MJPEG (multipart) stream over HTTP whose whole URL is the camera's StreamUri.
class MjpegIpCamera : public BaseHttpApi {
  public:
    static MjpegIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "MJPEG Stream"; }
    std::string getTypeName() const override { return " IpCamera.mjpeg"; }
    // Name, UserName, Password and StreamUri.
    const CapabilityList* getCapabilities() const override;

  private:
    MjpegIpCamera();
};

// Any JPEG picture over HTTP, fetched once per frame, whose URL is the camera's StreamUri.
class JpegIpCamera : public BaseHttpApi {
  public:
    static JpegIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "JPEG Image"; }
    std::string getTypeName() const override { return " IpCamera.jpeg"; }
    // Name, UserName, Password and StreamUri.
    const CapabilityList* getCapabilities() const override;

  private:
    JpegIpCamera();
};

// One row of the catalogue's table of RTSP camera models.
struct RtspModelRow {
    std::string friendlyName;
    std::string rtspPath;  // appended to "rtsp://{3}:{86}", e.g. "/live/ch0"
    std::string defaultUserName;
    std::string defaultPassword;
};

// An RTSP camera model of the catalogue: the path is fixed by the model and
// the user gives only address, RTSP port and credentials. One object per row,
// made by the catalogue loader and registered as "RTSP." + friendly name; it
// lives as long as the program.
class BaseRtspIpCamera : public BaseHttpApi {
  public:
    explicit BaseRtspIpCamera(RtspModelRow row);

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return row_.friendlyName; }
    std::string getTypeName() const override { return "RTSP." + row_.friendlyName; }
    // Name, Address, UserName and Password (the row's defaults), RtspDriver,
    // PortRTSP (554) and TransportProtocol ("UDP").
    // Rows with the same default credentials share one list, which lives as
    // long as the program: the catalogue makes hundreds of these drivers.
    const CapabilityList* getCapabilities() const override { return capabilities_; }

    const RtspModelRow& getRow() const { return row_; }

  private:
    RtspModelRow row_;
    const CapabilityList* capabilities_;
};

}  // namespace QVLib

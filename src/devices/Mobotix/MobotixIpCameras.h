#pragma once

// Drivers of Mobotix cameras, polled for single JPEG pictures, which keep
// recordings of their own. The plain driver asks for each picture in the
// camera's size and quality; the M24 variant asks for the current picture
// as it is and offers neither resolutions nor quality levels.
//
// Each driver is a process-wide singleton made on first use and never
// destroyed; its lists are built once under thread-safe static
// initialisation. Any thread.

#include <string>
#include <vector>

#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

class MobotixIpCamera : public BaseHttpApi {
  public:
    static MobotixIpCamera* getInstance();

    int32_t getKind() const override { return IpCameraKind; }
    std::string getFriendlyName() const override { return "Mobotix"; }
    std::string getTypeName() const override { return "MobotixIpCamera"; }
    // 160x120, 320x240, 640x480 and 1280x960.
    const ResolutionSet* getResolutions() const override;
    bool hasRecordedVideo() const override { return true; }
    bool hasQualityLevels() const override { return true; }
    // Level 0 or below "40", 1 "55", 2 or above "70" (the JPEG quality).
    std::string getQualityValue(int level) const override;
    // The IP-camera set and Quality.
    const CapabilityList* getCapabilities() const override;
    std::vector<std::string> getBonjourPrefixes() const override { return {"Mobotix"}; }

  protected:
    MobotixIpCamera();
};

class MobotixIpCameraM24 : public MobotixIpCamera {
  public:
    static MobotixIpCameraM24* getInstance();

    std::string getFriendlyName() const override { return "Mobotix | M24"; }
    std::string getTypeName() const override { return "MobotixIpCamera.M24"; }
    const ResolutionSet* getResolutions() const override { return nullptr; }
    bool hasQualityLevels() const override { return false; }
    // The IP-camera set only.
    const CapabilityList* getCapabilities() const override;

  private:
    MobotixIpCameraM24();
};

}  // namespace QVLib

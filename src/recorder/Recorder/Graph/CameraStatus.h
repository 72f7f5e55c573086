// One camera's connection report: filled by the camera client (address probe
// and start-up requests) and completed by the recording graph (video state,
// codec, resolution, rates). The camera-status endpoint writes these fields.
#pragma once

#include <cstdint>
#include <string>

namespace QVLib::Recorder {

struct CameraStatus {
    // 2 not tried, 0 address usable, 3 the address probe failed
    int32_t addressState = 2;
    std::string addressError;
    // scheme, host and port taken from a redirect of the address probe
    std::string redirectedBaseUrl;
    // 2 not started, 1 start-up requests running, 0 done, 3 failed
    int32_t initState = 2;
    std::string initError;
    // 0 receiving, 1 stream opened, 2 connecting, 3 connection lost,
    // 4 access denied
    int32_t videoState = 2;
    std::string videoError;
    std::string codec;       // "H.264" or "JPEG"
    std::string resolution;  // width "x" height
    int32_t bitrate = 0;     // bits per second
    double framerate = 0.0;  // samples per second
};

}  // namespace QVLib::Recorder

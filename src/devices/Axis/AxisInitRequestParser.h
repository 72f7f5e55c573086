#pragma once

// Reader of an Axis camera's init reply: the VAPIX parameter list
// ("root.Group.Key=value" lines) of VAPIX 3 and 2, or the JPEG picture that
// VAPIX 1 answers. It writes the camera's input count, resolutions, model
// name, motion, audio and PTZ support and presets into the camera, moves a
// camera whose reply is no parameter list to the next older generation
// (VAPIX 3 to 2 to 1) and a camera with several inputs to the four-input
// variant of its generation.
//
// Replies are outside input: every line, key and number is read within the
// reply's bounds and a malformed reply is a failure result. Counts are
// bounded by what a camera can have (kMaxInputs, kMaxResolutions,
// kMaxPtzPresets) before anything is built from them.
//
// Holds no state; made per request and run on the service thread.

#include <cstddef>
#include <cstdint>

#include "QVLib/Container/IHttpApi.h"

namespace QVLib::Devices {

class AxisInitRequestParser : public Network::Parser::IInitRequestParser {
  public:
    // The most video inputs a camera or video encoder is taken to have (the
    // largest Axis encoders have 16). Each input is a choice of the camera's
    // InputChannel setting: a count above this fails the start-up.
    static constexpr int kMaxInputs = 64;
    // The most picture sizes kept from the camera's resolution list; the
    // rest is refused.
    static constexpr int kMaxResolutions = 128;
    // The result for an input count that is refused: a failure of this
    // camera, not a sign of an older interface generation.
    static constexpr int kRefusedInputCount = -3;

    // 0 done, 1 start the init over (the driver became an older generation),
    // negative on failure with `error` set or left empty. Never 2.
    int parse(int requestId, const uint8_t* begin, const uint8_t* end, Container* camera,
              std::string& error) override;
};

}  // namespace QVLib::Devices

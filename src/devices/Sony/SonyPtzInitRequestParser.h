#pragma once

// Reader of a Sony camera's preset inquiry reply: a body of "&"-separated
// "key=value" fields in which "PresetName" lists preset numbers and names in
// pairs ("1,home,2,door"). Each pair becomes a preset child of the camera
// (Id and Name), and the camera gets the PTZ bits of relative moves and
// presets.
//
// Replies are outside input: at most kMaxPtzPresets presets are kept (the
// rest is refused and logged), and a name with a control character is
// skipped. Names are stored as they came: nothing expands them as templates.
//
// Holds no state; made per request and run on the service thread.

#include <cstdint>
#include <string>

#include "QVLib/Container/IHttpApi.h"

namespace QVLib::Devices {

class SonyPtzInitRequestParser : public Network::Parser::IInitRequestParser {
  public:
    // PtzCapabilities of a camera that answered the inquiry: relative pan and
    // tilt in eight directions, relative zoom and presets.
    static constexpr int32_t kPtzBits =
        PtzRelativePanTilt | PtzRelativeDiagonals | PtzRelativeZoom | PtzPresets;

    // 0 when the reply has the blank line that ends its header (presets or
    // none), -1 otherwise ("missing empty line" logged). `error` is never set.
    int parse(int requestId, const uint8_t* begin, const uint8_t* end, Container* camera,
              std::string& error) override;
};

}  // namespace QVLib::Devices

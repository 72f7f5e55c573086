#pragma once

// Readers of Panasonic camera replies.
//
// PanasonicInitRequestParser reads the reply of either Panasonic driver's
// start-up request: the model name ("ModelName:" lines of the newer models,
// a "NAME:" token of the older ones), whether the camera belongs on the
// old-model driver (it is moved there), and the PTZ bits and nine presets of
// the models that have PTZ.
//
// PanasonicInitVideoRequestParser reads the reply of the old-model driver's
// live-id request and yields the session id ("UID=") the video URL needs.
//
// Replies are outside input: they are read within their bounds, a model name
// or session id longer than its limit or holding a control character is not
// taken, and setting the presets replaces those already there, so no reply
// can make a camera grow more than nine preset children. Values read here
// are stored as plain text; template expansion inserts them once and never
// reads them as templates.
//
// Both hold no state; made per request and run on the service thread (the
// video parser on the input stream's thread of I/O).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "QVLib/Container/IHttpApi.h"

namespace QVLib::Devices {

class PanasonicInitRequestParser : public Network::Parser::IInitRequestParser {
  public:
    // The longest model name taken from a reply; a longer one counts as none.
    static constexpr std::size_t kMaxModelName = 128;
    // The presets that a Panasonic camera with PTZ has.
    static constexpr int kPresetCount = 9;
    // The error text of a reply without a model name.
    static constexpr const char* kUnknownModel = "unknown model";

    // 0 when the model was read (the start-up set is complete); -1 when the
    // reply has no blank line after its header; -2 with `error` set to
    // kUnknownModel when no model name was found.
    int parse(int requestId, const uint8_t* begin, const uint8_t* end, Container* camera,
              std::string& error) override;

    // Sets the PTZ bits and the presets of a camera of the new-model driver
    // from the function code its reply gives and the model name read so far.
    static void applyFunctionCode(const std::string& code, const std::string& model, Container* camera);
};

class PanasonicInitVideoRequestParser : public Network::Parser::IInitVideoParser {
  public:
    // The longest session id taken from a reply; a longer one counts as none.
    static constexpr std::size_t kMaxSessionId = 128;

    // 0 with (Session, the id) appended; -2 when the reply has no UID token;
    // -1 when the reply has no blank line after its header.
    int parse(const uint8_t* begin, const uint8_t* end,
              std::vector<std::pair<ParamName, std::string>>& result) override;
};

}  // namespace QVLib::Devices

// Rules that set camera parameters from parsed (name, value) pairs.
//
// A rule's filter is a regular expression (ECMAScript grammar, ECMA-262, as
// Boost.Regex reads it) searched anywhere in each pair's name ("^" and "$"
// require a whole-name match); the first pair whose name matches is taken.
// Names longer than kMaxMatchedNameBytes are never matched, which keeps the
// search bounded on any reply. A filter that is not a valid expression raises
// boost::regex_error (a std::runtime_error) from apply(). Rules keep nothing
// between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QVLib/Network/Parser/IResponseParser.h"

namespace QVLib::Network::Parser {

inline constexpr std::size_t kMaxMatchedNameBytes = 256;

// Sets one camera parameter when a pair matches: to the pair's value when the
// rule's value is "_1", otherwise to the rule's value text.
class SetParameterRule : public IRule {
  public:
    static constexpr const char* kFoundValue = "_1";

    SetParameterRule(std::string filter, int32_t parameter, std::string value);

    // Returns 0; changes nothing when no pair matches.
    int32_t apply(const NameValuePairs& pairs, Container* camera) override;

  private:
    std::string filter_;
    std::string value_;
    int32_t parameter_;
};

// Declares the camera's pan-tilt-zoom abilities (parameter PtzCapabilities)
// and adds numbered preset children, always (empty filter) or only when a
// pair matches the filter.
class SetPtzRule : public IRule {
  public:
    enum CapabilityBits : int32_t {
        kContinuousPanTilt = 0x01,
        kContinuousDiagonal = 0x02,
        kContinuousZoom = 0x04,
        kRelativePanTilt = 0x08,
        kRelativeDiagonal = 0x10,
        kRelativeZoom = 0x20,
        kPresets = 0x40,
    };

    // A preset count below 0 or above kMaxPtzPresets is refused (logged):
    // the rule then adds no presets.
    SetPtzRule(std::string filter, const std::string& capabilities, int32_t presetCount);

    // Bits of the words "Continuous8", "Continuous4", "ContinuousZoom",
    // "Relative8", "Relative4", "RelativeZoom" and "Presets", each found
    // anywhere in the text (case-sensitive), whatever separates them.
    static int32_t parseCapabilities(const std::string& capabilities);

    // Returns 0. Sets PtzCapabilities to the bits in decimal and appends
    // children 1..presetCount, each with Name and Id the decimal number,
    // except the numbers a child of the camera already has as its Id: the
    // camera never lists a preset twice, however often the rule is applied.
    int32_t apply(const NameValuePairs& pairs, Container* camera) override;

    int32_t getCapabilities() const { return capabilities_; }
    int32_t getPresetCount() const { return presetCount_; }

  private:
    std::string filter_;
    int32_t presetCount_;
    int32_t capabilities_;
};

}  // namespace QVLib::Network::Parser

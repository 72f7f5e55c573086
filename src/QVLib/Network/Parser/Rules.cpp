#include "QVLib/Network/Parser/Rules.h"

#include <boost/regex.hpp>
#include <set>
#include <stdexcept>
#include <utility>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/IHttpApi.h"
#include "QVLib/Container/ParamName.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib::Network::Parser {
namespace {

// The value of the first pair whose name contains a match of the filter.
// Names come from device replies: over-long names are passed by, and a name
// on which the matcher gives up (its backtracking limit) does not match.
const std::string* findPair(const std::string& filter, const NameValuePairs& pairs) {
    // An invalid filter throws boost::regex_error here, to the caller.
    const boost::regex expression(filter, boost::regex::ECMAScript);
    for (const auto& [name, value] : pairs) {
        if (name.size() > kMaxMatchedNameBytes) continue;
        try {
            if (boost::regex_search(name, expression)) return &value;
        } catch (const std::runtime_error& e) {
            QVLib::logError(__FILE__, __LINE__, e, "name-value filter");
        }
    }
    return nullptr;
}

}  // namespace

SetParameterRule::SetParameterRule(std::string filter, int32_t parameter, std::string value)
    : filter_(std::move(filter)), value_(std::move(value)), parameter_(parameter) {}

int32_t SetParameterRule::apply(const NameValuePairs& pairs, Container* camera) {
    const std::string* found = findPair(filter_, pairs);
    if (!found || !camera) return 0;
    const std::string& value = value_ == kFoundValue ? *found : value_;
    // What a camera replies is stored as it is: no text with a control
    // character (a line break would reach request lines built from it).
    if (hasControlCharacter(value)) {
        QVLib::logError(__FILE__, __LINE__, "reply value with a control character ignored", parameter_);
        return 0;
    }
    camera->setParam(static_cast<ParamName>(parameter_), value);
    return 0;
}

SetPtzRule::SetPtzRule(std::string filter, const std::string& capabilities, int32_t presetCount)
    : filter_(std::move(filter)), presetCount_(presetCount), capabilities_(parseCapabilities(capabilities)) {
    // Each preset becomes a child of every camera the rule is applied to.
    if (presetCount_ < 0 || presetCount_ > kMaxPtzPresets) {
        QVLib::logError(__FILE__, __LINE__, "preset count refused", presetCount_);
        presetCount_ = 0;
    }
}

int32_t SetPtzRule::parseCapabilities(const std::string& capabilities) {
    const auto has = [&](const char* word) { return capabilities.find(word) != std::string::npos; };
    int32_t bits = 0;
    if (has("Continuous8")) bits = kContinuousPanTilt | kContinuousDiagonal;
    if (has("Continuous4")) bits |= kContinuousPanTilt;
    if (has("ContinuousZoom")) bits |= kContinuousZoom;
    if (has("Relative8")) bits |= kRelativePanTilt | kRelativeDiagonal;
    if (has("Relative4")) bits |= kRelativePanTilt;
    if (has("RelativeZoom")) bits |= kRelativeZoom;
    if (has("Presets")) bits |= kPresets;
    return bits;
}

int32_t SetPtzRule::apply(const NameValuePairs& pairs, Container* camera) {
    if (!filter_.empty() && !findPair(filter_, pairs)) return 0;
    if (!camera) return 0;
    camera->setParamInt(ParamName::PtzCapabilities, capabilities_);
    // The camera may already hold presets (the driver's own, made at start-up,
    // or from an earlier reply): a number it has is not added a second time.
    std::set<std::string> present;
    for (int i = 0; i < camera->getChildCount(); ++i)
        present.insert(camera->getChild(i)->getParam(ParamName::Id, Inherit::No));
    for (int32_t i = 1; i <= presetCount_; ++i) {
        if (present.contains(std::to_string(i))) continue;
        Container* preset = camera->createChild();
        const std::string number = std::to_string(i);
        preset->setParam(ParamName::Name, number);
        preset->setParam(ParamName::Id, number);
    }
    return 0;
}

}  // namespace QVLib::Network::Parser

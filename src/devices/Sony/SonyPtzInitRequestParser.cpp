#include "devices/Sony/SonyPtzInitRequestParser.h"

#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Util/Log.h"
#include "QVLib/Util/StringUtils.h"
#include "QVLib/Util/TextForms.h"

namespace QVLib::Devices {

namespace {

// Appends the (number, name) pairs of a PresetName value as preset children;
// a number without a name at the end is ignored.
void addPresets(const std::string& value, Container* camera) {
    const std::vector<std::string> list = split(value, ",");
    for (std::size_t i = 1; i < list.size(); i += 2) {
        if (camera->getChildCount() >= kMaxPtzPresets) {
            logError(__FILE__, __LINE__, "presets beyond the limit refused",
                     camera->getParam(ParamName::Address, true));
            return;
        }
        // A name is shown and stored as it is: none with a control character.
        if (hasControlCharacter(list[i])) continue;
        Container* preset = camera->createChild();
        preset->setParam(ParamName::Name, list[i]);
        preset->setParamInt(ParamName::Id, toInt(list[i - 1]));
    }
}

}  // namespace

int SonyPtzInitRequestParser::parse(int requestId, const uint8_t* begin, const uint8_t* end,
                                    Container* camera, std::string& /*error*/) {
    const char* const first = reinterpret_cast<const char*>(begin);
    const char* const last = reinterpret_cast<const char*>(end);
    const char* const headerEnd = (begin && end && begin < end) ? findHeaderEnd(first, last) : nullptr;
    if (!headerEnd) {
        logError(__FILE__, __LINE__, "missing empty line", requestId);
        return -1;
    }
    // From the blank line on: splitPair trims the line breaks off the first key.
    const std::string body(headerEnd, last);
    for (const std::string& field : split(body, "&")) {
        std::string key, value;
        if (splitPair(field, "=", key, value) != 0) continue;
        if (key != "PresetName") continue;
        addPresets(value, camera);
        camera->setParamInt(ParamName::PtzCapabilities, kPtzBits);
    }
    return 0;
}

}  // namespace QVLib::Devices

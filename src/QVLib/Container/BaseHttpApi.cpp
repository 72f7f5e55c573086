#include "QVLib/Container/BaseHttpApi.h"

namespace QVLib {

const ResolutionSet* BaseHttpApi::getResolutions() const {
    return nullptr;
}

const CapabilityList* BaseHttpApi::getCapabilities() const {
    // Function-local static: initialised once, safely, whichever thread asks first.
    static const CapabilityList empty;
    return &empty;
}

std::vector<std::string> BaseHttpApi::getBonjourPrefixes() const {
    return {};
}

}  // namespace QVLib

#pragma once

#include "QVLib/Container/IHttpApi.h"

namespace QVLib {

// Base of every driver: the answers a driver gives unless it says otherwise.
// getKind and getTypeName have no default; every driver supplies them.
class BaseHttpApi : public IHttpApi {
  public:
    // Null: the driver lists no resolutions.
    const ResolutionSet* getResolutions() const override;
    // An empty list that lives as long as the program.
    const CapabilityList* getCapabilities() const override;
    // No prefixes.
    std::vector<std::string> getBonjourPrefixes() const override;
};

}  // namespace QVLib

#pragma once

namespace QVLib {
class DriverRegistry;
}

namespace QVLib::Devices {

// Registers the drivers built into the program in `registry`: the listed
// ones (offered to users) and the ones found by type name only (older
// variants and the saved-item pseudo drivers). Drivers registered earlier
// under the same name (the catalogue's) keep their place, so a second call
// changes nothing. Call it at start, before a configuration is loaded, on
// any thread.
void registerBuiltinDrivers(DriverRegistry& registry);

}  // namespace QVLib::Devices

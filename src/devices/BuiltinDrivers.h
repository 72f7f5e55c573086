#pragma once

namespace QVLib::Devices {

// Registers the drivers built into the program in the device-API factory:
// the listed ones (offered to users) and the ones found by type name only
// (older variants and the saved-item pseudo drivers). Runs once per process,
// whoever calls first; later calls return at once. Call it at start, before
// a configuration is loaded, on any thread. Drivers registered earlier under
// the same name (the catalogue's) keep their place.
void registerBuiltinDrivers();

}  // namespace QVLib::Devices

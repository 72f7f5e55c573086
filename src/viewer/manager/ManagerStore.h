// Keeps the manager's saved form (its clients and their cameras, the root
// Container's parameters) in the viewer's user defaults under one key. The
// settings file is its owner's alone (0600): a saved recorder's password is
// kept there, never the embedded recorder's access token.
//
// Threads: main thread only.
#pragma once

namespace Platform {
class Settings;
}

namespace Viewer {

class QVManager;

class ManagerStore {
  public:
    static constexpr const char* kSettingsKey = "manager";

    // Restores the manager from the settings. A saved value that is not a
    // manager dictionary is logged and dropped: the manager starts with
    // defaults and the next save replaces it. False in that case only.
    static bool restore(QVManager& manager, Platform::Settings& settings);
    // Saves the manager and writes the file; false (logged) when it could
    // not be written.
    static bool save(QVManager& manager, Platform::Settings& settings);
};

}  // namespace Viewer

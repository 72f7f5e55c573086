// Reads the cameras that the older viewer saved in its preferences file: a
// property list (binary or XML) whose "Manager0.10" value is a keyed
// archive of the viewer model; the archive's "Manager" object holds the
// "clients" list, each client a dictionary of parameter ids (as decimal
// texts) to texts.
//
// The file comes from outside: the file and the archive inside it each pass
// a bounded check (PropertyListCheck: size, nesting, expansion, NUL
// characters) before libplist parses them, every reference into the archive
// is checked, and any inconsistency refuses the whole file with a reason, so
// a damaged file adds nothing.
//
// Threads: any; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"

namespace QVLib {
class DriverRegistry;
}

namespace Ui::Import {

// One saved client: parameter id (decimal text) to its text.
using SavedClient = std::map<std::string, std::string>;

struct OlderSettingsRead {
    enum class Outcome {
        kRead,         // clients holds what the file lists (maybe none)
        kNotSettings,  // a property list without "Manager0.10"
        kDamaged,      // not a property list, or an archive that does not read
    };
    Outcome outcome = Outcome::kDamaged;
    std::string error;
    std::vector<SavedClient> clients;
};

class OlderViewerSettings {
  public:
    static constexpr const char* kModelKey = "Manager0.10";
    // A preferences file holds settings, not media: anything larger is not one.
    static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxClients = 4096;
    static constexpr std::size_t kMaxKeysPerClient = 1024;
    static constexpr std::size_t kMaxTextBytes = 64 * 1024;

    // Reads the clients of a preferences file's bytes.
    static OlderSettingsRead readPreferences(std::span<const uint8_t> bytes);
    // Reads the clients of the archive stored under "Manager0.10".
    static OlderSettingsRead readArchive(std::span<const uint8_t> archive);

    // Adds the client as a new child of `cameras` when its "16" names a
    // registered driver: the driver's defaults, Schedule 2, then the saved
    // name, address, port, user name, password and type. False (nothing
    // added) otherwise.
    static bool importCamera(const SavedClient& client, const QVLib::DriverRegistry& drivers,
                             QVLib::Container& cameras);
};

}  // namespace Ui::Import

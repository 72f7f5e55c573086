// Fuzz target of the older viewer's preferences reader: a whole preferences
// file, and the same bytes as the keyed archive inside one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ui/import/settings/OlderViewerSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Ui::Import::OlderSettingsRead;
    using Ui::Import::OlderViewerSettings;
    const std::span<const uint8_t> bytes(data, size);
    for (const OlderSettingsRead& read :
         {OlderViewerSettings::readPreferences(bytes), OlderViewerSettings::readArchive(bytes)}) {
        // A refused file hands out no client, and a read one stays in bounds.
        if (read.outcome != OlderSettingsRead::Outcome::kRead && !read.clients.empty()) std::abort();
        if (read.clients.size() > OlderViewerSettings::kMaxClients) std::abort();
        for (const auto& client : read.clients)
            if (client.size() > OlderViewerSettings::kMaxKeysPerClient) std::abort();
    }
    return 0;
}

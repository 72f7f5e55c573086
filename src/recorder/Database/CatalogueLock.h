#pragma once

// The recursive mutex that guards the catalogues' SQLite connections, and
// the event state of each catalogue (its event cache and id counter). Both
// are internal to the catalogue: other code holds the lock through a
// QVLib::Database handle.

#include <map>
#include <mutex>

#include "recorder/Database/Catalogue.h"
#include "recorder/Database/DBEvent.h"

namespace QVLib::detail {

std::recursive_mutex& catalogueMutex();

// The event state of one catalogue, touched with the catalogue lock held.
struct CatalogueEvents {
    int nextEventId = 0;  // the last id handed out; 0 until read from the table
    std::map<int, DBEventRecord> cache;
    bool vacuumDone = false;
};

// The event state of the catalogue.
CatalogueEvents& catalogueEvents(Catalogue& catalogue);

}  // namespace QVLib::detail

#pragma once

// The locks of a catalogue store and its state, internal to the catalogue:
// other code holds the lock through a QVLib::Database handle.

#include <mutex>

#include "recorder/Database/CatalogueStore.h"

namespace QVLib::detail {

struct CatalogueAccess {
    static std::recursive_mutex& mutex(CatalogueStore& store) { return store.mutex_; }
    static std::mutex& journalMutex(CatalogueStore& store) { return store.journalMutex_; }
    static std::mutex& backupMutex(CatalogueStore& store) { return store.backupMutex_; }
    static void* state(CatalogueStore& store) { return store.state_.get(); }
    static void loaded(CatalogueStore& store) { store.catalogueLoaded(); }
};

}  // namespace QVLib::detail

#pragma once

// One recorder's catalogue: its store (the in-memory working copy, its file,
// its backup state and locks; CatalogueStore.h, Database.h) and the events
// kept in memory beside it, so that two recorders in one process keep theirs
// apart. The runtime owns one and hands it to whatever reads or writes the
// catalogue: every Database handle and catalogue operation names the
// catalogue it works on.
//
// Threads: a Catalogue is made and destroyed on its owner's thread, when no
// handle is open on it any more.

#include "recorder/Database/CatalogueStore.h"
#include "recorder/Database/DBEvent.h"

namespace QVLib {

class Catalogue final : public CatalogueStore {
  public:
    Catalogue() : events_(*this) {}

    // The EVENTS table and its cache.
    DBEvent& events() { return events_; }

  private:
    void catalogueLoaded() override { events_.loadCache(); }

    DBEvent events_;
};

}  // namespace QVLib

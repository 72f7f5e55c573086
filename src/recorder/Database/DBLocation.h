#pragma once

// The LOCATIONS table: which PATHS rows are active recording locations.
// Removing a location keeps its PATHS row, so files recorded there keep
// their PATH_KEY.
//
// Threads: recorder service thread only (each call holds the catalogue lock).

#include <string>
#include <utility>
#include <vector>

#include "recorder/Database/CatalogueStore.h"

namespace QVLib {

// A location: PATHS.ID and PATHS.PATH.
using DBLocationEntry = std::pair<int, std::string>;

class DBLocation {
  public:
    // Appends every location in the order SQLite returns them; always 0 (a
    // failure is logged).
    static int listLocations(CatalogueStore& catalogue, std::vector<DBLocationEntry>& out);
    // 0 or the SQLite code (a path id that is already a location fails on
    // its uniqueness constraint).
    static int addLocation(CatalogueStore& catalogue, int pathId);
    static int removeLocation(CatalogueStore& catalogue, int pathId);
    // Schema upgrade step: in the first location whose path contains
    // oldText, replaces its first occurrence with newText. 0 when nothing
    // matches, else the update's SQLite code.
    static int remapLocationPaths(CatalogueStore& catalogue, const std::string& oldText,
                                  const std::string& newText);
};

}  // namespace QVLib

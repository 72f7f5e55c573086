#pragma once

// The PATHS table: a stable number for every folder ever used for
// recordings (FILES.PATH_KEY refers to it), with an optional mapping path.
//
// Threads: recorder service thread only (each call holds the catalogue lock).

#include <string>

#include "recorder/Database/Catalogue.h"

namespace QVLib {

class DBPath {
  public:
    // Inserts the path (and the mapping path when it is not empty). 0 when
    // done, else the SQLite code (a path already present fails on its
    // uniqueness constraint).
    static int insertPath(Catalogue& catalogue, const std::string& path, const std::string& mappingPath);
    // 0 with the path's id (and its mapping path when stored); SQLITE_DONE
    // (101) when the path is unknown, leaving the outputs unchanged; or the
    // preparation code.
    static int findPath(Catalogue& catalogue, const std::string& path, int& outId,
                        std::string& outMappingPath);
    // 0 with the path (and mapping path) of the id, else as findPath.
    static int getPath(Catalogue& catalogue, int id, std::string& outPath, std::string& outMappingPath);
    // The SQLite code of the update.
    static int setMappingPath(Catalogue& catalogue, int id, const std::string& mappingPath);
};

}  // namespace QVLib

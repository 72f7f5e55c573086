#include "recorder/Database/DBLocation.h"

#include <sqlite3.h>

#include "recorder/Database/Database.h"

namespace QVLib {

namespace {

constexpr const char* kListLocations =
    "select paths.id, paths.path from paths, locations where paths.id=locations.path_key;";
constexpr const char* kAddLocation = "INSERT INTO LOCATIONS (PATH_KEY) VALUES(?);";
constexpr const char* kRemoveLocation = "DELETE FROM LOCATIONS WHERE PATH_KEY=?;";
constexpr const char* kUpdatePath = "update PATHS set PATH=? where ID=?;";

}  // namespace

int DBLocation::listLocations(CatalogueStore& catalogue, std::vector<DBLocationEntry>& out) {
    Database db(catalogue, __FILE__, __LINE__);
    Database::Statement st(db, kListLocations);
    if (!st.isValid()) return 0;
    st.forEachRow(
        [&](const Database::Statement& row) { out.emplace_back(row.columnInt(0), row.columnText(1)); });
    return 0;
}

int DBLocation::addLocation(CatalogueStore& catalogue, int pathId) {
    return Database::execWithInt(catalogue, kAddLocation, pathId);
}

int DBLocation::removeLocation(CatalogueStore& catalogue, int pathId) {
    return Database::execWithInt(catalogue, kRemoveLocation, pathId);
}

int DBLocation::remapLocationPaths(CatalogueStore& catalogue, const std::string& oldText,
                                   const std::string& newText) {
    Database db(catalogue, __FILE__, __LINE__);
    std::vector<DBLocationEntry> locations;
    listLocations(catalogue, locations);
    for (const auto& [id, path] : locations) {
        const size_t at = path.find(oldText);
        if (at == std::string::npos) continue;
        std::string remapped = path;
        remapped.replace(at, oldText.size(), newText);
        int rc = SQLITE_OK;
        Database::Statement st(db, kUpdatePath, &rc);
        if (!st.isValid()) return rc;
        Database::Binder bind(st);
        bind.text(remapped).i32(id);
        if (bind.result() != SQLITE_OK) return bind.result();
        // Only the first matching location is changed.
        return st.stepDone(remapped);
    }
    return 0;
}

}  // namespace QVLib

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

int DBLocation::listLocations(std::vector<DBLocationEntry>& out) {
    Database db(__FILE__, __LINE__);
    Database::Statement st(db, kListLocations);
    if (!st.isValid()) return 0;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) out.emplace_back(st.columnInt(0), st.columnText(1));
    if (rc != SQLITE_DONE) st.logFailure("", rc);
    return 0;
}

int DBLocation::addLocation(int pathId) {
    return Database::execWithInt(kAddLocation, pathId);
}

int DBLocation::removeLocation(int pathId) {
    return Database::execWithInt(kRemoveLocation, pathId);
}

int DBLocation::remapLocationPaths(const std::string& oldText, const std::string& newText) {
    Database db(__FILE__, __LINE__);
    std::vector<DBLocationEntry> locations;
    listLocations(locations);
    for (const auto& [id, path] : locations) {
        const size_t at = path.find(oldText);
        if (at == std::string::npos) continue;
        std::string remapped = path;
        remapped.replace(at, oldText.size(), newText);
        int rc = SQLITE_OK;
        Database::Statement st(db, kUpdatePath, &rc);
        if (!st.isValid()) return rc;
        rc = st.bindText(1, remapped);
        if (rc == SQLITE_OK) rc = st.bindInt(2, id);
        if (rc != SQLITE_OK) {
            st.logFailure(remapped, rc);
            return rc;
        }
        rc = st.step();
        if (rc != SQLITE_DONE) {
            st.logFailure(remapped, rc);
            return rc;
        }
        // Only the first matching location is changed.
        return 0;
    }
    return 0;
}

}  // namespace QVLib

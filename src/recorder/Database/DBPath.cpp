#include "recorder/Database/DBPath.h"

#include <sqlite3.h>

#include "recorder/Database/Database.h"

namespace QVLib {

namespace {

constexpr const char* kInsertPath = "INSERT INTO PATHS (PATH) VALUES(?);";
constexpr const char* kInsertPathWithMapping = "INSERT INTO PATHS (PATH, MAPPING_PATH) VALUES(?,?);";
constexpr const char* kFindPath = "SELECT ID, MAPPING_PATH FROM PATHS WHERE PATH=?;";
constexpr const char* kGetPath = "SELECT PATH, MAPPING_PATH FROM PATHS WHERE ID=?;";
constexpr const char* kSetMappingPath = "update PATHS set MAPPING_PATH=? where ID=?;";

// Steps a lookup: 0 on its row; SQLITE_DONE, the callers' "not found", when
// there is none; else the failed step's code, logged.
int rowOrNotFound(Database::Statement& st) {
    const int rc = st.step();
    if (rc == SQLITE_ROW) return 0;
    if (rc != SQLITE_DONE) st.logFailure("", rc);
    return rc;
}

}  // namespace

int DBPath::insertPath(Catalogue& catalogue, const std::string& path, const std::string& mappingPath) {
    Database db(catalogue, __FILE__, __LINE__);
    const bool withMapping = !mappingPath.empty();
    int rc = SQLITE_OK;
    Database::Statement st(db, withMapping ? kInsertPathWithMapping : kInsertPath, &rc);
    if (!st.isValid()) return rc;
    Database::Binder bind(st);
    bind.text(path);
    if (withMapping) bind.text(mappingPath);
    if (bind.result() != SQLITE_OK) return bind.result();
    return st.stepDone(path);
}

int DBPath::findPath(Catalogue& catalogue, const std::string& path, int& outId, std::string& outMappingPath) {
    Database db(catalogue, __FILE__, __LINE__);
    int rc = SQLITE_OK;
    Database::Statement st(db, kFindPath, &rc);
    if (!st.isValid()) return rc;
    Database::Binder bind(st);
    bind.text(path);
    if (bind.result() != SQLITE_OK) return bind.result();
    rc = rowOrNotFound(st);
    if (rc != 0) return rc;
    outId = st.columnInt(0);
    if (!st.columnIsNull(1)) outMappingPath = st.columnText(1);
    return 0;
}

int DBPath::getPath(Catalogue& catalogue, int id, std::string& outPath, std::string& outMappingPath) {
    Database db(catalogue, __FILE__, __LINE__);
    int rc = SQLITE_OK;
    Database::Statement st(db, kGetPath, &rc);
    if (!st.isValid()) return rc;
    Database::Binder bind(st);
    bind.i32(id);
    if (bind.result() != SQLITE_OK) return bind.result();
    rc = rowOrNotFound(st);
    if (rc != 0) return rc;
    outPath = st.columnText(0);
    if (!st.columnIsNull(1)) outMappingPath = st.columnText(1);
    return 0;
}

int DBPath::setMappingPath(Catalogue& catalogue, int id, const std::string& mappingPath) {
    Database db(catalogue, __FILE__, __LINE__);
    int rc = SQLITE_OK;
    Database::Statement st(db, kSetMappingPath, &rc);
    if (!st.isValid()) return rc;
    Database::Binder bind(st);
    bind.text(mappingPath).i32(id);
    if (bind.result() != SQLITE_OK) return bind.result();
    return st.stepDone("");
}

}  // namespace QVLib

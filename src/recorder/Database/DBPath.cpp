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

}  // namespace

int DBPath::insertPath(const std::string& path, const std::string& mappingPath) {
    Database db(__FILE__, __LINE__);
    const bool withMapping = !mappingPath.empty();
    int rc = SQLITE_OK;
    Database::Statement st(db, withMapping ? kInsertPathWithMapping : kInsertPath, &rc);
    if (!st.isValid()) return rc;
    rc = st.bindText(1, path);
    if (rc == SQLITE_OK && withMapping) rc = st.bindText(2, mappingPath);
    if (rc != SQLITE_OK) {
        st.logFailure(path, rc);
        return rc;
    }
    return st.stepDone(path);
}

int DBPath::findPath(const std::string& path, int& outId, std::string& outMappingPath) {
    Database db(__FILE__, __LINE__);
    int rc = SQLITE_OK;
    Database::Statement st(db, kFindPath, &rc);
    if (!st.isValid()) return rc;
    rc = st.bindText(1, path);
    if (rc != SQLITE_OK) {
        st.logFailure(path, rc);
        return rc;
    }
    rc = st.step();
    if (rc != SQLITE_ROW) return rc;
    outId = st.columnInt(0);
    if (!st.columnIsNull(1)) outMappingPath = st.columnText(1);
    return 0;
}

int DBPath::getPath(int id, std::string& outPath, std::string& outMappingPath) {
    Database db(__FILE__, __LINE__);
    int rc = SQLITE_OK;
    Database::Statement st(db, kGetPath, &rc);
    if (!st.isValid()) return rc;
    rc = st.bindInt(1, id);
    if (rc != SQLITE_OK) {
        st.logFailure("", rc);
        return rc;
    }
    rc = st.step();
    if (rc != SQLITE_ROW) return rc;
    outPath = st.columnText(0);
    if (!st.columnIsNull(1)) outMappingPath = st.columnText(1);
    return 0;
}

int DBPath::setMappingPath(int id, const std::string& mappingPath) {
    Database db(__FILE__, __LINE__);
    int rc = SQLITE_OK;
    Database::Statement st(db, kSetMappingPath, &rc);
    if (!st.isValid()) return rc;
    rc = st.bindText(1, mappingPath);
    if (rc == SQLITE_OK) rc = st.bindInt(2, id);
    if (rc != SQLITE_OK) {
        st.logFailure(mappingPath, rc);
        return rc;
    }
    return st.stepDone("");
}

}  // namespace QVLib

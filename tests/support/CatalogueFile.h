// The catalogue file as the next start of the recorder reads it.
#pragma once

#include <sqlite3.h>

#include <filesystem>

namespace QVLib::Testing {

// Rows of the files table in a catalogue file, read through a connection of
// its own (as the next start would read it); -1 when it cannot be read.
inline int fileRowsOnDisk(const std::filesystem::path& db) {
    sqlite3* connection = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(connection, "select count(*) from files", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(connection);
    return rows;
}

}  // namespace QVLib::Testing

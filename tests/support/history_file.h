// What a history file holds, read with SQLite itself rather than the publisher's reader.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace test {

// The rows of `table` committed so far; 0 while the file or the table is missing.
inline int64_t CountRows(const std::string& path, const std::string& table = "raw") {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int64_t count = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &statement,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

}  // namespace test

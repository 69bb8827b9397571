// SQLite helpers shared by the benchmarks that run the same work through libsqlite3: a statement run
// for its effect and a prepared statement, both raising std::runtime_error with SQLite's message.
#pragma once

#include <sqlite3.h>

#include <stdexcept>

namespace bench {

inline void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

inline sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  return stmt;
}

}  // namespace bench

// SQLite helpers shared by the benchmarks that run the same work through libsqlite3: a statement run
// for its effect and a prepared statement, both raising std::runtime_error with SQLite's message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace bench {

inline void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

inline sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  return stmt;
}

// Inserts rows (id, nameOf(id)) for ids 1..rows into table T(ID, NAME) in one transaction.
inline void FillIdNameRows(sqlite3* db, int32_t rows, std::string (*nameOf)(int32_t)) {
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO T VALUES (?, ?)");
  for (int32_t i = 1; i <= rows; ++i) {
    const std::string n = nameOf(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, n.c_str(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
}

}  // namespace bench

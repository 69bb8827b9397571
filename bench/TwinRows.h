// The same integer row written to both sides of a benchmark: appended to an open table component
// (columns "k" and valueField) and inserted by a prepared SQLite statement with two parameters.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "dbengine/components/VDBTable.h"

namespace bench {

inline void AppendTwinRow(vdb::TVDBTable& table, const vdb::String& valueField, sqlite3_stmt* insert, int32_t k,
                          int32_t v) {
  table.Append();
  table.FieldByName(u"k").SetAsInteger(k);
  table.FieldByName(valueField).SetAsInteger(v);
  table.Post();
  sqlite3_bind_int(insert, 1, k);
  sqlite3_bind_int(insert, 2, v);
  sqlite3_step(insert);
  sqlite3_reset(insert);
}

}  // namespace bench

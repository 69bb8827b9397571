// TVDBBaseSequenceManager: the sequences of one table (the sources of its autoinc values), with the
// per-session record of the last value each session drew or reported.
//
// Owned by the table object and run under its locks. Errors are EVDBException with the codes given.
#pragma once

#include <cstdint>
#include <functional>

#include "dbengine/table/definitions/VDBSequenceDef.h"

namespace vdb {

class TVDBDatabaseData;
class TVDBBaseSession;

class TVDBBaseSequenceManager {
 public:
  explicit TVDBBaseSequenceManager(TVDBDatabaseData* databaseData) : FDatabaseData(databaseData) {}
  virtual ~TVDBBaseSequenceManager() = default;
  TVDBBaseSequenceManager(const TVDBBaseSequenceManager&) = delete;
  TVDBBaseSequenceManager& operator=(const TVDBBaseSequenceManager&) = delete;

  // The sequence of that name, or a new one (default settings) with that name and a new object id.
  TVDBSequenceDef* GetOrCreateSequenceDefByName(const String& name);
  // "$S_Autoinc$<table>$<column>" (or "$S_Linked$..." when not autoinc); while the name is taken, the
  // base name followed by a random number below 65535.
  String GenerateSequenceName(bool autoinc, const String& columnName, const String& tableName) const;
  // 30013 "Sequence #%d not found".
  TVDBSequenceDef* GetSequenceDef(int32_t sequenceID) const;
  // The next value of the sequence (its overflow 30009 included); the session records it under the
  // sequence's name. 30010 for an unknown id.
  int64_t GetNextVal(TVDBBaseSession* session, int32_t sequenceID);
  // The same, with the value first passed to check: when check raises, the sequence and the
  // session's last value stay as they were and the error passes on.
  int64_t GetNextVal(TVDBBaseSession* session, int32_t sequenceID, const std::function<void(int64_t)>& check);
  // Reports a value the caller supplied: it moves LastValue when it lies beyond it in the direction of
  // the increment; the session records it. 12296 for an unknown id.
  void GetNextVal(TVDBBaseSession* session, int32_t sequenceID, int64_t value);
  // The value the session recorded: 30011 for an unknown id, 30012 when the session has none.
  int64_t GetLastVal(TVDBBaseSession* session, int32_t sequenceID) const;

  TVDBSequenceDefs& GetSequenceDefs() { return FSequenceDefs; }
  TVDBDatabaseData* GetDatabaseData() const { return FDatabaseData; }

 private:
  TVDBSequenceDef* Find(int32_t sequenceID, int32_t nativeCode) const;

  TVDBSequenceDefs FSequenceDefs;
  TVDBDatabaseData* FDatabaseData;  // not owned
};

// A name not yet taken: base itself, else base followed by a random number below 65535, drawn again
// while taken.
String MakeFreeName(const String& base, const std::function<bool(const String&)>& isTaken);

}  // namespace vdb

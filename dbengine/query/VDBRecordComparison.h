// TVDBRecordComparison: SELECT DISTINCT's memory of the rows written so far (and INTERSECT's and
// EXCEPT's memory of the rows of their searched side, probed by ContainsRecord). For each candidate row
// the operator stores the values of its output columns by position (AddFieldHash), combines their
// hashes into the 32-bit record hash (CalculateRecordHash) and asks whether the row is new
// (AppendRecordHash). The hash only preselects: a row whose hash was seen before is compared value by
// value (exactly: same type and bytes; every NULL equals every NULL) with each earlier row of that
// hash, so two different rows never count as one.
//
// Positions past 255 mix with the selector position mod 256 (MixWordBytes takes a byte).
// Ownership: the object keeps a copy of every distinct row's values. Errors: EVDBException 11661
// (position out of range). One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbengine/core/values/VDBVariant.h"

namespace vdb {

class TVDBRecordComparison {
 public:
  TVDBRecordComparison(int32_t numFields, int32_t approximateRecordCount);

  void AddFieldHash(const TVDBVariant& fieldValue, int32_t fieldNo);
  void CalculateRecordHash();
  // True when the current row (the values given since the last call) was not seen before; it is
  // then remembered.
  bool AppendRecordHash();
  // True when the current row was remembered before; nothing is remembered.
  bool ContainsRecord() const;

  uint32_t GetCurrentHashValue() const { return FCurrentHashValue; }
  // Test hook: replaces the record hash (to force collisions); nullptr restores the real one.
  static uint32_t (*HashOverride)(uint32_t hash);

 private:
  int32_t FNumFields;
  uint32_t FCurrentHashValue = 0;
  std::vector<uint32_t> FFieldHashValues;
  // Each position's value in the current row: a null byte, then for a value that is not NULL a type
  // byte and the value's bytes (all NULLs have one form).
  std::vector<std::string> FFieldBytes;
  // The current row's positions' forms, each framed by its length.
  std::string CurrentRow() const;
  // The number of the remembered row equal to row, -1 when none; last gets the hash chain's end.
  int32_t FindRow(const std::string& row, int32_t& last) const;
  // The distinct rows so far (their positions' forms joined), chained by record hash.
  std::vector<std::string> FRows;
  std::vector<int32_t> FNextRowOfHash;
  std::unordered_map<uint32_t, int32_t> FFirstRowOfHash;
};

}  // namespace vdb

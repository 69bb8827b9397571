// TVDBAOUnion: the set operator (UNION, INTERSECT, EXCEPT, with or without ALL) over the results of
// two child operators. Its columns pair a column of the left child with one of the right child:
// by position (as many pairs as the narrower side has columns), by equal result name
// (CORRESPONDING, names compared without regard to case) or by the names of a CORRESPONDING BY list
// (a name missing on either side is dropped).
//
// Each result column has one type for both sides: the left column's type where the two are of one
// text kind (or of one stored type), else the type the pair is brought to (SMALLINT and INTEGER give
// INTEGER). Every value read through the operator is converted to its column's type, so rows are
// hashed and compared in one form: an INTEGER 1 and a SMALLINT 1 are one value. A pair that cannot
// be kept raises 30044 instead of vanishing: UNION ALL, which compares nothing, keeps any pair of
// one stored type (BLOB, memo and byte columns too) or with a common type; UNION needs a common
// type; INTERSECT and EXCEPT also need a left column of a scalar type.
//
// UNION reads the left child and then the right one; without ALL, the base's DISTINCT keeps each row
// once. INTERSECT and EXCEPT remember the rows of the searched child (EXCEPT: the right one;
// INTERSECT: the child with fewer rows, the right one on a tie) in a hash table and return the rows
// of the other child (the scanned one) that are found there (INTERSECT) or not (EXCEPT). The hash
// only preselects: rows are compared value by value, NULL equal to NULL. With ALL every copy of a
// qualifying scanned row is returned: INTERSECT ALL gives the scanned side's duplicates, EXCEPT ALL
// drops every copy of a left row found on the right.
//
// Ownership: the operator owns its children (TVDBAO); the CORRESPONDING BY list stays the caller's.
// Errors: EVDBException 11985 / 11986 (a child without result columns), 10337 (an empty BY list),
// 10338, 10339 (no pair kept), 30044 (a pair of incompatible types), and the conversion errors of a
// value that does not fit its column's type. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/query/VDBAO.h"

namespace vdb {

class TVDBFields;

enum TVDBUnionType : uint8_t { autUnion, autIntersect, autExcept };

class TVDBAOUnion : public TVDBAO {
 public:
  // Takes both children over (also when it raises). distinct is set for the forms without ALL;
  // fieldList (nullptr when absent) is the CORRESPONDING BY list.
  TVDBAOUnion(TVDBBaseSession* session, TVDBSQLParams* params, TVDBAO* leftChild, TVDBAO* rightChild,
              TVDBUnionType unionType, bool isCorresponding, bool distinct, const TVDBFields* fieldList);

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  // The base's value, converted to the column's type.
  void GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) override;

  TVDBUnionType GetUnionType() const { return FUnionType; }
  // For result column k, the column (link number) of the left and of the right child.
  const std::vector<int32_t>& GetFields1() const { return FFields1; }
  const std::vector<int32_t>& GetFields2() const { return FFields2; }

 private:
  void MatchColumns(bool isCorresponding, const TVDBFields* fieldList);
  void AddPair(int32_t leftFieldNo, int32_t rightFieldNo);
  // Points every column link at child's columns.
  void Show(TVDBAO* child, const std::vector<int32_t>& columns, bool left);
  // Loads the current row of child over its columns, in the columns' types, into FSearchRows.
  void LoadRow(TVDBAO* child, const std::vector<int32_t>& columns);
  bool ScanRowQualifies();
  // Moves the scanned child to its first qualifying row from the current one.
  void Advance();
  TVDBAO* Other(TVDBAO* child) const { return child == LeftAO() ? RightAO() : LeftAO(); }
  const std::vector<int32_t>& ColumnsOf(TVDBAO* child) const { return child == LeftAO() ? FFields1 : FFields2; }

  TVDBUnionType FUnionType;
  std::vector<int32_t> FFields1, FFields2;
  std::vector<TVDBBaseFieldType> FColumnTypes;  // the stored type of each result column
  bool FShowLeft = true;
  TVDBAO* FSearchAO = nullptr;  // INTERSECT and EXCEPT: the child whose rows are remembered
  TVDBAO* FScanAO = nullptr;    // and the child whose rows are returned
  std::unique_ptr<TVDBRecordComparison> FSearchRows;
  int64_t FSearchRowCount = 0;
  TVDBVariant FValue;
};

}  // namespace vdb

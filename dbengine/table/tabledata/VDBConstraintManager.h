// TVDBBaseConstraintManager: the constraint definitions of one table, their links to field and index
// object ids, generated names, the mirror of primary and unique indexes, the foreign-key actions a
// referenced table keeps, and the check of every constraint against a new record.
//
// Owned by the table object and run under its locks. Uniqueness and foreign-key look-ups are the
// table object's (IsUniqueConstraintFailed, IsForeignKeyConstraintFailed). Every violation raises
// EVDBException at once and writes nothing.
#pragma once

#include <cstdint>

#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"

namespace vdb {

class TVDBTableData;
class TVDBCursor;

class TVDBBaseConstraintManager {
 public:
  explicit TVDBBaseConstraintManager(TVDBTableData* tableData) : FTableData(tableData) {}
  virtual ~TVDBBaseConstraintManager() = default;
  TVDBBaseConstraintManager(const TVDBBaseConstraintManager&) = delete;
  TVDBBaseConstraintManager& operator=(const TVDBBaseConstraintManager&) = delete;

  // Loading a non-empty collection clears Empty.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) { FConstraintDefs.SaveToStream(stream); }
  // Stores the object ids of the fields and index the definition names (codes per kind: primary key
  // 30325 / 30331, unique 30326 / 30332, foreign key 11419, NOT NULL and CHECK 30027, other 30037).
  void LinkObjectId(TVDBConstraintDef& def);
  void LinkObjectIds();
  // Names every unnamed definition ("$C_NotNull$<column>", "$C_Check$<column>", "FOREIGN_KEY_..."),
  // with a random suffix while the name is taken; an unnamed primary key or unique constraint raises
  // 30038 "Not implemented yet".
  void FillConstraintAutoNames();
  // Mirrors a primary or unique index as a constraint with a new object id, linked.
  void AddConstraintFromIndex(const TVDBIndexDef& indexDef);
  void DeleteConstraintForIndexID(int32_t indexObjectID);
  // The action a referenced table keeps for a foreign key pointing at it: "<FK>_Action", or a unique
  // name from "<FK>_Action_" while that is taken.
  TVDBConstraintDefForeignKeyAction* AddForeignKeyAction(const TVDBConstraintDefForeignKey& foreignKey,
                                                         const String& referencingTableName,
                                                         int32_t referencingTableObjectID);
  // Raises the first violation of the new record, in collection order.
  void CheckConstraints(TVDBCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                        const uint8_t* oldRecordBuffer, bool toInsert, const TVDBRecordID& currentRecordID,
                        bool skipFKCheck);

  TVDBConstraintDefs& GetConstraintDefs() { return FConstraintDefs; }
  bool GetEmpty() const { return FEmpty; }
  TVDBTableData* GetTableData() const { return FTableData; }

 private:
  TVDBFieldDefs& FieldDefs() const;
  TVDBIndexDefs* IndexDefs() const;
  bool NameTaken(const String& name, const TVDBConstraintDef* except) const;

  TVDBConstraintDefs FConstraintDefs;
  TVDBTableData* FTableData;  // not owned
  bool FEmpty = true;
};

// Compares a CHECK bound with a field's value in a record buffer (the field's memory bytes, never
// read past its memory size): -1, 0 or 1 as bound <, =, > value. Types that do not go together raise
// 30044; a side without data after conversion 30140; the text comparisons 30045 / 30046 for an
// unknown comparison result; an uncomparable type 30047.
int32_t CompareBoundWithField(const TVDBVariant& bound, const TVDBFieldDef& field, const uint8_t* fieldData);

// For a primary (unique) index: appends a primary-key (unique) definition named like the index, with
// the index's name and id and one column per index column; nullptr for a plain index.
TVDBConstraintDef* AddConstraintFromIndexDef(const TVDBIndexDef& indexDef, TVDBConstraintDefs& constraintDefs);

}  // namespace vdb

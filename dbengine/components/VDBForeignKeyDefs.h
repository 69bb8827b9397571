// TVDBForeignKeyDef(s): the foreign keys the dataset components keep for a table, and their
// conversion to and from the table layer's foreign-key constraints.
//
// TVDBForeignKeyDefs owns its definitions; names are looked up without regard to case. Columns hold
// the referencing column names separated by ";" (SplitColumnNames also accepts ","). Errors:
// EVDBException 11396 (no key of that name), 11397 (position outside the list), 11418 (a key
// without columns). One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;

// The same order as the table layer's TVDBConstraintForeignKeyMatchType / ...Action.
enum TVDBForeignKeyMatchType : uint8_t { fkmtDefault, fkmtFull, fkmtPartial };
enum TVDBForeignKeyAction : uint8_t { fkaDefault, fkaCascade, fkaSetNull, fkaSetDefault, fkaNoAction };

class TVDBForeignKeyDef {
 public:
  void Assign(const TVDBForeignKeyDef& source);

  String Name;
  TVDBForeignKeyMatchType MatchType = fkmtDefault;
  TVDBForeignKeyAction DeleteAction = fkaDefault;
  TVDBForeignKeyAction UpdateAction = fkaDefault;
  String ReferencedTableName;
  String Columns;
};

class TVDBForeignKeyDefs {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(FDefsList.size()); }
  // nullptr outside the list.
  TVDBForeignKeyDef* GetDef(int32_t index) const;
  // Replaces (and frees) the definition at index (ERangeError outside the list).
  void SetDef(int32_t index, std::unique_ptr<TVDBForeignKeyDef> value);
  void Clear() { FDefsList.clear(); }
  TVDBForeignKeyDef* AddForeignKeyDef();
  TVDBForeignKeyDef* Add(const String& name, const String& columns, const String& referencedTableName,
                         TVDBForeignKeyMatchType matchType, TVDBForeignKeyAction deleteAction,
                         TVDBForeignKeyAction updateAction);
  int32_t IndexOf(const String& name) const;
  TVDBForeignKeyDef* Find(const String& name) const;
  void DeleteForeignKeyDef(const String& name);
  void Delete(int32_t index);
  void Assign(const TVDBForeignKeyDefs& source);

 private:
  std::vector<std::unique_ptr<TVDBForeignKeyDef>> FDefsList;
};

// Clears list and adds the names of columns ("," and ";" both separate; names are trimmed).
void SplitColumnNames(TVDBWideStringList& list, const String& columns);
// Every key that references oldName (case ignored) references newName instead.
void RenameReferencedTable(const String& oldName, const String& newName, TVDBForeignKeyDefs& fkDefs);
// Fills constraint from the key (object ids -1); 11418 when the key names no column.
void ForeignKeyDefToConstraintDef(const TVDBForeignKeyDef& fkDef, TVDBConstraintDefForeignKey& constraint);
// A new foreign-key constraint per key, in order.
void ForeignKeyDefsToConstraintDefs(const TVDBForeignKeyDefs& fkDefs, TVDBConstraintDefs& constraintDefs);
// A key per foreign-key constraint (columns joined with ";"); fkDefs cleared first when asked.
void ConstraintDefsToForeignKeyDefs(const TVDBConstraintDefs& constraintDefs, TVDBForeignKeyDefs& fkDefs,
                                    bool clearFirst);

}  // namespace vdb

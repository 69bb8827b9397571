// Constraint definitions (NOT NULL, CHECK, UNIQUE, primary key, foreign key and the foreign-key
// action that a referenced table keeps) and the collection of a table's constraints.
//
// In a stream, the collection writes each constraint's type byte before the definition; on reading
// the byte selects the class, and a byte above ctFKAction raises 30316 "Unknown Constraint Type:
// '%d'". Enumeration bytes (actions, match type) and column counts are checked as they are read.
//
// Thread safety and errors as in VDBMetaObjectDef.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"

namespace vdb {

enum TVDBConstraintType : uint8_t { ctPK = 0, ctFK = 1, ctUnique = 2, ctNotNull = 3, ctCheck = 4, ctFKAction = 5 };
enum TVDBConstraintForeignKeyAction : uint8_t {
  cfkaDefault = 0, cfkaCascade = 1, cfkaSetNull = 2, cfkaSetDefault = 3, cfkaNoAction = 4
};
enum TVDBConstraintForeignKeyMatchType : uint8_t { cfkmtDefault = 0, cfkmtFull = 1, cfkmtPartial = 2 };

struct TVDBConstraintColumn {
  String ColumnName;
  int32_t ColumnObjectID = 0;
  bool operator==(const TVDBConstraintColumn&) const = default;
};

class TVDBConstraintDef : public TVDBMetaObjectDef {
 public:
  const char* ClassName() const override { return "TVDBConstraintDef"; }
  // Copies name, object id and type.
  void Assign(const TVDBMetaObjectDef& source) override;
  TVDBConstraintType GetConstraintType() const { return FConstraintType; }

 protected:
  TVDBConstraintDef(TVDBConstraintType type, int32_t objectId) : TVDBMetaObjectDef(objectId), FConstraintType(type) {}
  TVDBConstraintType FConstraintType;
};

class TVDBConstraintDefNotNull : public TVDBConstraintDef {
 public:
  TVDBConstraintDefNotNull() : TVDBConstraintDef(ctNotNull, 0) {}
  const char* ClassName() const override { return "TVDBConstraintDefNotNull"; }
  void Assign(const TVDBMetaObjectDef& source) override;
  // Column object id 10251 / 10242, column name 10256 / 10247.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  void SetNames(const String& columnName) { ColumnName = columnName; }

  String ColumnName;
  int32_t ColumnObjectID = 0;
};

class TVDBConstraintDefCheck : public TVDBConstraintDef {
 public:
  TVDBConstraintDefCheck();
  ~TVDBConstraintDefCheck() override;
  const char* ClassName() const override { return "TVDBConstraintDefCheck"; }
  // Copies column name and id and both bounds (as copies).
  void Assign(const TVDBMetaObjectDef& source) override;
  // Column object id 10232 / 10229, column name 10237 / 10225, then both bounds as variants.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  void SetNames(const String& columnName) { ColumnName = columnName; }
  // The bounds (owned; a null bound is no bound).
  TVDBVariant* GetMinValue() const { return FMinValue.get(); }
  TVDBVariant* GetMaxValue() const { return FMaxValue.get(); }

  String ColumnName;
  int32_t ColumnObjectID = 0;

 private:
  std::unique_ptr<TVDBVariant> FMinValue;
  std::unique_ptr<TVDBVariant> FMaxValue;
};

class TVDBConstraintDefUnique : public TVDBConstraintDef {
 public:
  TVDBConstraintDefUnique() : TVDBConstraintDef(ctUnique, -1) {}
  const char* ClassName() const override { return "TVDBConstraintDefUnique"; }
  // Copies the columns, the index name and the index id.
  void Assign(const TVDBMetaObjectDef& source) override;
  // Index id 30317 / 30318, index name 30396 / 30400, column count 30309 / 30394, then per column its
  // object id 30310 / 30395 and name 30311 / 30397.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  String IndexName;
  int32_t IndexObjectID = 0;
  std::vector<TVDBConstraintColumn> Columns;

 protected:
  explicit TVDBConstraintDefUnique(TVDBConstraintType type) : TVDBConstraintDef(type, -1) {}
};

class TVDBConstraintDefPrimary : public TVDBConstraintDefUnique {
 public:
  TVDBConstraintDefPrimary() : TVDBConstraintDefUnique(ctPK) {}
  const char* ClassName() const override { return "TVDBConstraintDefPrimary"; }
};

class TVDBConstraintDefForeignKeyAction : public TVDBConstraintDef {
 public:
  TVDBConstraintDefForeignKeyAction() : TVDBConstraintDef(ctFKAction, -1) {}
  const char* ClassName() const override { return "TVDBConstraintDefForeignKeyAction"; }
  // Copies the columns, the referenced table and key (names and ids), both actions and the match type.
  void Assign(const TVDBMetaObjectDef& source) override;
  // Referenced table name 11398 / 11408 and id 11400 / 11410, referenced key name 11439 / 11436 and
  // id 11441 / 11438, delete action 11402 / 11412, update action 11403 / 11413, match type
  // 11401 / 11411, column count 11404 / 11414, then per column its id 11405 / 11415 and name
  // 11406 / 11416.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  String ReferencedTableName;
  int32_t ReferencedTableObjectID = 0;
  String ReferencedFKName;
  int32_t ReferencedFKObjectID = 0;
  TVDBConstraintForeignKeyAction DeleteAction = cfkaDefault;
  TVDBConstraintForeignKeyAction UpdateAction = cfkaDefault;
  TVDBConstraintForeignKeyMatchType MatchType = cfkmtDefault;
  std::vector<TVDBConstraintColumn> Columns;

 protected:
  explicit TVDBConstraintDefForeignKeyAction(TVDBConstraintType type) : TVDBConstraintDef(type, -1) {}
};

class TVDBConstraintDefForeignKey : public TVDBConstraintDefForeignKeyAction {
 public:
  TVDBConstraintDefForeignKey() : TVDBConstraintDefForeignKeyAction(ctFK) {}
  const char* ClassName() const override { return "TVDBConstraintDefForeignKey"; }
};

class TVDBConstraintDefs : public TVDBMetaObjectDefs {
 public:
  const char* ClassName() const override { return "TVDBConstraintDefs"; }

  TVDBConstraintDefNotNull* AddNotNull();
  TVDBConstraintDefCheck* AddCheck();
  TVDBConstraintDefPrimary* AddPK();
  TVDBConstraintDefUnique* AddUnique();
  // Also sets ForeignKeysExists.
  TVDBConstraintDefForeignKey* AddFK();
  // Also sets ForeignKeysActionsExists.
  TVDBConstraintDefForeignKeyAction* AddFKAction();
  // Creates and appends a definition of the given kind (30316 for a type above ctFKAction).
  TVDBConstraintDef* AddByType(uint8_t constraintType);

  TVDBConstraintDef* GetDef(int32_t position) const {
    return static_cast<TVDBConstraintDef*>(TVDBMetaObjectDefs::GetDef(position));
  }
  void SetDef(int32_t position, std::unique_ptr<TVDBConstraintDef> def) {
    TVDBMetaObjectDefs::SetDef(position, std::move(def));
  }

  // Clear, both flags reset, then a copy of each source definition made by the add operation of its
  // kind (no duplicate-name test); a kind above ctFKAction raises 30035 "Not implemented yet".
  void Assign(const TVDBMetaObjectDefs& source) override;
  // Frees and removes the definition, then recomputes both flags from those that remain.
  void Delete(int32_t position) override;
  // Removes every foreign-key and foreign-key action definition, in order, and frees them; a copy of
  // each foreign key goes to dest (through AddFK) when dest is given. This collection's flags stay.
  void ExtractForeignKeys(TVDBConstraintDefs* dest);

  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  bool GetForeignKeysExists() const { return FForeignKeysExists; }
  bool GetForeignKeysActionsExists() const { return FForeignKeysActionsExists; }
  bool GetForeignKeysActionsUpdateExists() const;
  bool GetForeignKeysActionsDeleteExists() const;

 private:
  template <typename T>
  T* AddKind();
  void RecalcFlags();
  // Whether some foreign-key action definition has the given action other than cfkaNoAction.
  bool AnyActionOtherThanNoAction(TVDBConstraintForeignKeyAction TVDBConstraintDefForeignKeyAction::*action) const;
  bool FForeignKeysExists = false;
  bool FForeignKeysActionsExists = false;
};

}  // namespace vdb

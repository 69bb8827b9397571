// View definitions (stored SELECT statements of a database) and their collection.
//
// A view keeps the names of the objects it refers to (its children) with the CRC of each upper-cased
// name, in the same order; the CRCs are rebuilt whenever the names are read from a stream. The
// creation date is not stored in streams.
//
// Thread safety and errors as in VDBMetaObjectDef.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "platform/Types.h"

namespace vdb {

class TVDBViewDef : public TVDBMetaObjectDef {
 public:
  TVDBViewDef() : TVDBMetaObjectDef(0) {}
  // Name, SELECT text, comment and check option; the creation date from the clock; the child names
  // (with their CRCs) in order; the column names when given.
  TVDBViewDef(const String& name, const String& selectStatement, const std::vector<String>& childrenNames,
              const std::vector<String>* columnNames, bool withCheckOption, const String& comment);
  const char* ClassName() const override { return "TVDBViewDef"; }

  // Copies name and id and, from a view, the SELECT text, the check option, the child names and
  // CRCs, the column names and the creation date; the comment stays this view's own.
  void Assign(const TVDBMetaObjectDef& source) override;
  // SELECT text 12555 / 12558, comment 12576 / 12559, check option 12556 / 12575 (255 or 0), then
  // the child names and the column names as name arrays (11955, 11956 / 11954).
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // Whether the view refers to the object whose upper-cased name has this CRC.
  bool FindChild(uint32_t crc) const;

  const String& GetSelectStatement() const { return FSelectStatement; }
  void SetSelectStatement(const String& s) { FSelectStatement = s; }
  const String& GetComment() const { return FComment; }
  void SetComment(const String& s) { FComment = s; }
  bool GetWithCheckOption() const { return FWithCheckOption; }
  void SetWithCheckOption(bool b) { FWithCheckOption = b; }
  const TVDBObjectNameArray& GetChildrenNames() const { return FChildrenNames; }
  const TVDBIntegerArray& GetChildrenCRC() const { return FChildrenCRC; }
  const TVDBObjectNameArray& GetColumnNames() const { return FColumnNames; }
  platform::TDateTime GetCreationDate() const { return FCreationDate; }

 private:
  void RebuildChildrenCRC();

  String FSelectStatement;
  String FComment;
  bool FWithCheckOption = false;
  TVDBIntegerArray FChildrenCRC{0, 10, 100};
  TVDBObjectNameArray FChildrenNames;
  TVDBObjectNameArray FColumnNames;
  platform::TDateTime FCreationDate = 0;
};

class TVDBViewDefs : public TVDBMetaObjectDefs {
 public:
  const char* ClassName() const override { return "TVDBViewDefs"; }
  TVDBViewDef* AddCreated() { return static_cast<TVDBViewDef*>(InternalAddCreated()); }
  TVDBViewDef* GetDef(int32_t position) const { return static_cast<TVDBViewDef*>(TVDBMetaObjectDefs::GetDef(position)); }

  // Whether any view refers to the object of that name (by the CRC of the upper-cased name).
  bool FindChildren(const String& name) const;
  // Removes and frees every view that refers to the object of that name; the others keep their order.
  void DeleteChildren(const String& name);

  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

 protected:
  TVDBMetaObjectDef* InternalAddCreated() override;
};

}  // namespace vdb

// TVDBTableData: the object that all cursors open on one table of one database share.
//
// This declares only what the database object works with: the table's name with its name CRC, its
// comment, creation date and state stamp, and its removal from the database object's table list
// when it is destroyed. The database object owns its table objects; a table object does not own the
// database object.
#pragma once

#include <cstdint>

#include "dbengine/core/VDBRecords.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;
using platform::TDateTime;

class TVDBDatabaseData;

class TVDBTableData {
 public:
  explicit TVDBTableData(TVDBDatabaseData* databaseData);
  // Leaves the database object's table list: directly when the database object asked for it
  // (SetDoNotLockDatabaseData), else through its locked RemoveTableData.
  virtual ~TVDBTableData();
  TVDBTableData(const TVDBTableData&) = delete;
  TVDBTableData& operator=(const TVDBTableData&) = delete;

  TVDBDatabaseData* GetDatabaseData() const { return FDatabaseData; }
  const String& GetTableName() const { return FTableName; }
  // Sets the name and the CRC of its upper-cased form.
  void SetTableName(const String& name);
  uint32_t GetTableNameCRC() const { return FTableNameCRC; }
  const String& GetComment() const { return FComment; }
  void SetComment(const String& value) { FComment = value; }
  TDateTime GetCreationDate() const { return FCreationDate; }
  void SetCreationDate(TDateTime value) { FCreationDate = value; }
  const TVDBTableState& GetTableState() const { return FTableState; }
  void SetTableState(const TVDBTableState& value) { FTableState = value; }
  bool GetDoNotLockDatabaseData() const { return FDoNotLockDatabaseData; }
  void SetDoNotLockDatabaseData(bool value) { FDoNotLockDatabaseData = value; }

 protected:
  bool FDoNotLockDatabaseData = false;
  TVDBDatabaseData* FDatabaseData;  // not owned
  String FTableName;
  String FComment;
  TDateTime FCreationDate = 0;
  uint32_t FTableNameCRC = 0;
  TVDBTableState FTableState;
};

}  // namespace vdb

// TVDBRecordBitmap: the records a filtered, ranged or DISTINCT cursor shows, as an array of record ids
// in visiting order; while active, the table object navigates through it.
//
// A bitmap belongs to one cursor and takes no lock. Errors are EVDBException with the codes given.
#pragma once

#include <cstdint>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBRecords.h"

namespace vdb {

class TVDBTableData;

class TVDBRecordBitmap {
 public:
  // 10425 "Nil pointer occured" for a nil table. Takes the table's memory and temporary flags.
  explicit TVDBRecordBitmap(TVDBTableData* tableData);
  TVDBRecordBitmap(const TVDBRecordBitmap&) = delete;
  TVDBRecordBitmap& operator=(const TVDBRecordBitmap&) = delete;

  bool GetActive() const { return FActive; }
  // Clears Distinct; switching off also empties the array and marks it sorted.
  void SetActive(bool value);
  bool GetIndexed() const { return FIndexed; }
  void SetIndexed(bool value) { FIndexed = value; }
  bool GetDistinct() const { return FDistinct; }
  void SetDistinct(bool value) { FDistinct = value; }

  int64_t GetRecordCount() const { return FVisibleRecords.ItemCount; }
  // The 1-based position of the id, or -1.
  int64_t GetRecNoByRecordID(const TVDBRecordID& recordID) const;
  // 11326 "Invalid item number - ItemNo = %d, ItemCount = %d" outside 1 .. count.
  TVDBRecordID GetRecordIDByRecNo(int64_t recNo) const;
  // In DISTINCT mode shows the record and answers true.
  bool IsRecordVisible(const TVDBRecordID& recordID);
  // Appends; while sorted, the current maximum again raises 11328 and a smaller id clears Sorted.
  void ShowRecord(const TVDBRecordID& recordID);
  // At the end (last), at the start (first) or after priorRecordID (11332 when that is not shown).
  void InsertVisibleRecord(const TVDBRecordID& recordID, const TVDBRecordID& priorRecordID, bool first, bool last);
  // 11327 when the id is not shown.
  void HideRecord(const TVDBRecordID& recordID);
  void ClearVisibleRecords();
  // Moves through the shown ids as the navigation request asks.
  void GetRecord(TVDBNavigationInfo& navigationInfo) const;
  // Sizes the array's growth from the table's record count.
  void PrepareBitmapForActivation();

  TVDBRecordIDArray& GetVisibleRecords() { return FVisibleRecords; }
  TVDBTableData* GetTableData() const { return FTableData; }

 private:
  TVDBRecordIDArray FVisibleRecords{0, 100, 10};
  TVDBTableData* FTableData;  // not owned
  bool FActive = false;
  bool FIndexed = false;
  bool FDistinct = false;
};

}  // namespace vdb

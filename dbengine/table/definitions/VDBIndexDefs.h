// Index definitions: the columns of an index, one index's definition and the collection of a
// table's indexes, with the look-ups by name, by column list and for the primary index.
//
// Column and definition names compare without regard to case through their name CRCs; FindIndex
// compares upper-cased names. Temporary index definitions exist only for the running process: the
// collection never writes them, and a definition read from a stream is not temporary.
//
// Thread safety and errors as in VDBMetaObjectDef.h; a column position outside the array raises
// platform::ERangeError.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/table/definitions/VDBMetaObjectDef.h"

namespace vdb {

enum TVDBIndexType : uint8_t { itBTree = 0, itAnotherOne = 1 };

class TVDBIndexColumn {
 public:
  const String& GetFieldName() const { return FFieldName; }
  // Stores the name and its CRC.
  void SetFieldName(const String& name);
  uint32_t GetNameCRC() const { return FNameCRC; }
  bool GetDescending() const { return FDescending; }
  void SetDescending(bool b) { FDescending = b; }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool b) { FCaseInsensitive = b; }
  void Assign(const TVDBIndexColumn& source);
  // Field name 10358 / 10354, Descending 10360 / 10356, CaseInsensitive 10361 / 10357.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

 private:
  String FFieldName;
  uint32_t FNameCRC = 0;
  bool FDescending = false;
  bool FCaseInsensitive = false;
};

class TVDBIndexDef : public TVDBMetaObjectDef {
 public:
  TVDBIndexDef() : TVDBMetaObjectDef(0) {}
  const char* ClassName() const override { return "TVDBIndexDef"; }

  // Copies name, id, type, Unique, Primary, RootPageNo, Temporary and the columns.
  void Assign(const TVDBMetaObjectDef& source) override;
  // Type 10349 (itBTree or itAnotherOne), Unique 10350, Primary 10351, column count 10352 (checked
  // against the bytes left), RootPageNo 10353, then the columns.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // Builds the columns from three parallel lists: "DESC" (exactly) gives a descending column,
  // "NO_CASE" (exactly) a case-insensitive one. Counts that differ raise 10278 (directions) or 10279
  // (case words) with the index unchanged.
  void AssignByNames(const std::vector<String>& fieldNames, const std::vector<String>& directions,
                     const std::vector<String>& caseSensitivities);
  // Position of the first column whose name CRC equals that of the upper-cased name, or -1.
  int32_t FindField(const String& fieldName) const;

  int32_t GetColumnCount() const { return static_cast<int32_t>(FIndexColumns.size()); }
  // Appends empty columns or frees the columns beyond the new count; the others keep their values.
  void SetIndexColumnCount(int32_t count);
  TVDBIndexColumn* GetIndexColumn(int32_t position) const;

  TVDBIndexType GetIndexType() const { return FIndexType; }
  void SetIndexType(TVDBIndexType t) { FIndexType = t; }
  bool GetUnique() const { return FUnique; }
  void SetUnique(bool b) { FUnique = b; }
  bool GetPrimary() const { return FPrimary; }
  void SetPrimary(bool b) { FPrimary = b; }
  int32_t GetRootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t n) { FRootPageNo = n; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool b) { FTemporary = b; }

 private:
  TVDBIndexType FIndexType = itBTree;
  std::vector<std::unique_ptr<TVDBIndexColumn>> FIndexColumns;
  bool FUnique = false;
  bool FPrimary = false;
  int32_t FRootPageNo = -1;
  bool FTemporary = false;
};

class TVDBIndexDefs : public TVDBMetaObjectDefs {
 public:
  const char* ClassName() const override { return "TVDBIndexDefs"; }
  TVDBIndexDef* AddCreated() { return static_cast<TVDBIndexDef*>(InternalAddCreated()); }
  virtual TVDBIndexDef* GetIndexDef(int32_t position) const {
    return static_cast<TVDBIndexDef*>(GetDef(position));
  }
  virtual void SetIndexDef(int32_t position, std::unique_ptr<TVDBIndexDef> def) { SetDef(position, std::move(def)); }
  TVDBIndexDef* GetIndexDefByName(const String& name) const { return static_cast<TVDBIndexDef*>(GetDefByName(name)); }
  // The first primary index, or nil.
  TVDBIndexDef* FindPrimaryIndex() const;
  // Object id of the first index whose leading columns match the lists, or -1. A missing list raises
  // 10389 / 10390 / 10391, counts that differ 10276 (directions) / 10277 (case words). "ASC" / "DESC"
  // and "CASE" / "NO_CASE" restrict a column; any other word accepts both.
  int32_t FindIndex(const std::vector<String>* fieldNames, const std::vector<String>* directions,
                    const std::vector<String>* caseSensitivities) const;
  bool IsIndexExists(const std::vector<String>* fieldNames, const std::vector<String>* directions,
                     const std::vector<String>* caseSensitivities) const {
    return FindIndex(fieldNames, directions, caseSensitivities) != -1;
  }

  void LoadFromStream(TStream& stream) override;
  // The count of the definitions that are not temporary (10343), then those definitions.
  void SaveToStream(TStream& stream) override;

 protected:
  TVDBMetaObjectDef* InternalAddCreated() override;
};

}  // namespace vdb

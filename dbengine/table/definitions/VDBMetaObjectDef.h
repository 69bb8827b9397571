// The base of every metadata definition (fields, indexes, constraints, sequences, views) and the base
// collection that owns them, with the stream helpers that every definition's stream form uses.
//
// A definition has a name, the CRC-32 of its upper-cased name (HashNameWide) and an object id. A
// collection keeps its definitions in the order they were added and owns them; look-ups by name
// compare name CRCs only (two names with one CRC are one name) and answer the first match in list
// order. Streams are little-endian and packed, and carry no length or version of a definition: a
// reader reads exactly the fields in order.
//
// Every value read from a stream is checked before use: counts and lengths against the bytes left,
// enumeration bytes against their range, sizes against 32 bits. A bad or short stream raises
// EVDBException with the native code of the field being read and the stream-read text; the object
// being read is left partly filled and the caller discards it.
//
// Thread safety: none; definitions and collections belong to one thread at a time (their owners lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBStreams.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;

// Message ids of the texts raised by the table layer's definitions.
constexpr int32_t kMsgTblStreamRead = 64154;
constexpr int32_t kMsgTblStreamWrite = 64155;
constexpr int32_t kMsgTblUnknownConstraintType = 63858;
constexpr int32_t kMsgTblNotOverrided = 63860;
constexpr int32_t kMsgTblUnknownDataType = 63928;
constexpr int32_t kMsgTblNotImplemented = 63937;
constexpr int32_t kMsgTblUnsupportedDataType = 63946;
constexpr int32_t kMsgTblSequenceOverflow = 63947;
constexpr int32_t kMsgTblNilPointer = 64160;
constexpr int32_t kMsgTblListsLength = 64187;
constexpr int32_t kMsgTblInvalidFieldNo = 64188;
constexpr int32_t kMsgTblDuplicateFieldName = 64195;

// How stored flags are written: the byte the field holds for true. Readers take any non-zero byte
// as true.
//   ByteBool fields (255): field AutoincCycled, index Unique and Primary, index column Descending and
//                          CaseInsensitive, and the view's WithCheckOption.
//   Boolean fields (1):    the sequence's Cycled.
constexpr uint8_t kByteBoolTrue = 0xFF;
constexpr uint8_t kBooleanTrue = 0x01;

// ---- Stream helpers (fixed little-endian fields with the caller's native code) -----------------

void WriteU8(TStream& stream, uint8_t value, int32_t nativeError);
void WriteI32(TStream& stream, int32_t value, int32_t nativeError);
void WriteU32(TStream& stream, uint32_t value, int32_t nativeError);
void WriteI64(TStream& stream, int64_t value, int32_t nativeError);
// One byte: trueByte for true, 0 for false.
void WriteFlag(TStream& stream, bool value, uint8_t trueByte, int32_t nativeError);
uint8_t ReadU8(TStream& stream, int32_t nativeError);
int32_t ReadI32(TStream& stream, int32_t nativeError);
uint32_t ReadU32(TStream& stream, int32_t nativeError);
int64_t ReadI64(TStream& stream, int32_t nativeError);
bool ReadFlag(TStream& stream, int32_t nativeError);
// A byte that must not exceed maxValue (an enumeration); a larger one raises nativeError.
uint8_t ReadEnumByte(TStream& stream, uint8_t maxValue, int32_t nativeError);
// Raises nativeError with the stream-read text, reporting what could not be read at the position.
[[noreturn]] void RaiseStreamRead(TStream& stream, int64_t wanted, int32_t nativeError);
// Checks a count read from the stream: not negative, and count items of at least minItemBytes each
// must fit in the bytes left; otherwise raises nativeError.
void CheckStreamCount(TStream& stream, int64_t count, int32_t minItemBytes, int32_t nativeError);

// ---- Definitions -------------------------------------------------------------------------------

class TVDBMetaObjectDef {
 public:
  virtual ~TVDBMetaObjectDef() = default;
  TVDBMetaObjectDef(const TVDBMetaObjectDef&) = delete;
  TVDBMetaObjectDef& operator=(const TVDBMetaObjectDef&) = delete;

  // Copies name (with its CRC) and object id; descendants add their own fields.
  virtual void Assign(const TVDBMetaObjectDef& source);
  // Name (10166) and object id (10169); descendants read their fields after these.
  virtual void LoadFromStream(TStream& stream);
  // Name (10164) and object id (10168).
  virtual void SaveToStream(TStream& stream);
  virtual const char* ClassName() const { return "TVDBMetaObjectDef"; }

  const String& GetName() const { return FName; }
  // Stores the name and its CRC in one step.
  void SetName(const String& name);
  int32_t GetObjectID() const { return FObjectID; }
  void SetObjectID(int32_t id) { FObjectID = id; }
  uint32_t GetNameCRC() const { return FNameCRC; }

 protected:
  explicit TVDBMetaObjectDef(int32_t objectId) : FObjectID(objectId) {}

  String FName;
  int32_t FObjectID;
  uint32_t FNameCRC = 0;
};

// The base collection: owns its definitions, in the order they were added or inserted.
class TVDBMetaObjectDefs {
 public:
  TVDBMetaObjectDefs() = default;
  virtual ~TVDBMetaObjectDefs();
  TVDBMetaObjectDefs(const TVDBMetaObjectDefs&) = delete;
  TVDBMetaObjectDefs& operator=(const TVDBMetaObjectDefs&) = delete;

  virtual int32_t GetCount() const { return FDefsList.Count(); }
  // Clears the collection, reads the count (10159) and keeps it in LoadedItemCount; descendants read
  // that many definitions. A count larger than the stream can hold raises 10159.
  virtual void LoadFromStream(TStream& stream);
  // Writes the count (10158); descendants write their definitions after it.
  virtual void SaveToStream(TStream& stream);
  // Clear, then a copy of every source definition in order (through InternalAddCreated); a name
  // already present raises 10424 "Duplicate field name %s", keeping what was copied before.
  virtual void Assign(const TVDBMetaObjectDefs& source);
  // Add, Insert and SetDef take ownership; none checks names. Positions outside the list raise
  // the list's errors (11610 / 11611 / 11612).
  virtual void Add(std::unique_ptr<TVDBMetaObjectDef> def);
  virtual void Delete(int32_t position);
  virtual void Insert(int32_t position, std::unique_ptr<TVDBMetaObjectDef> def);
  virtual void Move(int32_t curPosition, int32_t newPosition);
  virtual void Clear();
  virtual const char* ClassName() const { return "TVDBMetaObjectDefs"; }

  TVDBMetaObjectDef* GetDef(int32_t position) const;
  // Frees the definition at position and puts def in its place.
  void SetDef(int32_t position, std::unique_ptr<TVDBMetaObjectDef> def);

  int32_t GetDefNumberByName(const String& name) const;
  int32_t GetDefNumberByCRC(uint32_t crc) const;
  TVDBMetaObjectDef* GetDefByName(const String& name) const;
  int32_t GetDefNumberByObjectId(int32_t id) const;
  TVDBMetaObjectDef* GetDefByObjectId(int32_t id) const;
  int32_t GetLoadedItemCount() const { return FLoadedItemCount; }

 protected:
  // Creates a definition of the collection's kind, appends it and returns it. The base raises 30339.
  virtual TVDBMetaObjectDef* InternalAddCreated();
  // Appends and returns the definition (the collection owns it).
  TVDBMetaObjectDef* AddOwned(std::unique_ptr<TVDBMetaObjectDef> def);
  // After the base LoadFromStream: reads LoadedItemCount definitions, each made by create and then
  // read from the stream.
  void LoadItems(TStream& stream, const std::function<TVDBMetaObjectDef*()>& create);
  // Writes every definition in order (the count is written by SaveToStream).
  void SaveItems(TStream& stream) const;

  TVDBSortedStringPtrArray FDefsList;
  int32_t FLoadedItemCount = 0;
};

}  // namespace vdb

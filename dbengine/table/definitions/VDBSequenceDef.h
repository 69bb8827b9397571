// Sequence definitions (the source of autoinc values) and their collection.
//
// GetNextVal steps LastValue by Increment. Past MaxValue (a positive step) a cycled sequence wraps
// to MinValue; below MinValue (a negative step) it wraps to MaxValue. A sequence that does not cycle
// raises 30009 "Sequence '%s' overflow" and keeps the value beyond its bound, so every further call
// fails the same way. A step of 0 hands out the same value again. A step that leaves the signed
// 64-bit range raises platform::EIntOverflow with LastValue unchanged.
//
// The collection's own stream form is only its count; a table writes its sequences as one section
// of its own (a count, then the definitions).
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBTypes.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"

namespace vdb {

class TVDBSequenceDef : public TVDBMetaObjectDef {
 public:
  TVDBSequenceDef() : TVDBMetaObjectDef(-1) {}
  const char* ClassName() const override { return "TVDBSequenceDef"; }
  // Copies name, id, type, the four 64-bit values and Cycled.
  void Assign(const TVDBMetaObjectDef& source) override;
  // Type 10212 / 10206, MinValue 10213 / 10207, MaxValue 10214 / 10208, LastValue 10215 / 10209,
  // Increment 10216 / 10210, Cycled 10217 / 10211 (written as 1 or 0).
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  virtual int64_t GetNextVal();

  TVDBBaseFieldType DataType = bftUnsignedInt32;
  int64_t MinValue = 0;
  int64_t MaxValue = 4294967295LL;
  int64_t LastValue = 0;
  int64_t Increment = 1;
  bool Cycled = true;
};

class TVDBSequenceDefs : public TVDBMetaObjectDefs {
 public:
  const char* ClassName() const override { return "TVDBSequenceDefs"; }
  TVDBSequenceDef* AddCreated() { return static_cast<TVDBSequenceDef*>(InternalAddCreated()); }
  TVDBSequenceDef* GetDef(int32_t position) const {
    return static_cast<TVDBSequenceDef*>(TVDBMetaObjectDefs::GetDef(position));
  }
  void SetDef(int32_t position, std::unique_ptr<TVDBSequenceDef> def) {
    TVDBMetaObjectDefs::SetDef(position, std::move(def));
  }
  TVDBSequenceDef* GetSequenceDefByName(const String& name) const {
    return static_cast<TVDBSequenceDef*>(GetDefByName(name));
  }

 protected:
  TVDBMetaObjectDef* InternalAddCreated() override;
};

}  // namespace vdb

// Metadata definition streams read from a memory stream, then used and written again. Byte 0 picks
// the collection (mod 6); the rest is its stream:
//   0 fields at engine version 6.0, 1 fields at 2.0, 2 indexes, 3 constraints, 4 views,
//   5 sequence definitions one after another.
// What loaded must write, read back and write again to the same bytes; the layout, the record-buffer
// routines and the look-ups must work on whatever loaded.
#include <cstring>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/table/definitions/VDBBase.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

// The bytes are copied out because the stream and its buffer end with this call. Nothing here runs
// under Guard, so an error while saving is not accepted as a rejected input.
std::vector<uint8_t> Saved(auto& object) {
  TVDBMemoryStream s;
  object.SaveToStream(s);
  const auto* p = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// Writes what loaded, reads it into a fresh object and requires the same bytes from it.
template <typename T>
void RoundTrip(T& loaded, double version = 0) {
  // This first save is the reference, not the fuzz input: input that loads but is written back in
  // another form still passes.
  const std::vector<uint8_t> first = Saved(loaded);
  T again;
  // Only a type that has SetEngineVersion gets the version, and it must have it before loading, as
  // in Fields; for the other types the argument goes unused.
  if constexpr (requires { again.SetEngineVersion(version); }) again.SetEngineVersion(version);
  auto in = vdbfuzz::StreamOf(first.data(), first.size());
  // Loading is unguarded on purpose of the check: what the engine itself wrote has to load, and to
  // its last byte.
  again.LoadFromStream(*in);
  Require(in->GetPosition() == in->GetSize());
  Require(Saved(again) == first);
}

void Fields(const uint8_t* data, size_t size, double version) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBFieldDefs defs;
  defs.SetEngineVersion(version);
  if (!Guard([&] { defs.LoadFromStream(*in); })) return;
  RoundTrip(defs, version);
  if (!Guard([&] { defs.RecalcFieldOffsets(); })) return;
  int32_t bufferSize = 0;
  // The size comes from loaded definitions, so it is capped at 1,048,576 bytes before anything is
  // allocated.
  if (!Guard([&] { bufferSize = defs.GetMemoryRecordBufferSize(); }) || bufferSize == 0 || bufferSize > (1 << 20)) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize), 0);
  // Each bit of the null bitmap at the buffer's start is set before the defaults go in. The loop
  // then expects a value in exactly those fields whose default is not null.
  std::memset(buffer.data(), 0xFF, static_cast<size_t>(GetNullBitmapSize(defs.GetCount())));
  defs.ApplyDefaultValuesToRecordBuffer(buffer.data());
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TVDBFieldDef* f = defs.GetDef(i);
    // Checked before the field is read or written: a field at offset 10 with 4 bytes needs a
    // buffer of at least 14.
    Require(f->GetMemoryOffset() + f->GetMemoryDataSize() <= bufferSize);
    // The extra byte gives a field of size 0 a real address to pass.
    std::vector<uint8_t> value(static_cast<size_t>(f->GetMemoryDataSize()) + 1, 0);
    const bool hasValue = GetFieldDataFromRecordBuffer(i, defs, value.data(), buffer.data());
    Require(hasValue == !f->GetDefaultValue()->IsNull());
    SetFieldDataToRecordBuffer(i, defs, value.data(), buffer.data());
    (void)defs.GetFieldDefByName(f->GetName());
  }
}

void Indexes(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBIndexDefs defs;
  if (!Guard([&] { defs.LoadFromStream(*in); })) return;
  RoundTrip(defs);
  (void)defs.FindPrimaryIndex();
  for (int32_t i = 0; i < defs.GetCount() && i < 8; ++i) {
    const TVDBIndexDef* d = defs.GetIndexDef(i);
    // Three parallel lists: one position in each describes the same column.
    std::vector<String> names, directions, cases;
    for (int32_t c = 0; c < d->GetColumnCount() && c < 8; ++c) {
      names.push_back(d->GetIndexColumn(c)->GetFieldName());
      directions.push_back(d->GetIndexColumn(c)->GetDescending() ? u"DESC" : u"ASC");
      cases.push_back(d->GetIndexColumn(c)->GetCaseInsensitive() ? u"NO_CASE" : u"CASE");
      // A column name may repeat: for A, B, A the answer 0 is accepted at c = 2.
      Require(d->FindField(names.back()) <= c);
    }
    Require(defs.FindIndex(&names, &directions, &cases) != -1 || defs.GetDefNumberByObjectId(-1) >= 0);
  }
}

void Constraints(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBConstraintDefs defs;
  if (!Guard([&] { defs.LoadFromStream(*in); })) return;
  RoundTrip(defs);
  // The extraction below changes the list it runs on, so it works on a copy, which must first save
  // to the same bytes as the original.
  TVDBConstraintDefs copy, keys;
  copy.Assign(defs);
  Require(Saved(copy) == Saved(defs));
  (void)copy.GetForeignKeysActionsDeleteExists();
  (void)copy.GetForeignKeysActionsUpdateExists();
  copy.ExtractForeignKeys(&keys);
  Require(!keys.GetForeignKeysActionsExists());
  // Extraction has to take the foreign keys out of the source, not just copy them to keys.
  for (int32_t i = 0; i < copy.GetCount(); ++i)
    Require(copy.GetDef(i)->GetConstraintType() != ctFK && copy.GetDef(i)->GetConstraintType() != ctFKAction);
}

void Views(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBViewDefs defs;
  if (!Guard([&] { defs.LoadFromStream(*in); })) return;
  RoundTrip(defs);
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TVDBViewDef* v = defs.GetDef(i);
    Require(v->GetChildrenCRC().ItemCount == v->GetChildrenNames().GetCount());
    if (v->GetChildrenNames().GetCount() > 0) Require(defs.FindChildren(v->GetChildrenNames().GetString(0)));
  }
  // This runs after the loop because it alters the lists checked there. The name is held as a
  // separate string, so it outlives the entry being deleted, and afterwards no view may still list
  // it.
  if (defs.GetCount() > 0 && defs.GetDef(0)->GetChildrenNames().GetCount() > 0) {
    const String child = defs.GetDef(0)->GetChildrenNames().GetString(0);
    defs.DeleteChildren(child);
    Require(!defs.FindChildren(child));
  }
}

void Sequences(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  // At most 64 definitions are read; a failed load ends the run, since the next definition's start
  // is then unknown.
  for (int n = 0; n < 64 && in->GetPosition() < in->GetSize(); ++n) {
    TVDBSequenceDef s;
    if (!Guard([&] { s.LoadFromStream(*in); })) return;
    RoundTrip(s);
    // Values are drawn only after the round trip, and an error raised by GetNextVal is tolerated.
    for (int k = 0; k < 3; ++k) Guard([&] { (void)s.GetNextVal(); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vdbfuzz::EnsureEngine();
  // A byte 0 of 13 gives 1, so fields at 2.0. A one-byte input still runs its reader, on an empty
  // stream.
  switch (data[0] % 6) {
    case 0: Fields(data + 1, size - 1, 6.0); break;
    case 1: Fields(data + 1, size - 1, 2.0); break;
    case 2: Indexes(data + 1, size - 1); break;
    case 3: Constraints(data + 1, size - 1); break;
    case 4: Views(data + 1, size - 1); break;
    default: Sequences(data + 1, size - 1); break;
  }
  return 0;
}

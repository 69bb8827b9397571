// Engine values and SQL parameter lists read from their stream forms, then compared, cast to text,
// converted and hashed. Byte 0 holds flags: bit 0 picks parameters (else two values), bits 1..3 the
// comparison switches, bits 3..7 the type a copy of the first value is cast to.
#include "VdbFuzzCommon.h"
#include "dbengine/core/values/VDBVariant.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

void Use(const TVDBVariant& v, uint8_t flags) {
  (void)v.GetBinaryHash();
  (void)v.StrLen();
  Guard([&] { (void)v.GetAsString(); });
  Guard([&] { (void)v.GetAsWideString(); });
  Guard([&] { (void)v.GetAsInt64(); });
  Guard([&] { (void)v.GetAsDouble(); });
  Guard([&] { (void)v.GetAsVariant(); });
  TVDBVariant copy;
  copy.Assign(&v, true);
  Require(copy.GetIsNull() == v.GetIsNull() && copy.GetDataType() == v.GetDataType());
  const auto to = static_cast<TVDBBaseFieldType>((flags >> 3) % (bftBFile + 1));
  if (Guard([&] { copy.Cast(to); })) Require(copy.GetDataType() == to);
  Guard([&] { copy.Cast(bftWideVarchar); });
  Guard([&] { copy.Cast(bftVarchar); });
  // The stream form reads back as the same value.
  TVDBMemoryStream s;
  const_cast<TVDBVariant&>(v).SaveToStream(s);
  s.SetPosition(0);
  TVDBVariant again;
  again.LoadFromStream(s);
  Require(again.GetDataType() == v.GetDataType() && again.GetIsNull() == v.GetIsNull());
  Require(again.GetBinaryHash() == v.GetBinaryHash());
}

void Values(TVDBMemoryStream& in, uint8_t flags) {
  TVDBVariant a, b;
  if (!Guard([&] { a.LoadFromStream(in); })) return;
  const bool second = Guard([&] { b.LoadFromStream(in); });
  Use(a, flags);
  if (!second) return;
  Use(b, flags);
  const bool tfn = flags & 2, ci = flags & 4, partial = flags & 8;
  Guard([&] { (void)a.Compare(b, tfn, ci, partial); });
  Guard([&] { (void)b.Compare(a, tfn, ci, partial); });
  Guard([&] { (void)a.Compare(a, tfn, ci, partial); });
  TVDBVariant sum;
  sum.Assign(&a, true);
  Guard([&] { sum.Add(b); });
  Guard([&] { (void)sum.GetAsWideString(); });
}

void Params(TVDBMemoryStream& in) {
  TVDBSQLParams params;
  if (!Guard([&] { params.LoadFromStream(in); })) return;
  (void)params.GetHashValue();
  for (int32_t i = 0; i < params.GetCount(); ++i) {
    TVDBSQLParam* p = params[i];
    Require(params.GetParamByName(p->GetName()) != nullptr);
    Guard([&] { (void)p->GetAsWideString(); });
  }
  Guard([&] { (void)params.GetAsVariant(); });
  TVDBMemoryStream out;
  params.SaveToStream(out);
  out.SetPosition(0);
  TVDBSQLParams again;
  again.LoadFromStream(out);
  Require(again.GetCount() == params.GetCount() && again.GetHashValue() == params.GetHashValue());
  TVDBSQLParams copy;
  copy.Assign(&params);
  Require(copy.GetCount() == params.GetCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto in = vdbfuzz::StreamOf(data + 1, size - 1);
  if (data[0] & 1) Params(*in);
  else Values(*in, data[0]);
  return 0;
}

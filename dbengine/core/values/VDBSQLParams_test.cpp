/*
 * Checks the parameter list through its public calls: lookup by name, the exact stream bytes, the
 * hash, copying and the exchange with TOleVariant. Saved and Load turn a list into a byte vector
 * and back, so that tests can compare or damage the stream form directly. Failures are checked by
 * native error code, which shows the step that raised. Each test builds its own lists and shares
 * no state with the others.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/values/VDBVariant.h"

namespace vdb {
namespace {

std::vector<uint8_t> Saved(const TVDBSQLParams& p) {
  TVDBMemoryStream s;
  p.SaveToStream(s);
  const auto* b = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  return std::vector<uint8_t>(b, b + s.GetSize());
}

void Load(TVDBSQLParams& p, const std::vector<uint8_t>& bytes) {
  TVDBMemoryStream s;
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position after the last byte, and loading has to start at the first.
  s.SetPosition(0);
  p.LoadFromStream(s);
}

TEST(VDBSQLParamsTest, LookUpByNameIgnoresCase) {
  TVDBSQLParams list;
  TVDBSQLParam* first = list.AddCreated();
  first->SetName(u"Id");
  TVDBSQLParam* second = list.AddCreated();
  second->SetName(u"ID");
  EXPECT_EQ(first->GetNameCRC(), HashNameWide(u"ID", true));
  EXPECT_EQ(list.GetParamByName(u"id"), first);
  EXPECT_EQ(list.GetParamIndexByName(u"iD"), 0);
  EXPECT_EQ(list.GetParamIndexByName(u"missing"), -1);
  EXPECT_EQ(list.GetParamByName(u"missing"), nullptr);
  EXPECT_EQ(list.FindByNameCRC(HashNameWide(u"id", true)), 0);
  EXPECT_TRUE(list[1]->IsNull());
  EXPECT_EQ(list[1]->GetDataType(), bftUnknown);
  EXPECT_EQ(NativeErrorOf([&] { list.GetValue(2); }), 11611);
  EXPECT_EQ(NativeErrorOf([&] { list.SetValue(-1, nullptr); }), 11611);
  // The pointer in second dangles once the replacement is stored, so the test goes on with
  // list[1].
  auto* replacement = new TVDBSQLParam();
  list.SetValue(1, replacement);  // frees the one it replaces
  EXPECT_EQ(list[1], replacement);
}

TEST(VDBSQLParamsTest, StreamFormAndHash) {
  TVDBSQLParams empty;
  EXPECT_EQ(Saved(empty), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(empty.GetHashValue(), 0xF37ADE3Bu);
  TVDBSQLParams back;
  // A parameter is added first, so that the zero count read next is seen to empty the list.
  back.AddCreated();
  Load(back, {0, 0, 0, 0});
  EXPECT_EQ(back.GetCount(), 0);

  TVDBSQLParams list;
  TVDBSQLParam* p = list.AddCreated();
  p->SetName(u"P1");
  p->SetAsInteger(7);
  // Count 1, name length 4 in bytes, then P1 in UTF-16. The first 7 is the type byte and the 0
  // after it the null flag; size 4 and the value 7 follow.
  const std::vector<uint8_t> expected = {1, 0, 0, 0, 4, 0, 0, 0, 'P', 0, '1', 0, 7, 0, 4, 0, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(Saved(list), expected);
  Load(back, expected);
  ASSERT_EQ(back.GetCount(), 1);
  EXPECT_EQ(back[0]->GetName(), u"P1");
  EXPECT_EQ(back[0]->GetNameCRC(), HashNameWide(u"P1", true));
  EXPECT_EQ(back[0]->GetAsInteger(), 7);
  EXPECT_EQ(back.GetHashValue(), list.GetHashValue());
  EXPECT_EQ(list.GetHashValue(), MixWordBytes(0xF37ADE3Bu, p->GetBinaryHash(), 0));

  // Names do not enter the hash; values and their order do.
  TVDBSQLParams other;
  other.AddCreated()->SetAsInteger(7);
  EXPECT_EQ(other.GetHashValue(), list.GetHashValue());
  other.AddCreated()->SetAsInteger(8);
  TVDBSQLParams swapped;
  swapped.AddCreated()->SetAsInteger(8);
  swapped.AddCreated()->SetAsInteger(7);
  EXPECT_NE(other.GetHashValue(), swapped.GetHashValue());
}

TEST(VDBSQLParamsTest, MalformedStreamsRaise) {
  // Each case passes the checks before its own. The bad value type has six bytes after its count
  // of 1, just enough for the count check, and fails at type 99. In the last case the size bytes
  // 0, 0, 0, 1 make 16777216 with one byte left.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"no count", {1, 0}, 11188},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, 11188},
      {"count beyond the stream", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0xFF}, 11188},
      {"name longer than the stream", {1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'P', 0}, 11191},
      {"bad value type", {1, 0, 0, 0, 0, 0, 0, 0, 99, 0xFF}, 10183},
      {"value size beyond the stream", {1, 0, 0, 0, 0, 0, 0, 0, bftVarchar, 0, 0, 0, 0, 1, 'a'}, 10185},
  };
  for (const auto& c : cases) {
    TVDBSQLParams list;
    EXPECT_EQ(NativeErrorOf([&] { Load(list, c.bytes); }), c.code) << c.what;
  }
}

TEST(VDBSQLParamsTest, AssignCopiesNamesAndValues) {
  TVDBSQLParams src;
  TVDBSQLParam* a = src.AddCreated();
  a->SetName(u"A");
  a->SetAsString("text");
  TVDBSQLParams copy;
  // This extra parameter has to be gone after Assign, which the count of 1 shows.
  copy.AddCreated();
  copy.Assign(&src);
  ASSERT_EQ(copy.GetCount(), 1);
  EXPECT_EQ(copy[0]->GetName(), u"A");
  // Assign copied the buffers, so a change to the copy must not reach the source.
  copy[0]->SetAsString("changed");
  EXPECT_EQ(a->GetAsString(), "text");
  EXPECT_EQ(NativeErrorOf([&] { copy.Assign(nullptr); }), 12092);

  TVDBSQLParam named;
  named.SetName(u"N");
  named.Assign(a, true, false);
  EXPECT_EQ(named.GetName(), u"N");
  named.Assign(a, true, true);
  EXPECT_EQ(named.GetName(), u"A");
}

TEST(VDBSQLParamsTest, VariantExchange) {
  TVDBSQLParams list;
  EXPECT_TRUE(list.GetAsVariant().IsNull());
  list.SetAsVariant(TOleVariant::VariantArray(
      {TOleVariant::FromInteger(1), TOleVariant::FromOleStr(u"two"), TOleVariant::FromDouble(3.5)}, 1));
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list[0]->GetAsInteger(), 1);
  EXPECT_EQ(list[1]->GetAsWideString(), u"two");
  EXPECT_EQ(list[2]->GetAsDouble(), 3.5);
  const TOleVariant back = list.GetAsVariant();
  ASSERT_TRUE(back.IsVariantArray());
  // The array went in with low bound 1 and comes back with 0: the list does not keep the bound.
  EXPECT_EQ(back.LowBound(), 0);
  EXPECT_EQ(back.HighBound(), 2);
  EXPECT_EQ(back.Items()[1], TOleVariant::FromOleStr(u"two"));

  list.SetAsVariant(TOleVariant::FromInteger(9));  // a single value goes to the first parameter
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list[0]->GetAsInteger(), 9);
  list.SetAsVariant(TOleVariant::Null());
  EXPECT_EQ(list.GetCount(), 0);
  list.SetAsVariant(TOleVariant::FromInteger(4));
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetAsVariant(), TOleVariant::FromInteger(4));
  // A default-constructed variant is not the Null one. It does not empty the list but reaches the
  // first parameter's setter, which has no case for it and raises.
  EXPECT_EQ(NativeErrorOf([&] { list.SetAsVariant(TOleVariant()); }), 30113);
}

}  // namespace
}  // namespace vdb

/*
 * Tests index definitions at three levels: one definition's columns and copying, the collection's
 * look-ups, and the stored bytes. AddIndex fills a collection by word lists, and the fixture uses
 * it to build three indexes whose ids 1 to 3 tell the look-up tests which one was found. The
 * stream tests save, compare bytes and load into a second collection.
 */
#include <gtest/gtest.h>

#include "dbengine/core/VDBConst.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "platform/Exceptions.h"

namespace vdb {
namespace {

using Words = std::vector<String>;

// Returns the new definition, still owned by defs, so that a test can set further flags such as
// Primary or Temporary on it.
TVDBIndexDef* AddIndex(TVDBIndexDefs& defs, const char16_t* name, int32_t id, const Words& fields,
                       const Words& directions, const Words& cases) {
  TVDBIndexDef* d = defs.AddCreated();
  d->SetName(name);
  d->SetObjectID(id);
  d->AssignByNames(fields, directions, cases);
  return d;
}

TEST(IndexDefTest, AssignByNamesComparesTheWordsExactly) {
  TVDBIndexDef d;
  // Only the first column has the exact words. Lower case, the opposite word and an empty word
  // must all leave the flags false.
  d.AssignByNames({u"A", u"B", u"C", u"D"}, {u"DESC", u"desc", u"ASC", u""}, {u"NO_CASE", u"no_case", u"CASE", u""});
  ASSERT_EQ(d.GetColumnCount(), 4);
  EXPECT_TRUE(d.GetIndexColumn(0)->GetDescending());
  EXPECT_TRUE(d.GetIndexColumn(0)->GetCaseInsensitive());
  for (int i = 1; i < 4; ++i) {
    EXPECT_FALSE(d.GetIndexColumn(i)->GetDescending()) << i;
    EXPECT_FALSE(d.GetIndexColumn(i)->GetCaseInsensitive()) << i;
  }
  EXPECT_EQ(d.FindField(u"c"), 2);
  EXPECT_EQ(d.FindField(u"E"), -1);
  // One name against no directions raises 10278; the next call has matching directions but two
  // case words, so it gets past that check and raises 10279.
  EXPECT_EQ(NativeErrorOf([&] { d.AssignByNames({u"X"}, {}, {u""}); }), 10278);
  EXPECT_EQ(NativeErrorOf([&] { d.AssignByNames({u"X"}, {u""}, {u"", u""}); }), 10279);
  EXPECT_EQ(d.GetColumnCount(), 4);  // left unchanged
}

TEST(IndexDefTest, ColumnCountKeepsTheColumnsItKeeps) {
  TVDBIndexDef d;
  d.AssignByNames({u"A", u"B", u"C"}, {u"DESC", u"", u""}, {u"", u"", u""});
  d.SetIndexColumnCount(1);
  ASSERT_EQ(d.GetColumnCount(), 1);
  EXPECT_EQ(d.GetIndexColumn(0)->GetFieldName(), u"A");
  EXPECT_TRUE(d.GetIndexColumn(0)->GetDescending());
  // Growing again must give a blank second column, not bring back the B that was dropped.
  d.SetIndexColumnCount(2);
  EXPECT_TRUE(d.GetIndexColumn(1)->GetFieldName().empty());
  EXPECT_THROW(d.GetIndexColumn(2), platform::ERangeError);
  EXPECT_THROW(d.GetIndexColumn(-1), platform::ERangeError);
}

TEST(IndexDefTest, AssignCopiesEverything) {
  TVDBIndexDef a;
  a.SetName(u"IX");
  a.SetObjectID(5);
  a.SetUnique(true);
  a.SetPrimary(true);
  a.SetRootPageNo(17);
  a.SetTemporary(true);
  a.SetIndexType(itAnotherOne);
  a.AssignByNames({u"A", u"B"}, {u"DESC", u""}, {u"", u"NO_CASE"});
  TVDBIndexDef b;
  // The target starts with one column more than the source, so Assign has to shrink it as well as
  // overwrite.
  b.AssignByNames({u"X", u"Y", u"Z"}, {u"", u"", u""}, {u"", u"", u""});
  b.Assign(a);
  EXPECT_EQ(SavedBytes(b), SavedBytes(a));
  // Temporary and the name CRC are not part of the stored bytes, so the byte comparison above
  // cannot cover them.
  EXPECT_TRUE(b.GetTemporary());
  EXPECT_EQ(b.GetIndexColumn(1)->GetNameCRC(), a.GetIndexColumn(1)->GetNameCRC());
  EXPECT_TRUE(b.GetIndexColumn(1)->GetCaseInsensitive());
}

class FindIndexFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empty words make both columns ascending and case-sensitive, which is why "DESC" or "NO_CASE"
    // rules this index out in the cases below.
    AddIndex(defs, u"AB", 1, {u"A", u"B"}, {u"", u""}, {u"", u""});
    AddIndex(defs, u"ADesc", 2, {u"A"}, {u"DESC"}, {u"NO_CASE"});
    AddIndex(defs, u"Primary", 3, {u"C"}, {u""}, {u""})->SetPrimary(true);
  }
  int32_t Find(const Words& f, const Words& d, const Words& c) { return defs.FindIndex(&f, &d, &c); }
  TVDBIndexDefs defs;
};

TEST_F(FindIndexFixture, LeadingColumnsMatchWithoutRegardToCase) {
  struct Case {
    Words Fields, Directions, Cases;
    int32_t Expected;
  };
  // Ids 1 and 2 both lead with A, so the words decide between them: "DESC" leaves only 2, "ASC" or
  // "CASE" only 1, and empty words take 1 because it was added first.
  const Case cases[] = {
      {{u"A"}, {u""}, {u""}, 1},                             // a prefix of (A, B); first in order
      {{u"a", u"b"}, {u"", u""}, {u"", u""}, 1},
      {{u"B"}, {u""}, {u""}, -1},
      {{u"A", u"B", u"C"}, {u"", u"", u""}, {u"", u"", u""}, -1},
      {{u"A"}, {u"DESC"}, {u""}, 2},                          // only the descending index
      {{u"A"}, {u"ASC"}, {u""}, 1},
      {{u"A"}, {u"asc"}, {u"NO_CASE"}, 2},                    // unknown direction accepts both
      {{u"A"}, {u""}, {u"CASE"}, 1},
      {{u"A", u"B"}, {u"DESC", u""}, {u"", u""}, -1},
      {{u"c"}, {u""}, {u""}, 3},
      {{}, {}, {}, 1},                                        // no names: the first index
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.Fields, c.Directions, c.Cases), c.Expected) << c.Fields.size() << " " << c.Expected;
  }
  // B is only the second column of index 1, and no index leads with it, so the look-up for b must
  // fail.
  const Words a{u"A"}, b{u"b"}, any{u""};
  EXPECT_TRUE(defs.IsIndexExists(&a, &any, &any));
  EXPECT_FALSE(defs.IsIndexExists(&b, &any, &any));
  EXPECT_EQ(defs.FindPrimaryIndex()->GetName(), u"Primary");
  EXPECT_EQ(defs.GetIndexDefByName(u"adesc")->GetObjectID(), 2);
}

TEST_F(FindIndexFixture, MissingListsAndCountsThatDiffer) {
  const Words one{u"A"}, two{u"A", u"B"};
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndex(nullptr, &one, &one); }), 10389);
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndex(&one, nullptr, &one); }), 10390);
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndex(&one, &one, nullptr); }), 10391);
  // The direction count is checked before the case words; the next call shortens only the case
  // words to reach 10277.
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndex(&two, &one, &two); }), 10276);
  EXPECT_EQ(NativeErrorOf([&] { defs.FindIndex(&two, &two, &one); }), 10277);
  TVDBIndexDefs empty;
  EXPECT_EQ(empty.FindPrimaryIndex(), nullptr);
}

TEST(IndexStreamTest, TemporaryDefinitionsAreNeverWritten) {
  TVDBIndexDefs defs;
  AddIndex(defs, u"Stored1", 1, {u"A"}, {u""}, {u""});
  AddIndex(defs, u"Temp", 2, {u"B"}, {u""}, {u""})->SetTemporary(true);
  TVDBIndexDef* second = AddIndex(defs, u"Stored2", 3, {u"B", u"C"}, {u"DESC", u""}, {u"", u"NO_CASE"});
  second->SetUnique(true);
  const Bytes b = SavedBytes(defs);
  // The leading count is a little-endian 32-bit value, 2 rather than 3, because the temporary
  // definition is left out.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{2, 0, 0, 0}));
  TVDBIndexDefs back;
  ASSERT_EQ(LoadBytes(back, b), 0);
  ASSERT_EQ(back.GetCount(), 2);
  // Stored2 was at position 2 when saved and moves up to 1, as the temporary definition before it
  // was not written.
  EXPECT_EQ(back.GetIndexDef(1)->GetName(), u"Stored2");
  EXPECT_FALSE(back.GetIndexDef(1)->GetTemporary());
  EXPECT_TRUE(back.GetIndexDef(1)->GetUnique());
  EXPECT_EQ(back.GetIndexDef(1)->GetIndexColumn(1)->GetNameCRC(), HashNameWide(u"c", true));
  EXPECT_TRUE(back.GetIndexDef(1)->GetIndexColumn(1)->GetCaseInsensitive());
  // The default of -1 has to survive the trip as a signed value.
  EXPECT_EQ(back.GetIndexDef(0)->GetRootPageNo(), -1);
  // The stored flags are the ByteBool's 255.
  TVDBIndexDef one;
  one.SetPrimary(true);
  one.AssignByNames({u""}, {u"DESC"}, {u""});
  // In order: name length 0, object id 0, type, Unique 0, Primary 255, column count 1, RootPageNo
  // -1 as four 0xFF bytes; then the column with name length 0, Descending 255 and CaseInsensitive
  // 0. That is 19 bytes for the definition and 6 for its column.
  EXPECT_EQ(SavedBytes(one), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, itBTree, 0, 0xFF, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0, 0, 0, 0, 0xFF, 0}));
}

}  // namespace
}  // namespace vdb

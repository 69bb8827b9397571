/*
 * Tests the rules that metadata definitions and their collections keep: name CRCs, starting object
 * ids, look-ups, list editing, copying and the stored form of name arrays. The base definition has
 * a protected constructor, so the tests go through concrete kinds. DefsFixture fills a new field
 * collection before each of its tests, which then change it freely. Failures are compared by
 * native error code or by the full message text.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "dbengine/core/VDBConst.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Id and id give one CRC because the hash runs over the upper-cased name ID; an empty name hashes
// no bytes and gives 0.
TEST(MetaObjectDefTest, NameCRCIsTheEngineHashOfTheUpperCasedName) {
  TVDBFieldDef def;
  def.SetName(u"Id");
  EXPECT_EQ(def.GetNameCRC(), 0x72099DB6u);
  def.SetName(u"");
  EXPECT_EQ(def.GetNameCRC(), 0u);
  // Loading a name sets its CRC in the same step.
  TVDBSequenceDef seq;
  seq.SetName(u"id");
  TVDBSequenceDef back;
  ASSERT_EQ(LoadBytes(back, SavedBytes(seq)), 0);
  EXPECT_EQ(back.GetNameCRC(), 0x72099DB6u);
}

// The starting id depends on the kind: -1 for sequences, fields and key constraints, 0 for the
// others here, so no single value marks a new definition.
TEST(MetaObjectDefTest, NewDefinitionsHaveTheirKindsObjectId) {
  EXPECT_EQ(TVDBSequenceDef().GetObjectID(), -1);
  EXPECT_EQ(TVDBFieldDef().GetObjectID(), -1);
  EXPECT_EQ(TVDBConstraintDefUnique().GetObjectID(), -1);
  EXPECT_EQ(TVDBConstraintDefPrimary().GetObjectID(), -1);
  EXPECT_EQ(TVDBConstraintDefForeignKey().GetObjectID(), -1);
  EXPECT_EQ(TVDBConstraintDefForeignKeyAction().GetObjectID(), -1);
  EXPECT_EQ(TVDBConstraintDefNotNull().GetObjectID(), 0);
  EXPECT_EQ(TVDBConstraintDefCheck().GetObjectID(), 0);
  EXPECT_EQ(TVDBIndexDef().GetObjectID(), 0);
  EXPECT_EQ(TVDBViewDef().GetObjectID(), 0);
  EXPECT_TRUE(TVDBViewDef().GetName().empty());
}

class DefsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char16_t* n : {u"Name", u"Other", u"Third"}) {
      TVDBFieldDef* f = defs.AddCreated();
      f->SetName(n);
      // The count already includes the field just added, so the ids are 10, 20 and 30 at positions
      // 0, 1 and 2.
      f->SetObjectID(static_cast<int32_t>(defs.GetCount()) * 10);
    }
  }
  std::vector<String> Names() const {
    std::vector<String> out;
    for (int32_t i = 0; i < defs.GetCount(); ++i) out.push_back(defs.GetDef(i)->GetName());
    return out;
  }
  TVDBFieldDefs defs;
};

TEST_F(DefsFixture, LookUpsIgnoreCaseAndAnswerTheFirstMatchInListOrder) {
  for (const char16_t* n : {u"Name", u"NAME", u"name"}) {
    EXPECT_EQ(defs.GetDefNumberByName(n), 0) << platform::Utf16ToUtf8(n);
    EXPECT_EQ(defs.GetFieldDefByName(n), defs.GetDef(0));
  }
  EXPECT_EQ(defs.GetDefNumberByName(u"missing"), -1);
  EXPECT_EQ(defs.GetDefByName(u"missing"), nullptr);
  EXPECT_EQ(defs.GetDefNumberByCRC(HashNameWide(u"THIRD", true)), 2);
  // A second definition of one name is never the answer; nor is a later one of an equal id.
  defs.AddCreated()->SetName(u"NAME");
  // Other at position 1 already has id 20, so the look-up must stop there and not answer position
  // 3.
  defs.GetDef(3)->SetObjectID(20);
  EXPECT_EQ(defs.GetDefNumberByName(u"name"), 0);
  EXPECT_EQ(defs.GetDefNumberByObjectId(20), 1);
  EXPECT_EQ(defs.GetDefByObjectId(30), defs.GetDef(2));
  EXPECT_EQ(defs.GetDefNumberByObjectId(99), -1);
  EXPECT_EQ(defs.GetDefByObjectId(99), nullptr);
}

TEST_F(DefsFixture, ListOperationsKeepOrderAndOwnership) {
  auto extra = std::make_unique<TVDBFieldDef>();
  extra->SetName(u"Inserted");
  defs.Insert(1, std::move(extra));
  EXPECT_EQ(Names(), (std::vector<String>{u"Name", u"Inserted", u"Other", u"Third"}));
  // The new position counts in the list after the item is taken out: of four items, 3 is the last
  // place.
  defs.Move(0, 3);
  EXPECT_EQ(Names(), (std::vector<String>{u"Inserted", u"Other", u"Third", u"Name"}));
  defs.Delete(1);
  EXPECT_EQ(Names(), (std::vector<String>{u"Inserted", u"Third", u"Name"}));
  auto replacement = std::make_unique<TVDBFieldDef>();
  replacement->SetName(u"Replaced");
  defs.SetDef(0, std::move(replacement));
  EXPECT_EQ(Names(), (std::vector<String>{u"Replaced", u"Third", u"Name"}));
  EXPECT_EQ(NativeErrorOf([&] { defs.Delete(3); }), 11611);
  EXPECT_EQ(NativeErrorOf([&] { defs.Insert(4, std::make_unique<TVDBFieldDef>()); }), 11610);
  defs.Clear();
  EXPECT_EQ(defs.GetCount(), 0);
}

TEST_F(DefsFixture, AssignCopiesInOrderAndRefusesADuplicateName) {
  TVDBFieldDefs copy;
  copy.Assign(defs);
  EXPECT_EQ(copy.GetCount(), 3);
  EXPECT_EQ(copy.GetDef(2)->GetName(), u"Third");
  EXPECT_EQ(copy.GetDef(2)->GetObjectID(), 30);
  // Different pointers show that the copy owns its own objects; shared ones would be freed by both
  // collections.
  EXPECT_NE(copy.GetDef(2), defs.GetDef(2));

  // OTHER and Other have one CRC, so this fourth definition is refused after Name, Other and Third
  // were copied.
  defs.AddCreated()->SetName(u"OTHER");
  TVDBFieldDefs target;
  EXPECT_EQ(ErrorTextOf([&] { target.Assign(defs); }), "Duplicate field name OTHER - Native error: 10424");
  EXPECT_EQ(target.GetCount(), 3);  // the definitions before the duplicate stay
}

TEST_F(DefsFixture, TheBaseCollectionCannotCreateDefinitions) {
  TVDBMetaObjectDefs base;
  EXPECT_EQ(ErrorTextOf([&] { base.Assign(defs); }),
            "The method 'InternalAddCreated' not overrided in class 'TVDBMetaObjectDefs' - Native error: 30339");
  // Its stream form is the count alone.
  EXPECT_EQ(SavedBytes(base), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(LoadBytes(base, {3, 0, 0, 0}, false), 10159);  // three definitions cannot fit in no bytes
  EXPECT_EQ(LoadBytes(base, {0, 0, 0}), 10159);
}

TEST(NameArrayFormTest, EmptyAndOneNameSizes) {
  TVDBViewDef view;
  Bytes empty = SavedBytes(view);
  // name, id, SELECT text, comment, check option, then two empty name arrays of 8 bytes each
  ASSERT_EQ(empty.size(), 4u + 4 + 4 + 4 + 1 + 8 + 8);
  // An empty array is a size of 8, which counts its own four bytes and the four of the count, then
  // a count of 0.
  EXPECT_EQ(Bytes(empty.end() - 16, empty.end()), (Bytes{8, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}));
  TVDBViewDef one(u"", u"", {u"ID"}, nullptr, false, u"");
  Bytes withId = SavedBytes(one);
  ASSERT_EQ(withId.size(), empty.size() + 8);
  // One name adds its four-byte length and two UTF-16 units: 8 + 4 + 4 = 16. The slice leaves out
  // the last 8 bytes, the second array, which is still empty.
  EXPECT_EQ(Bytes(withId.end() - 24, withId.end() - 8),
            (Bytes{16, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 'I', 0, 'D', 0}));
}

TEST(NameCRCPeerTest, PythonZlibGivesTheSameCRCs) {
  TestFolder folder;
  std::string lines;
  // The names mix case, digits, signs and non-ASCII letters, where upper-casing and encoding could
  // differ between the two sides.
  for (const char16_t* n : {u"ID", u"Name", u"tblSetting", u"SettingName", u"ab$c_1", u"\u00e9t\u00e9", u"\u0434\u0430"}) {
    TVDBIndexColumn c;
    c.SetFieldName(n);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", c.GetNameCRC());
    lines += std::string(hex) + " " + platform::Utf16ToUtf8(n) + "\n";
  }
  WriteWholeFile(folder.Path("crcs.txt"), lines);
  EXPECT_EQ(RunStreamScript("crc " + folder.Path("crcs.txt")), 0) << lines;
}

}  // namespace
}  // namespace vdb

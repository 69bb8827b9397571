/*
 * Builds constraint collections in memory, saves them to bytes, and compares the bytes, names and
 * flags after loading, copying, deleting and extracting. The first two tests pin the stream layout
 * with hand-written bytes, so a change of format shows up even when saving and loading still agree
 * with each other. The fixture tests share one collection with six definitions in a fixed order
 * and address them by position. Loading is judged by the returned error code, where 0 means
 * success.
 */
#include <gtest/gtest.h>

#include "dbengine/core/VDBConst.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "platform/Text.h"

namespace vdb {
namespace {

TEST(ConstraintStreamTest, OneNotNullConstraintIsTheseBytes) {
  TVDBConstraintDefs defs;
  TVDBConstraintDefNotNull* nn = defs.AddNotNull();
  nn->SetName(u"C");
  nn->SetObjectID(7);
  nn->SetNames(u"ID");
  nn->ColumnObjectID = 3;
  // Integers are little-endian and text is UTF-16 with its length in bytes first: count 1, type
  // byte 3, name length 2 and "C", object id 7, column id 3, then length 4 and "ID". That makes
  // 4+1+4+2+4+4+4+4 = 27.
  const Bytes expected = {0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x00, 0x43, 0x00, 0x07, 0x00, 0x00,
                          0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x49, 0x00, 0x44, 0x00};
  ASSERT_EQ(expected.size(), 27u);
  EXPECT_EQ(SavedBytes(defs), expected);
  TVDBConstraintDefs back;
  ASSERT_EQ(LoadBytes(back, expected), 0);
  ASSERT_EQ(back.GetCount(), 1);
  ASSERT_EQ(back.GetDef(0)->GetConstraintType(), ctNotNull);
  const auto* read = static_cast<TVDBConstraintDefNotNull*>(back.GetDef(0));
  EXPECT_EQ(read->GetName(), u"C");
  EXPECT_EQ(read->GetObjectID(), 7);
  EXPECT_EQ(read->ColumnObjectID, 3);
  EXPECT_EQ(read->ColumnName, u"ID");
}

TEST(ConstraintStreamTest, UnknownTypeByteNamesTheValue) {
  // The same start as the valid stream above, but with type 6 at index 4. The bytes end after the
  // object id, and the type error is still the one reported.
  Bytes b = {0x01, 0x00, 0x00, 0x00, 0x06, 0x02, 0x00, 0x00, 0x00, 0x43, 0x00, 0x07, 0x00, 0x00, 0x00};
  TVDBConstraintDefs defs;
  TVDBMemoryStream s;
  FillStream(s, b);
  EXPECT_EQ(ErrorTextOf([&] { defs.LoadFromStream(s); }), "Unknown Constraint Type: '6' - Native error: 30316");
  for (uint8_t t : {uint8_t(7), uint8_t(255)}) {
    b[4] = t;
    EXPECT_EQ(LoadBytes(defs, b, false), 30316) << int(t);
  }
}

// Holds one definition of each kind, at positions 0 NN, 1 CK, 2 PK, 3 FK, 4 UQ and 5 FKA. Tests
// use these numbers in Delete and GetDef, so a new definition belongs at the end.
class ConstraintsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    defs.AddNotNull()->SetName(u"NN");
    TVDBConstraintDefCheck* check = defs.AddCheck();
    check->SetName(u"CK");
    check->GetMinValue()->SetAsInteger(1);
    defs.AddPK()->SetName(u"PK");
    TVDBConstraintDefForeignKey* fk = defs.AddFK();
    fk->SetName(u"FK");
    fk->Columns.push_back({u"Owner", 4});
    TVDBConstraintDefUnique* uq = defs.AddUnique();
    uq->SetName(u"UQ");
    uq->Columns.push_back({u"Code", 2});
    action = defs.AddFKAction();
    action->SetName(u"FKA");
    action->DeleteAction = cfkaNoAction;
    action->UpdateAction = cfkaNoAction;
  }
  std::vector<String> Names(const TVDBConstraintDefs& d) const {
    std::vector<String> out;
    for (int32_t i = 0; i < d.GetCount(); ++i) out.push_back(d.GetDef(i)->GetName());
    return out;
  }
  TVDBConstraintDefs defs;
  TVDBConstraintDefForeignKeyAction* action = nullptr;
};

TEST_F(ConstraintsFixture, FlagsFollowAddAndDelete) {
  EXPECT_TRUE(defs.GetForeignKeysExists());
  EXPECT_TRUE(defs.GetForeignKeysActionsExists());
  // both actions "no action": neither derived flag
  EXPECT_FALSE(defs.GetForeignKeysActionsUpdateExists());
  EXPECT_FALSE(defs.GetForeignKeysActionsDeleteExists());
  // Written straight to the stored definition: the derived flags follow without any call to
  // refresh them.
  action->DeleteAction = cfkaCascade;
  EXPECT_TRUE(defs.GetForeignKeysActionsDeleteExists());
  EXPECT_FALSE(defs.GetForeignKeysActionsUpdateExists());
  // cfkaDefault counts as an action here too, unlike cfkaNoAction.
  action->UpdateAction = cfkaDefault;
  EXPECT_TRUE(defs.GetForeignKeysActionsUpdateExists());
  defs.Delete(3);  // the only foreign key
  EXPECT_FALSE(defs.GetForeignKeysExists());
  EXPECT_TRUE(defs.GetForeignKeysActionsExists());
}

TEST_F(ConstraintsFixture, ExtractForeignKeysMovesCopiesAndLeavesTheFlags) {
  TVDBConstraintDefs dest;
  defs.ExtractForeignKeys(&dest);
  EXPECT_EQ(Names(defs), (std::vector<String>{u"NN", u"CK", u"PK", u"UQ"}));
  // The flag stays true although no foreign key is left, whereas Delete clears it. After an
  // extraction it does not prove that a key exists.
  EXPECT_TRUE(defs.GetForeignKeysExists());
  EXPECT_TRUE(defs.GetForeignKeysActionsExists());
  ASSERT_EQ(Names(dest), (std::vector<String>{u"FK"}));
  EXPECT_TRUE(dest.GetForeignKeysExists());
  EXPECT_FALSE(dest.GetForeignKeysActionsExists());
  EXPECT_EQ(static_cast<TVDBConstraintDefForeignKey*>(dest.GetDef(0))->Columns,
            (std::vector<TVDBConstraintColumn>{{u"Owner", 4}}));
  TVDBConstraintDefs again;
  again.Assign(dest);
  // With no destination the extracted keys are dropped, so the one key copied from dest leaves the
  // collection empty.
  again.ExtractForeignKeys(nullptr);
  EXPECT_EQ(again.GetCount(), 0);
}

TEST_F(ConstraintsFixture, AssignMakesEachKindAndCopiesItsFields) {
  TVDBConstraintDefs copy;
  // An entry that must disappear: Assign replaces the content and does not append to it.
  copy.AddUnique()->SetName(u"old");
  copy.Assign(defs);
  ASSERT_EQ(Names(copy), Names(defs));
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    EXPECT_EQ(copy.GetDef(i)->GetConstraintType(), defs.GetDef(i)->GetConstraintType()) << i;
    EXPECT_EQ(std::string(copy.GetDef(i)->ClassName()), defs.GetDef(i)->ClassName()) << i;
  }
  EXPECT_TRUE(copy.GetForeignKeysExists());
  // Equal bytes also cover the stored fields that are not compared one by one.
  EXPECT_EQ(SavedBytes(copy), SavedBytes(defs));
  const auto* check = static_cast<TVDBConstraintDefCheck*>(copy.GetDef(1));
  EXPECT_EQ(check->GetMinValue()->GetAsInteger(), 1);
  // Different data pointers show that the copy owns its value, so changing one check leaves the
  // other alone.
  EXPECT_NE(check->GetMinValue()->GetPData(), static_cast<TVDBConstraintDefCheck*>(defs.GetDef(1))->GetMinValue()->GetPData());
  EXPECT_TRUE(check->GetMaxValue()->IsNull());
}

TEST_F(ConstraintsFixture, EveryKindReadsBackEqual) {
  const Bytes b = SavedBytes(defs);
  TVDBConstraintDefs back;
  ASSERT_EQ(LoadBytes(back, b), 0);
  EXPECT_EQ(Names(back), Names(defs));
  EXPECT_TRUE(back.GetForeignKeysExists());
  EXPECT_TRUE(back.GetForeignKeysActionsExists());
  EXPECT_EQ(SavedBytes(back), b);
}

TEST(ConstraintDefTest, NewForeignKeysHaveDefaultActions) {
  TVDBConstraintDefForeignKey fk;
  EXPECT_EQ(fk.DeleteAction, cfkaDefault);
  EXPECT_EQ(fk.UpdateAction, cfkaDefault);
  EXPECT_EQ(fk.MatchType, cfkmtDefault);
  EXPECT_TRUE(fk.Columns.empty());
  EXPECT_EQ(fk.GetConstraintType(), ctFK);
  EXPECT_EQ(TVDBConstraintDefPrimary().GetConstraintType(), ctPK);
  EXPECT_EQ(TVDBConstraintDefForeignKeyAction().GetConstraintType(), ctFKAction);
}

}  // namespace
}  // namespace vdb

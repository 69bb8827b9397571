/*
 * Exercises lookup, deletion, copying and streaming on four small views whose child names differ
 * in case and number. The fixture freezes the clock, so creation dates can be compared exactly.
 */
#include <gtest/gtest.h>

#include <memory>

#include "dbengine/core/VDBConst.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "platform/System.h"

namespace vdb {
namespace {

class ViewsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock must be replaced before the views are added, since each one reads it in its
    // constructor. The old clock is kept so that TearDown can put it back for other tests.
    previous = platform::SetClock(std::make_shared<platform::FixedClock>(45000.5));
    Add(u"V1", {u"t1"});
    Add(u"V2", {u"T2"});
    Add(u"V3", {u"T3", u"T1"});
    Add(u"V4", {});
  }
  void TearDown() override { platform::SetClock(previous); }
  void Add(const char16_t* name, const std::vector<String>& children) {
    // A local vector is enough, as the constructor goes through it before returning.
    const std::vector<String> columns{u"A"};
    defs.Add(std::make_unique<TVDBViewDef>(name, u"SELECT 1", children, &columns, true, u"note"));
  }
  std::vector<String> Names() const {
    std::vector<String> out;
    for (int32_t i = 0; i < defs.GetCount(); ++i) out.push_back(defs.GetDef(i)->GetName());
    return out;
  }
  std::shared_ptr<platform::Clock> previous;
  TVDBViewDefs defs;
};

TEST_F(ViewsFixture, ChildrenAreFoundByTheCRCOfTheUpperCasedName) {
  const TVDBViewDef* v3 = defs.GetDef(2);
  ASSERT_EQ(v3->GetChildrenCRC().ItemCount, 2);
  // Hashes follow the order of the names, so index 1 belongs to T1, the second child of V3.
  EXPECT_EQ(static_cast<uint32_t>(v3->GetChildrenCRC().Items[1]), HashNameWide(u"T1", true));
  EXPECT_TRUE(v3->FindChild(HashNameWide(u"t3", true)));
  EXPECT_FALSE(v3->FindChild(HashNameWide(u"T2", true)));
  EXPECT_EQ(v3->GetCreationDate(), 45000.5);
  EXPECT_TRUE(defs.FindChildren(u"T1"));
  EXPECT_FALSE(defs.FindChildren(u"T9"));
}

TEST_F(ViewsFixture, DeleteChildrenRemovesTheViewsOfTheNameAndKeepsTheOrder) {
  defs.DeleteChildren(u"T1");
  // T1 matches V1 through its lower-case t1 and V3 through its second child. V2 and V4 remain.
  EXPECT_EQ(Names(), (std::vector<String>{u"V2", u"V4"}));
  defs.DeleteChildren(u"nothing");
  EXPECT_EQ(defs.GetCount(), 2);
}

TEST_F(ViewsFixture, AssignKeepsTheTargetsComment) {
  TVDBViewDef target;
  target.SetComment(u"mine");
  target.Assign(*defs.GetDef(2));
  EXPECT_EQ(target.GetName(), u"V3");
  EXPECT_EQ(target.GetComment(), u"mine");
  EXPECT_EQ(target.GetSelectStatement(), u"SELECT 1");
  EXPECT_TRUE(target.GetWithCheckOption());
  EXPECT_EQ(target.GetChildrenNames().GetCount(), 2);
  EXPECT_TRUE(target.FindChild(HashNameWide(u"T3", true)));
  EXPECT_EQ(target.GetColumnNames().GetString(0), u"A");
  EXPECT_EQ(target.GetCreationDate(), 45000.5);
}

TEST_F(ViewsFixture, StreamRoundTripRebuildsTheCRCs) {
  const Bytes b = SavedBytes(defs);
  TVDBViewDefs back;
  ASSERT_EQ(LoadBytes(back, b), 0);
  ASSERT_EQ(back.GetCount(), 4);
  EXPECT_TRUE(back.GetDef(2)->FindChild(HashNameWide(u"T1", true)));
  EXPECT_EQ(back.GetDef(0)->GetComment(), u"note");
  EXPECT_EQ(back.GetDef(0)->GetCreationDate(), 0.0);  // not stored
  // The dates differ, 45000.5 against 0, yet the bytes agree because the date is not among them.
  EXPECT_EQ(SavedBytes(back), b);
  // The check option is written as 255.
  TVDBViewDef v(u"", u"", {}, nullptr, true, u"");
  // Offset 16 follows four 4-byte parts: the length of the empty name, the id, and the lengths of
  // the empty SELECT text and comment.
  EXPECT_EQ(SavedBytes(v)[16], 0xFF);
}

}  // namespace
}  // namespace vdb

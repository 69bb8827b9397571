/*
 * Checks how column lists are split, how keys are found, copied, renamed and deleted, and how they
 * turn into constraints and back. Each test builds its own key list with Add and compares results,
 * error codes and full message texts with literal values. The checks inside a test run in order,
 * and later ones count on the list as earlier deletions or conversions left it. Compile-time
 * checks tie the ordinals of the two layers' enumerations together.
 */
#include "dbengine/components/VDBForeignKeyDefs.h"

#include <gtest/gtest.h>

#include <functional>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// The components' enumerations follow the table layer's by ordinal.
static_assert(fkmtFull == static_cast<int>(cfkmtFull) && fkmtPartial == static_cast<int>(cfkmtPartial));
// Cascade is 1 and no action is 4 here, so a value added or dropped between them on one side alone
// stops the build.
static_assert(fkaCascade == static_cast<int>(cfkaCascade) && fkaNoAction == static_cast<int>(cfkaNoAction));

std::string Joined(const TVDBWideStringList& list) {
  std::string text;
  // The mark follows each name instead of standing between names, so an empty list gives "" while
  // a list holding one empty name gives "|".
  for (int32_t i = 0; i < list.GetCount(); ++i) text += platform::Utf16ToUtf8(list.GetStrings(i)) + "|";
  return text;
}

TEST(ForeignKeyDefs, SplitColumnNamesAcceptsCommasAndSemicolons) {
  struct Case {
    const char16_t* columns;
    const char* names;
  };
  const Case cases[] = {{u"A, B;C", "A|B|C|"}, {u"One", "One|"}, {u"", ""}, {u" X ; Y ", "X|Y|"}};
  TVDBWideStringList list;
  for (const Case& c : cases) {
    // The list is reused across the cases and gets a stale entry each time, so a split that failed
    // to clear it first would show up as an extra name.
    list.Add(u"left over");
    SplitColumnNames(list, c.columns);
    EXPECT_EQ(Joined(list), c.names) << platform::Utf16ToUtf8(c.columns);
  }
}

TEST(ForeignKeyDefs, LookUpDeleteAndRename) {
  TVDBForeignKeyDefs defs;
  defs.Add(u"FK_Order", u"CustID", u"Customers", fkmtFull, fkaCascade, fkaSetNull);
  // The table name differs in case from the first key's, so the rename from "CUSTOMERS" has to
  // match two spellings.
  defs.Add(u"FK_Item", u"ItemID;Variant", u"customers", fkmtDefault, fkaDefault, fkaNoAction);
  EXPECT_EQ(defs.IndexOf(u"fk_item"), 1);
  EXPECT_EQ(defs.Find(u"FK_ORDER"), defs.GetDef(0));
  EXPECT_EQ(defs.GetDef(2), nullptr);
  EXPECT_EQ(defs.GetDef(-1), nullptr);
  RenameReferencedTable(u"CUSTOMERS", u"Clients", defs);
  EXPECT_EQ(defs.GetDef(0)->ReferencedTableName, u"Clients");
  EXPECT_EQ(defs.GetDef(1)->ReferencedTableName, u"Clients");

  TVDBForeignKeyDefs copy;
  copy.Assign(defs);
  // The copy was taken before this deletion; its count of 2 afterwards shows that it holds
  // definitions of its own.
  defs.DeleteForeignKeyDef(u"fk_order");
  ASSERT_EQ(defs.GetCount(), 1);
  EXPECT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetDef(0)->UpdateAction, fkaSetNull);
  struct Case {
    std::function<void()> action;
    int32_t code;
    const char* text;
  };
  // One key is left at this point, which is where ItemCount = 1 in the texts comes from. The
  // failed calls must leave that key in place for the Delete(0) below.
  const Case cases[] = {
      {[&] { defs.DeleteForeignKeyDef(u"FK_None"); }, 11396, "Cannot find foreign key 'FK_None' - Native error: 11396"},
      {[&] { defs.Delete(5); }, 11397, "Invalid item number - ItemNo = 5, ItemCount = 1 - Native error: 11397"},
      {[&] { defs.Delete(-1); }, 11397, "Invalid item number - ItemNo = -1, ItemCount = 1 - Native error: 11397"},
  };
  for (const Case& c : cases) {
    try {
      c.action();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, c.code);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  defs.Delete(0);
  EXPECT_EQ(defs.GetCount(), 0);
}

TEST(ForeignKeyDefs, RoundTripThroughConstraints) {
  TVDBForeignKeyDefs defs;
  defs.Add(u"FK_Order", u"CustID, Region", u"Customers", fkmtPartial, fkaCascade, fkaSetDefault);
  defs.Add(u"FK_Item", u"ItemID", u"Items", fkmtDefault, fkaNoAction, fkaDefault);
  TVDBConstraintDefs constraints;
  // The not-null constraint takes position 0, so the keys land at 1 and 2, and the way back has a
  // constraint it must pass over.
  constraints.AddNotNull()->SetNames(u"CustID");
  ForeignKeyDefsToConstraintDefs(defs, constraints);
  ASSERT_EQ(constraints.GetCount(), 3);
  const auto* fk = static_cast<const TVDBConstraintDefForeignKey*>(constraints.GetDef(1));
  EXPECT_EQ(fk->GetConstraintType(), ctFK);
  EXPECT_EQ(fk->GetName(), u"FK_Order");
  EXPECT_EQ(fk->GetObjectID(), -1);
  EXPECT_EQ(fk->GetNameCRC(), HashNameWide(u"FK_Order", true));
  EXPECT_EQ(fk->MatchType, cfkmtPartial);
  EXPECT_EQ(fk->DeleteAction, cfkaCascade);
  EXPECT_EQ(fk->UpdateAction, cfkaSetDefault);
  ASSERT_EQ(fk->Columns.size(), 2u);
  EXPECT_EQ(fk->Columns[1].ColumnName, u"Region");
  EXPECT_EQ(fk->Columns[1].ColumnObjectID, -1);

  TVDBForeignKeyDefs back;
  back.Add(u"Stale", u"X", u"Y", fkmtDefault, fkaDefault, fkaDefault);
  ConstraintDefsToForeignKeyDefs(constraints, back, false);
  // One stale key plus two converted ones; the not-null constraint adds none.
  EXPECT_EQ(back.GetCount(), 3);
  ConstraintDefsToForeignKeyDefs(constraints, back, true);
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.GetDef(0)->Columns, u"CustID;Region");
  EXPECT_EQ(back.GetDef(0)->MatchType, fkmtPartial);
  EXPECT_EQ(back.GetDef(1)->DeleteAction, fkaNoAction);
  EXPECT_EQ(back.GetDef(1)->ReferencedTableName, u"Items");

  TVDBForeignKeyDef empty;
  empty.Name = u"FK_Empty";
  empty.ReferencedTableName = u"T";
  TVDBConstraintDefForeignKey target;
  try {
    ForeignKeyDefToConstraintDef(empty, target);
    FAIL() << "no exception";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 11418);
    EXPECT_STREQ(e.what(),
                 "Error - no columns specified in foreign key definition, key name = FK_Empty, reference table "
                 "name = T - Native error: 11418");
  }
}

}  // namespace
}  // namespace vdb

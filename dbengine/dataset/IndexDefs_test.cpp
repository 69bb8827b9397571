/*
 * Checks the index list without a dataset: the choice of an index by its fields, the lookup by
 * name and the copying of a whole list. The definitions are added by hand, and their order matters
 * because the search returns the first that fits. Failed lookups are expected to raise
 * EDatabaseError.
 */
#include "dbengine/dataset/IndexDefs.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {
namespace {

TEST(IndexDefs, FindIndexForFieldsMatchesWholeFields) {
  TIndexDefs defs(nullptr);
  defs.SetUpdated(true);
  // Stands first so that a search comparing characters instead of whole fields would return it for
  // "ID".
  defs.Add(u"byIdx", u"IDX", TIndexOptions::None);
  defs.Add(u"byIdName", u"ID;Name", TIndexOptions::ixUnique);
  defs.Add(u"byNameDesc", u"Name", TIndexOptions::ixDescending);
  // Also starts with ID, but follows byIdName, which therefore wins the search for "ID".
  defs.Add(u"byIdExact", u"ID; Name ;Amount", TIndexOptions::None);
  struct Case {
    const char16_t* fields;
    const char16_t* index;  // nullptr: none fits
  } cases[] = {
      {u"id;NAME", u"byIdName"},         // whole list, any case
      {u"ID", u"byIdName"},              // leading whole field, never IDX
      {u"idx", u"byIdx"},
      {u"ID;Name;Amount", u"byIdExact"}, // blanks around names do not count
      {u"ID;Na", nullptr},               // part of a field is no prefix
      {u"Name", nullptr},                // only a descending index has it
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.fields));
    TIndexDef* def = defs.GetIndexForFields(c.fields, false);
    if (c.index == nullptr) {
      EXPECT_EQ(def, nullptr);
    } else {
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(def->Name, c.index);
    }
  }
  EXPECT_EQ(defs.FindIndexForFields(u"ID").Name, u"byIdName");
  try {
    defs.FindIndexForFields(u"Name");
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    // The message must quote the field list that was asked for.
    EXPECT_NE(e.Message().find(u"'Name'"), platform::String::npos);
  }
  EXPECT_EQ(defs.GetIndexForFields(u"ID", true), nullptr);  // none is case-insensitive
}

TEST(IndexDefs, FindByNameAndAssignKeepsEveryPart) {
  TIndexDefs defs(nullptr), copy(nullptr);
  TIndexDef& d = defs.Add(u"Primary", u"A;B", TIndexOptions::ixPrimary | TIndexOptions::ixUnique);
  // Add does not take these two parts, so they are set through the returned reference before the
  // copy is made.
  d.DescFields = u"B";
  d.CaseInsFields = u"A";
  copy.Assign(defs);
  EXPECT_EQ(copy.Find(u"PRIMARY").CaseInsFields, u"A");
  EXPECT_EQ(copy.Find(u"primary").DescFields, u"B");
  EXPECT_THROW(copy.Find(u"other"), platform::EDatabaseError);
}

}  // namespace
}  // namespace vdb

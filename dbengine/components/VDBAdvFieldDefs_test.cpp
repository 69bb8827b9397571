/*
 * Tests the column definition list: default settings, copying, lookup by name, deletion and the
 * conversion of compression algorithms. The lists are built in memory, with no database or table
 * behind them. Lookup and conversion run through small case tables, where a failed lookup prints
 * the name concerned.
 */
#include "dbengine/components/VDBAdvFieldDefs.h"

#include <gtest/gtest.h>

#include <limits>

#include "dbengine/core/VDBExcept.h"
#include "platform/Text.h"

namespace vdb {
namespace {

TEST(AdvFieldDefs, DefaultsAndDeepCopies) {
  TVDBAdvFieldDefs defs;
  TVDBAdvFieldDef* id = defs.AddFieldDef();
  EXPECT_EQ(id->DataType, aftUnknown);
  EXPECT_EQ(id->AutoincIncrement, 1);
  EXPECT_EQ(id->AutoincMaxValue, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(id->BlobBlockSize, 102400);
  EXPECT_EQ(id->BlobCompressionAlgorithm, caNone);
  EXPECT_TRUE(id->DefaultValue().GetIsNull());
  id->Name = u"ID";
  id->DataType = aftAutoInc;
  id->AutoincInitialValue = 7;
  id->AutoincCycled = true;
  // A wide character column of fixed length does not count as variable-length text, so
  // IsVarcharExists stays false until Memo is added.
  TVDBAdvFieldDef* name = defs.Add(u"Name", aftWideChar, 30, true);
  name->DefaultValue().SetAsWideString(u"none");
  name->MinValue().SetAsWideString(u"a");
  EXPECT_FALSE(defs.IsVarcharExists());
  defs.Add(u"Memo", aftWideString, 200, false);
  EXPECT_TRUE(defs.IsVarcharExists());

  TVDBAdvFieldDefs copy;
  // This entry must vanish in the Assign: a count of 4 below would mean that the copies were
  // appended to the old content.
  copy.Add(u"Old", aftInteger, 0, false);
  copy.Assign(defs);
  ASSERT_EQ(copy.GetCount(), 3);
  EXPECT_EQ(copy.GetDef(0)->AutoincInitialValue, 7);
  EXPECT_TRUE(copy.GetDef(0)->AutoincCycled);
  EXPECT_EQ(copy.GetDef(1)->Size, 30);
  EXPECT_TRUE(copy.GetDef(1)->Required);
  name->DefaultValue().SetAsWideString(u"changed");  // the copy keeps its own values
  EXPECT_EQ(copy.GetDef(1)->DefaultValue().GetAsWideString(), u"none");
  EXPECT_EQ(copy.GetDef(1)->MinValue().GetAsWideString(), u"a");
  EXPECT_TRUE(copy.GetDef(1)->MaxValue().GetIsNull());
  // With three definitions the last valid index is 2, so 3 is the first one outside.
  EXPECT_THROW(copy.GetDef(3), platform::ERangeError);
}

TEST(AdvFieldDefs, NamesAreFoundWithoutCase) {
  TVDBAdvFieldDefs defs;
  defs.Add(u"ID", aftInteger, 0, false);
  defs.Add(u"NAME", aftString, 10, false);
  // Upper-casing works on single UTF-16 units and cannot turn ß into SS. STRAßE therefore matches
  // this entry and STRASSE does not.
  defs.Add(u"Straße", aftString, 10, false);
  struct Case {
    const char16_t* name;
    int32_t index;
  };
  const Case cases[] = {{u"name", 1}, {u"Name", 1}, {u"NAME", 1}, {u"id", 0}, {u"STRASSE", -1},
                        {u"STRAßE", 2}, {u"NAM", -1}, {u"", -1}};
  for (const Case& c : cases) EXPECT_EQ(defs.IndexOf(c.name), c.index) << platform::Utf16ToUtf8(c.name);
  EXPECT_EQ(defs.Find(u"id"), defs.GetDef(0));
  EXPECT_EQ(defs.Find(u"nope"), nullptr);
  // The lower-case spelling removes NAME, which leaves ID and Straße.
  defs.DeleteFieldDef(u"name");
  EXPECT_EQ(defs.GetCount(), 2);
  try {
    defs.DeleteFieldDef(u"Gone");
    // Reached when nothing was thrown, which would otherwise pass unnoticed.
    FAIL() << "no exception";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 30349);
    EXPECT_STREQ(e.what(), "Field 'Gone' not found - Native error: 30349");
  }
}

TEST(AdvFieldDefs, CompressionAlgorithmsConvertByOrdinal) {
  struct Case {
    TCompressionAlgorithm component;
    TVDBCompressionAlgorithm engine;
  };
  const Case cases[] = {{caNone, TVDBCompressionAlgorithm::acaNone},
                        {caZLIB, TVDBCompressionAlgorithm::acaZLIB},
                        {caBZIP, TVDBCompressionAlgorithm::acaBZIP},
                        {caPPM, TVDBCompressionAlgorithm::acaPPM}};
  for (const Case& c : cases) {
    EXPECT_EQ(CompressionAlgorithmToVDB(c.component), c.engine);
    EXPECT_EQ(CompressionAlgorithmFromVDB(c.engine), c.component);
  }
  // 9 belongs to no enumerator, so these two calls reach the default branches.
  EXPECT_EQ(CompressionAlgorithmToVDB(static_cast<TCompressionAlgorithm>(9)), TVDBCompressionAlgorithm::acaNone);
  EXPECT_EQ(CompressionAlgorithmFromVDB(static_cast<TVDBCompressionAlgorithm>(9)), caNone);
}

}  // namespace
}  // namespace vdb

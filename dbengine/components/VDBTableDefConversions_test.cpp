/*
 * Pins down what the conversions between the dataset, table and extended definitions keep, fill in
 * and refuse. The tests build small definition lists in memory, convert them and mostly convert
 * them back, so a loss in either direction shows. Constraints need a step in between: the
 * conversion to table definitions gives them column names, while the way back looks columns up by
 * object id, so the test helper must set those ids first. Refused input is checked by both the
 * native error code and the full message text.
 */
#include "dbengine/components/VDBTableDefConversions.h"

#include <gtest/gtest.h>

#include "dbengine/core/VDBExcept.h"
#include "platform/Text.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"

namespace vdb {
namespace {

// Gives each table field an object id (100 + position) and its own position as field-number
// reference, as a cursor's visible definitions carry them, and points the column constraints at
// the ids of the fields they name.
void BindIds(TVDBFieldDefs& fields, TVDBConstraintDefs& constraints) {
  // Ids follow the position, so four fields get 100 to 103 and field-number references 0 to 3.
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    fields.GetDef(i)->SetObjectID(100 + i);
    fields.GetDef(i)->SetFieldNoReference(i);
  }
  // Runs after the fields have their ids and relies on the same 100 + position rule: a CHECK on
  // the third field gets 102. A constraint that is neither NOT NULL nor CHECK is left as it is.
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    TVDBConstraintDef* c = constraints.GetDef(i);
    if (auto* notNull = dynamic_cast<TVDBConstraintDefNotNull*>(c))
      notNull->ColumnObjectID = 100 + fields.GetDefNumberByName(notNull->ColumnName);
    if (auto* check = dynamic_cast<TVDBConstraintDefCheck*>(c))
      check->ColumnObjectID = 100 + fields.GetDefNumberByName(check->ColumnName);
  }
}

TEST(TableDefConversions, DatasetFieldsBecomeEngineFields) {
  TFieldDefs fieldDefs(nullptr);
  // The size is passed as 0, so the 38 expected below must come from the conversion: 32
  // hexadecimal digits, 4 hyphens and 2 braces.
  fieldDefs.Add(u"Key", ftGuid, 0, true);
  fieldDefs.Add(u"Count", ftInteger);
  fieldDefs.Add(u"Title", ftWideString, 40);
  TVDBFieldDefs engine;
  FieldDefsToTableFieldDefs(fieldDefs, engine);
  // An ASSERT, because the lines after it index into the list and must not run on a shorter one.
  ASSERT_EQ(engine.GetCount(), 3);
  EXPECT_EQ(engine.GetDef(0)->GetAdvancedFieldType(), aftChar);
  EXPECT_EQ(engine.GetDef(0)->GetFieldSize(), 38);
  EXPECT_EQ(engine.GetDef(1)->GetAdvancedFieldType(), aftInteger);
  // ftWideString's first row in the engine's type table is WIDECHAR.
  EXPECT_EQ(engine.GetDef(2)->GetAdvancedFieldType(), aftWideChar);
  EXPECT_EQ(engine.GetDef(2)->GetFieldSize(), 40);

  TVDBAdvFieldDefs adv;
  FieldDefsToAdvFieldDefs(fieldDefs, adv);
  EXPECT_EQ(adv.GetDef(0)->DataType, aftChar);
  EXPECT_EQ(adv.GetDef(0)->Size, 38);
  EXPECT_TRUE(adv.GetDef(0)->Required);
  // Back from the extended form, the wide string must regain its dataset type with size 40, and
  // the key must still be required.
  TFieldDefs back(nullptr);
  AdvFieldDefsToFieldDefs(adv, back);
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_EQ(back.GetItem(2).DataType, ftWideString);
  EXPECT_EQ(back.GetItem(2).Size, 40);
  EXPECT_TRUE(back.GetItem(0).Required);
  // The match ignores case but takes the whole name, so a leading part such as "Titl" is not
  // enough.
  EXPECT_TRUE(FieldDefsHasField(back, u"TITLE"));
  EXPECT_FALSE(FieldDefsHasField(back, u"Titl"));
}

TEST(TableDefConversions, ExtendedDefinitionsRoundTripThroughTableDefinitions) {
  TVDBAdvFieldDefs adv;
  // Each column carries a different feature through the trip: autoincrement settings, the
  // filled-in text size, a bound with a default value, and BLOB storage settings.
  TVDBAdvFieldDef* id = adv.Add(u"ID", aftAutoInc, 0, true);
  id->AutoincIncrement = -2;
  id->AutoincInitialValue = 1000;
  TVDBAdvFieldDef* code = adv.Add(u"Code", aftChar, 0, false);  // no size: 20 characters
  TVDBAdvFieldDef* amount = adv.Add(u"Amount", aftInteger, 0, false);
  // Only the lower bound is set. That is enough for a CHECK constraint, whose upper bound must
  // then stay null.
  amount->MinValue().SetAsInt64(1);
  amount->DefaultValue().SetAsInt64(5);
  TVDBAdvFieldDef* data = adv.Add(u"Data", aftBlob, 0, false);
  // The component's enum value is expected as the engine's acaBZIP in the table form and as caBZIP
  // again after the way back.
  data->BlobCompressionAlgorithm = caBZIP;
  data->BlobCompressionMode = 9;
  data->BlobBlockSize = 4096;
  (void)code;

  TVDBIndexDefs indexes;
  TVDBIndexDef* primary = indexes.AddCreated();
  primary->SetName(u"PK_ID");
  primary->SetPrimary(true);
  primary->SetUnique(true);
  primary->SetIndexColumnCount(1);
  primary->GetIndexColumn(0)->SetFieldName(u"ID");
  TVDBIndexDef* plain = indexes.AddCreated();
  plain->SetName(u"ByCode");
  plain->SetIndexColumnCount(1);
  plain->GetIndexColumn(0)->SetFieldName(u"Code");

  TVDBFieldDefs fields;
  TVDBConstraintDefs constraints;
  AdvFieldDefsToTableDefs(adv, fields, &indexes, constraints, false);
  ASSERT_EQ(fields.GetCount(), 4);
  EXPECT_EQ(fields.GetDef(1)->GetFieldSize(), 20);
  EXPECT_EQ(fields.GetDef(0)->GetAutoincIncrement(), -2);
  EXPECT_EQ(fields.GetDef(3)->GetBLOBCompressionAlgorithm(), TVDBCompressionAlgorithm::acaBZIP);
  EXPECT_EQ(fields.GetDef(2)->GetDefaultValue()->GetAsInt64(), 5);
  // NOT NULL (ID), CHECK (Amount), then the primary key; the plain index gives none.
  ASSERT_EQ(constraints.GetCount(), 3);
  EXPECT_EQ(constraints.GetDef(0)->GetConstraintType(), ctNotNull);
  EXPECT_EQ(constraints.GetDef(1)->GetConstraintType(), ctCheck);
  const auto* check = static_cast<const TVDBConstraintDefCheck*>(constraints.GetDef(1));
  EXPECT_EQ(check->GetMinValue()->GetAsInt64(), 1);
  EXPECT_TRUE(check->GetMaxValue()->GetIsNull());
  const auto* pk = static_cast<const TVDBConstraintDefPrimary*>(constraints.GetDef(2));
  EXPECT_EQ(pk->GetConstraintType(), ctPK);
  EXPECT_EQ(pk->IndexName, u"PK_ID");
  ASSERT_EQ(pk->Columns.size(), 1u);
  EXPECT_EQ(pk->Columns[0].ColumnName, u"ID");
  EXPECT_EQ(AddConstraintFromIndexDef(*plain, constraints), nullptr);

  // The same input without constraints: the required column, the bound and the primary key, which
  // gave three above, must now give none. CreateTable takes this path for temporary tables.
  TVDBFieldDefs bare;
  TVDBConstraintDefs none;
  AdvFieldDefsToTableDefs(adv, bare, &indexes, none, true);
  EXPECT_EQ(none.GetCount(), 0);

  // Needed before the way back, which finds a constraint's column by id: the NOT NULL on ID now
  // points at 100 and the CHECK on Amount at 102.
  BindIds(fields, constraints);
  TVDBAdvFieldDefs back;
  TableDefsToAdvFieldDefs(fields, constraints, back);
  ASSERT_EQ(back.GetCount(), 4);
  // Required and the lower bound return by way of the constraints, not the fields. The primary key
  // is in the same list and must pass through without raising.
  EXPECT_TRUE(back.GetDef(0)->Required);
  EXPECT_FALSE(back.GetDef(2)->Required);
  EXPECT_EQ(back.GetDef(0)->AutoincInitialValue, 1000);
  EXPECT_EQ(back.GetDef(2)->MinValue().GetAsInt64(), 1);
  EXPECT_EQ(back.GetDef(2)->DefaultValue().GetAsInt64(), 5);
  EXPECT_EQ(back.GetDef(3)->BlobCompressionAlgorithm, caBZIP);
  EXPECT_EQ(back.GetDef(3)->BlobCompressionMode, 9);
  EXPECT_EQ(back.GetDef(3)->BlobBlockSize, 4096);
  // The dataset form takes only the required flag from the constraints. Code was defined with size
  // 0 and arrives here with the 20 filled in on the first conversion.
  TFieldDefs dataset(nullptr);
  TableDefsToFieldDefs(fields, constraints, dataset);
  ASSERT_EQ(dataset.GetCount(), 4);
  EXPECT_TRUE(dataset.GetItem(0).Required);
  EXPECT_FALSE(dataset.GetItem(1).Required);
  EXPECT_EQ(dataset.GetItem(1).Size, 20);
}

TEST(TableDefConversions, ConstraintsOnMissingColumnsRaise) {
  TVDBFieldDefs fields;
  // The only field, which gets id 100, so neither 99 nor 98 can be found.
  fields.AddCreated()->SetName(u"A");
  TVDBConstraintDefs notNull;
  notNull.AddNotNull()->ColumnObjectID = 99;
  TVDBConstraintDefs check;
  check.AddCheck()->ColumnObjectID = 98;
  TVDBConstraintDefs noConstraints;
  // The empty list keeps the helper from overwriting the ids 99 and 98 set above.
  BindIds(fields, noConstraints);  // ids only
  struct Case {
    TVDBConstraintDefs* constraints;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {{&notNull, 30032, "Field #99 not found - Native error: 30032"},
                        {&check, 30031, "Field #98 not found - Native error: 30031"}};
  for (const Case& c : cases) {
    TVDBAdvFieldDefs adv;
    try {
      TableDefsToAdvFieldDefs(fields, *c.constraints, adv);
      // Reached only when nothing was raised; without it a conversion that wrongly succeeds would
      // pass the test.
      ADD_FAILURE() << c.text;
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, c.code);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(TableDefConversions, IndexDefinitionsBothWays) {
  TFieldDefs fieldDefs(nullptr);
  fieldDefs.Add(u"A", ftInteger);
  fieldDefs.Add(u"B", ftInteger);
  TVDBAdvFieldDefs adv;
  adv.Add(u"C", aftInteger, 0, false);  // known to the extended definitions only

  struct Case {
    const char16_t* fields;
    TIndexOptions options;
    const char16_t* descFields;
    const char16_t* caseInsFields;
    const char* descending;  // per column: 'D' descending, '-' not
    const char* caseInsensitive;
  };
  // In the second case the blank after the comma is dropped and "b" finds B, so only B is
  // descending although the option is set. In the fourth, C is descending because it is listed,
  // even without ixDescending, and the list limits case-insensitivity to C.
  const Case cases[] = {
      {u"A;B", TIndexOptions::ixDescending, u"", u"", "DD", "--"},
      {u"A, B", TIndexOptions::ixDescending, u"b", u"", "-D", "--"},
      {u"A;B;C", TIndexOptions::ixCaseInsensitive, u"", u"", "---", "III"},
      {u"A;C", TIndexOptions::ixCaseInsensitive, u"C", u"C", "-D", "-I"},
      {u"B", TIndexOptions::None, u"", u"", "-", "-"},
  };
  for (const Case& c : cases) {
    TVDBIndexDef def;
    BuildIndexDef(def, u"Idx", c.fields, c.options, c.descFields, c.caseInsFields, &fieldDefs, &adv);
    // One letter is added per column, so comparing the strings also checks the column count.
    std::string descending, caseInsensitive;
    for (int32_t i = 0; i < def.GetColumnCount(); ++i) {
      descending += def.GetIndexColumn(i)->GetDescending() ? 'D' : '-';
      caseInsensitive += def.GetIndexColumn(i)->GetCaseInsensitive() ? 'I' : '-';
    }
    EXPECT_EQ(descending, c.descending) << platform::Utf16ToUtf8(c.fields);
    EXPECT_EQ(caseInsensitive, c.caseInsensitive) << platform::Utf16ToUtf8(c.fields);
  }

  struct Bad {
    const char16_t* name;
    const char16_t* fields;
    int32_t code;
    const char* text;
  };
  // In the last case A is found and Zed is in neither definition list, so the message must name
  // Zed and not the whole field list.
  const Bad bad[] = {{u"", u"A", 20048, "Invalid index name '' - Native error: 20048"},
                     {u"I", u"", 20049, "Cannot find index field '' - Native error: 20049"},
                     {u"I", u"A;Zed", 20050, "Cannot find index field 'Zed' - Native error: 20050"}};
  for (const Bad& b : bad) {
    TVDBIndexDef def;
    try {
      BuildIndexDef(def, b.name, b.fields, TIndexOptions::None, u"", u"", &fieldDefs, &adv);
      ADD_FAILURE() << b.text;
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, b.code);
      EXPECT_STREQ(e.what(), b.text);
    }
  }

  TIndexDefs indexDefs(nullptr);
  TIndexDef& key = indexDefs.Add(u"PK", u"A;B", TIndexOptions::ixPrimary | TIndexOptions::ixUnique);
  key.DescFields = u"B";
  key.CaseInsFields = u"A";
  indexDefs.Add(u"ByC", u"C", TIndexOptions::None);
  TVDBIndexDefs engine;
  // Must be gone after the conversion, which clears its target: the count is then 2, not 3.
  engine.AddCreated()->SetName(u"Stale");
  IndexDefsToVDBIndexDefs(indexDefs, engine, &fieldDefs, &adv);
  ASSERT_EQ(engine.GetCount(), 2);
  const auto& pk = static_cast<const TVDBIndexDef&>(*engine.GetDef(0));
  EXPECT_TRUE(pk.GetPrimary());
  EXPECT_TRUE(pk.GetUnique());
  TIndexDefs back(nullptr);
  // The way back needs no field definitions, since the engine's index columns carry their own
  // names and flags.
  VDBIndexDefsToIndexDefs(engine, back);
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.GetItem(0).Fields, u"A;B");
  EXPECT_EQ(back.GetItem(0).DescFields, u"B");
  EXPECT_EQ(back.GetItem(0).CaseInsFields, u"A");
  // B is descending and A case-insensitive, yet neither option is set: on the way back that is
  // told by the column lists alone.
  EXPECT_EQ(back.GetItem(0).Options, TIndexOptions::ixPrimary | TIndexOptions::ixUnique);
  EXPECT_EQ(back.GetItem(1).Name, u"ByC");
  EXPECT_EQ(back.GetItem(1).Options, TIndexOptions::None);
  EXPECT_EQ(back.GetItem(1).DescFields, u"");
}

}  // namespace
}  // namespace vdb

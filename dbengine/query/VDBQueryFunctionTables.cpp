/*
 * Backs the function nodes with real table components: one kind of object stores and looks up
 * single values in a temporary table, the other reads a named table's last autoincrement value.
 * Both open their table in the constructor and close it in the destructor, so an object that
 * exists is ready for use. Function nodes reach them through the factories that the installation
 * step places in the shared hooks.
 */
#include "dbengine/query/VDBQueryFunctionTables.h"

#include <mutex>

#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr char16_t kValueField[] = u"Expr";
constexpr char16_t kValueIndex[] = u"Index";

// Called from destructors, where an escaping exception would end the program, so a failed close is
// swallowed.
void CloseQuietly(TVDBTable* table) {
  if (table == nullptr) return;
  try {
    table->Close();
  } catch (...) {
  }
}
}  // namespace

// ---- TVDBQueryValueTable ------------------------------------------------------------------------

TVDBQueryValueTable::TVDBQueryValueTable(TVDBAdvancedFieldType type, int32_t size, bool descending)
    : FTable(std::make_unique<TVDBTable>(nullptr)) {
  FTable->SetInMemory(false);
  FTable->SetTemporary(true);
  do {
    // The name has to be set before GetExists, which tests the component's current name; a taken
    // name leads to another draw.
    FTable->SetTableName(platform::Win1252ToUtf16(GenerateUniqueName("TEMPORARY_TABLE_")));
  } while (FTable->GetExists());
  if (IsAutoIncAdvancedFieldType(type)) type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
  FTable->GetAdvFieldDefs().Add(kValueField, type, size, false);
  // With no index options set, the index isn't declared unique. A caller that wants distinct
  // values therefore calls Find before Add.
  TIndexDef& index = FTable->GetIndexDefs().Add(kValueIndex, kValueField, TIndexOptions::None);
  if (descending) index.DescFields = kValueField;
  FTable->CreateTable();
  // Selecting the index before Open makes it the active order, which both the key search in Find
  // and the value order in Walk depend on.
  FTable->SetIndexName(kValueIndex);
  FTable->Open();
}

TVDBQueryValueTable::~TVDBQueryValueTable() { CloseQuietly(FTable.get()); }

bool TVDBQueryValueTable::Find(const TVDBVariant& value) {
  // SetKey switches the component to filling its search key, so the next SetFieldValue sets the
  // value to look for and changes no stored row.
  FTable->SetKey();
  FTable->SetFieldValue(value, 0, false);
  return FTable->GotoKey();
}

void TVDBQueryValueTable::Add(const TVDBVariant& value) {
  FTable->Append();
  FTable->SetFieldValue(value, 0, false);
  FTable->Post();
  // Counted only after Post succeeds, so a failed insert leaves IsEmpty unchanged.
  ++FCount;
}

// One variant serves all rows and is set to NULL after each visit, so a visitor that needs a value
// later must copy it.
void TVDBQueryValueTable::Walk(const std::function<void(const TVDBVariant&)>& visit) {
  TVDBVariant value;
  for (FTable->First(); !FTable->GetEof(); FTable->Next()) {
    FTable->GetFieldValue(value, 0, false, true);
    visit(value);
    value.SetNull();
  }
}

// ---- TVDBQueryAutoincTable ----------------------------------------------------------------------

TVDBQueryAutoincTable::TVDBQueryAutoincTable(const TVDBAutoincTableName& name)
    : FTable(std::make_unique<TVDBTable>(nullptr)) {
  FTable->SetSessionName(name.SessionName);
  FTable->SetTableName(name.TableName);
  FTable->SetInMemory(name.InMemory);
  // An empty name is skipped, leaving the component's own database setting untouched.
  if (!name.DatabaseName.empty()) FTable->SetDatabaseName(name.DatabaseName);
  FTable->SetReadOnly(true);
  FTable->Open();
}

TVDBQueryAutoincTable::~TVDBQueryAutoincTable() { CloseQuietly(FTable.get()); }

bool TVDBQueryAutoincTable::FindField(const String& fieldName, TVDBAdvancedFieldType& type) {
  const TVDBAdvFieldDef* def = FTable->GetAdvFieldDefs().Find(fieldName);
  // On an unknown field, type keeps whatever the caller had in it.
  if (def == nullptr) return false;
  type = def->DataType;
  return true;
}

int64_t TVDBQueryAutoincTable::LastAutoincValue(const String& fieldName) { return FTable->LastAutoincValue(fieldName); }

// ---- Installation -------------------------------------------------------------------------------

void InstallQueryFunctionTables() {
  static std::once_flag installed;
  // Makes repeated or concurrent calls harmless: the hooks are written once, and later calls don't
  // overwrite hooks changed since.
  std::call_once(installed, [] {
    TVDBFunctionTableHooks& hooks = FunctionTableHooks();
    hooks.CreateValueTable = [](TVDBAdvancedFieldType type, int32_t size, bool descending) {
      return std::unique_ptr<TVDBAggregateValueTable>(std::make_unique<TVDBQueryValueTable>(type, size, descending));
    };
    hooks.OpenAutoincTable = [](const TVDBAutoincTableName& name) {
      return std::unique_ptr<TVDBAutoincTable>(std::make_unique<TVDBQueryAutoincTable>(name));
    };
  });
}

namespace {
// Programs that link the query layer get its tables from the start, before any statement is parsed.
const bool GFunctionTablesInstalled = (InstallQueryFunctionTables(), true);
}  // namespace

}  // namespace vdb

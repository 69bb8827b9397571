// LASTAUTOINC (over the node's own read-only table, VDBFunctionTables.h) and TOBLOB (a BLOB constant
// decoded once, when the node is made).
#include <cstring>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/cipher/VDBCSFmt.h"
#include "dbengine/sql/expr/VDBExprMessages.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"
#include "dbengine/sql/expr/VDBFunctionTables.h"
#include "platform/Text.h"

namespace vdb {

// ---- LASTAUTOINC ----

TVDBExprNodeSystem::~TVDBExprNodeSystem() = default;

void TVDBExprNodeSystem::OpenTable() {
  FTable.reset();
  TVDBAutoincTableName name;
  name.SessionName = FSessionName;
  name.DatabaseName = FDatabaseName;
  name.TableName = FTableName;
  name.InMemory = FInMemory;
  std::unique_ptr<TVDBAutoincTable> table = OpenAutoincTable(name);
  TVDBAdvancedFieldType type = aftUnknown;
  if (!table || !table->FindField(FColumnName, type)) RaiseVDBError(30337, kMsgExprFieldNotFound, {FColumnName});
  FFieldType = type;
  FTable = std::move(table);
}

TVDBVariant* TVDBExprNodeSystem::GetDataValue() {
  if (Operator != doLASTAUTOINC) RaiseUnknownOperator(30338, Operator);
  Value->Clear(bftUnknown);
  if (!FTable) RaiseVDBError(30337, kMsgExprFieldNotFound, {FColumnName});
  const int64_t last = FTable->LastAutoincValue(FColumnName);
  Value->Clear(bftSignedInt64);
  Value->SetAsInt64(last);
  return Value.get();
}

// ---- TOBLOB ----

namespace {

// A MIME64 text decodes when every character is one the format knows and no group is left with a
// single character (which holds no whole byte).
bool IsDecodableMIME64(const AnsiString& text) {
  if (!TFormat_MIME64::Instance().IsValid(text)) return false;
  const AnsiString& table = TFormat_MIME64::Instance().CharTable();
  int32_t digits = 0;
  for (char c : text) {
    const size_t pos = table.find(c);
    if (pos == 64) break;  // '=' ends the data
    if (pos < 64) ++digits;
  }
  return digits % 4 != 1;
}

}  // namespace

void* DecodeBLOBValueText(const String& text, TVDBBLOBValueFormat format, int32_t& size) {
  size = 0;
  const AnsiString ansi = platform::Utf16ToWin1252(text);
  AnsiString bytes;
  bool ok = true;
  try {
    if (format == bvfHEX) {
      bytes = TFormat_HEX::Instance().Decode(ansi);
    } else if (format == bvfMIME64 && IsDecodableMIME64(ansi)) {
      bytes = TFormat_MIME64::Instance().Decode(ansi);
    } else {
      ok = false;
    }
  } catch (const platform::Exception&) {
    ok = false;
  }
  if (!ok || bytes.size() > static_cast<size_t>(INT32_MAX))
    RaiseVDBError(11344, kMsgExprCannotConvertBLOB, {text, static_cast<int>(format)});
  if (bytes.empty()) return nullptr;
  // Exactly the decoded bytes: a BLOB written out as TOBLOB text reads back unchanged.
  size = static_cast<int32_t>(bytes.size());
  void* block = EngineMemoryManager->GetMem(size);
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

TVDBVariant* TVDBExprNodeBLOBFunction::GetDataValue() {
  if (Operator != doTOBLOB) RaiseUnknownOperator(11343, Operator);
  return Value.get();
}

}  // namespace vdb

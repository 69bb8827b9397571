// The provider-support operations of the dataset and table components.
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/components/VDBSession.h"
#include "dbengine/components/VDBSessionList.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/dataset/FieldNames.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// text between open and close, close doubled inside.
String Enclose(char16_t open, const String& text, char16_t close) {
  String out(1, open);
  for (const char16_t c : text) {
    out += c;
    // Only the closing character is doubled: a]b in brackets becomes [a]]b].
    if (c == close) out += c;
  }
  return out + close;
}

bool IsPlainParameterName(const String& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    // A digit is accepted from the second character on, so p1 is plain and 1p isn't. Letters
    // outside ASCII also make a name not plain.
    if (!letter && (i == 0 || c < u'0' || c > u'9')) return false;
  }
  return true;
}

bool IsQuoteMarkToken(const TToken& token) { return token.TokenType == tktString && token.Text == u"@"; }

// A token that can stand for a name between the provider's quote marks.
bool CanBeQuotedName(const TToken& token) {
  // A lone "@" is excluded, so of two marks in a row the second is never taken for a name.
  return (token.TokenType == tktString && token.Text != u"@") || token.TokenType == tktReservedWord ||
         token.TokenType == tktQuotedString || token.TokenType == tktBracketedString ||
         token.TokenType == tktBackQuotedString;
}

// The provider's SQL in the engine's dialect, rebuilt token by token (each followed by a blank, each
// command by ";" and CR LF). Names quoted with the provider's quote mark ("@ name @", "@ name" or
// "@name") and back-quoted names become bracketed names; texts are double-quoted; everything else is
// written as it was read.
String ProviderSQLToEngineSQL(const String& sql) {
  TVDBLexer lexer(sql, nullptr);
  String out;
  while (lexer.GetNextCommand()) {
    const TSQLCommand& command = lexer.GetCurrentCommand();
    const auto count = static_cast<size_t>(command.NumTokens);
    for (size_t i = 0; i < count; ++i) {
      const TToken& token = command.Tokens[i];
      switch (token.TokenType) {
        case tktString:
          // For "@ name @" the index moves on to the name and then to the closing mark, so three
          // tokens give one bracketed name. A mark with no usable name after it falls through to
          // the last branch and is written as it stands.
          if (IsQuoteMarkToken(token) && i + 1 < count && CanBeQuotedName(command.Tokens[i + 1])) {
            out += Enclose(u'[', command.Tokens[++i].Text, u']');
            if (i + 1 < count && IsQuoteMarkToken(command.Tokens[i + 1])) ++i;  // the closing mark
          } else if (token.Text.size() > 1 && token.Text[0] == u'@') {
            out += Enclose(u'[', token.Text.substr(1), u']');
          } else {
            out += token.Text;
          }
          break;
        case tktQuotedString:
          out += Enclose(u'"', token.Text, u'"');
          break;
        case tktBracketedString:
        case tktBackQuotedString:
          out += Enclose(u'[', token.Text, u']');
          break;
        case tktParameter:
          // A name that isn't plain goes between back quotes after the colon, so my param is
          // written as :`my param`.
          out += u':' + (IsPlainParameterName(token.Text) ? token.Text : Enclose(u'`', token.Text, u'`'));
          break;
        case tktAssign:
          out += u":=";
          break;
        case tktNone:
          break;
        default:
          out += token.Text;
          break;
      }
      out += u' ';
    }
    out += u";\r\n";
  }
  return out;
}

// Whether the dataset has a field of every name of the ";"-separated list.
bool HasAllFields(const TDataSet& dataSet, const String& fieldNames) {
  size_t start = 0;
  // The comparison includes the end position, so a list ending in ";" also leads to a lookup of
  // the empty name after it. With "ID;Val" the start goes 0, 3, 7 and the loop ends, as 7 is past
  // the length of 6.
  while (start <= fieldNames.size()) {
    size_t end = fieldNames.find(u';', start);
    if (end == String::npos) end = fieldNames.size();
    if (dataSet.FindField(platform::Trim(fieldNames.substr(start, end - start))) == nullptr) return false;
    start = end + 1;
  }
  // An empty list counts as not matching, whatever the lookup of an empty name gave.
  return !fieldNames.empty();
}

}  // namespace

// ---- TVDBDataSet ------------------------------------------------------------------------------------

int32_t TVDBDataSet::PSExecuteStatement(const String& sql, const TParams* params,
                                        std::unique_ptr<TVDBQuery>* resultSet) {
  // The earlier state is put back on both ways out, so a statement run between PSStartTransaction
  // and PSEndTransaction leaves the flag set.
  const bool providerWasSet = GetDBFlag(dbfProvider);
  SetDBFlag(dbfProvider, true);
  int32_t rowsAffected = 0;
  try {
    auto query = std::make_unique<TVDBQuery>(nullptr);
    query->SetInMemory(FInMemory);
    query->SetDatabaseName(FDatabaseName);
    query->SetSessionName(FSessionName);
    query->GetSQL().SetText(ProviderSQLToEngineSQL(sql));
    if (params != nullptr) {
      TParams& own = query->GetParams();
      // Values pair up by position, not by name. The query's own name is put back after Assign so
      // that it stays the one the query had. With two parameters in the query and three passed in,
      // the third is created as an extra one.
      if (own.GetCount() > 0) {
        for (int32_t i = 0; i < params->GetCount(); ++i) {
          if (i < own.GetCount()) {
            TParam& target = own.GetItem(i);
            const String name = target.GetName();
            target.Assign(params->GetItem(i));
            target.SetName(name);
          } else {
            const TParam& source = params->GetItem(i);
            own.CreateParam(source.GetDataType(), source.GetName(), source.GetParamType()).Assign(source);
          }
        }
      } else {
        own.Assign(*params);
      }
    }
    query->ExecSQL();
    rowsAffected = query->GetRowsAffected();
    // The row count is read before this move because the query pointer is empty afterwards. The
    // caller then owns the query; without a resultSet it is freed at the end of this block.
    if (resultSet != nullptr) *resultSet = std::move(query);
  } catch (...) {
    SetDBFlag(dbfProvider, providerWasSet);
    throw;
  }
  SetDBFlag(dbfProvider, providerWasSet);
  return rowsAffected;
}

// Clears the provider flag that PSStartTransaction set, even when there is no database or when the
// commit or rollback throws.
void TVDBDataSet::PSEndTransaction(bool commit) {
  try {
    if (FDatabase != nullptr) {
      if (commit)
        FDatabase->Commit(false);
      else
        FDatabase->Rollback();
    }
  } catch (...) {
    SetDBFlag(dbfProvider, false);
    throw;
  }
  SetDBFlag(dbfProvider, false);
}

bool TVDBDataSet::PSInTransaction() {
  // An open cursor decides alone, through its session. Without one the dataset's database is
  // asked, and failing that, a database looked up by name in the default session; if none is found
  // the answer is false.
  if (FHandle != nullptr) return FHandle->GetSession() != nullptr && FHandle->GetSession()->GetInTransaction();
  if (FDatabase != nullptr) return FDatabase->GetInTransaction();
  TVDBSession* session = DefaultSession();
  if (session == nullptr) return false;
  TVDBDatabase* database = session->FindDatabase(FDatabaseName, FInMemory, nullptr, FTemporary);
  return database != nullptr && database->GetInTransaction();
}

void TVDBDataSet::PSStartTransaction() {
  // The flag stays set after a successful start and is cleared here only if the start fails.
  SetDBFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    SetDBFlag(dbfProvider, false);
    throw;
  }
}

bool TVDBDataSet::PSUpdateRecord(TUpdateKind updateKind, TDataSet* delta) {
  if (!OnUpdateRecord) return false;
  // A handler that leaves the action untouched therefore reports the update as not applied.
  TUpdateAction action = uaFail;
  OnUpdateRecord(delta, updateKind, action);
  return action == uaApplied;
}

// ---- TVDBTable --------------------------------------------------------------------------------------

String TVDBTable::PSGetKeyFields() {
  if (!GetExists()) return String();
  UpdateIndexDefs();
  TIndexDefs& indexes = GetIndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TIndexDef& index = indexes.GetItem(i);
    // The first unique index in list order wins; one with a field that the dataset lacks is passed
    // over.
    if (HasFlag(index.Options, TIndexOptions::ixUnique) && HasAllFields(*this, index.Fields)) return index.Fields;
  }
  return String();
}

void TVDBTable::PSSetCommandText(const String& commandText) {
  if (!commandText.empty()) SetTableName(commandText);
}

std::unique_ptr<TIndexDef> TVDBTable::PSGetDefaultOrder() {
  UpdateIndexDefs();
  TIndexDefs& indexes = GetIndexDefs();
  const TIndexDef* chosen = nullptr;
  // An index name takes precedence over index field names. If the name isn't in the list, the
  // field names aren't tried and the choice goes on to the fallback below.
  if (!GetIndexName().empty()) {
    const int32_t at = indexes.IndexOf(GetIndexName());
    if (at >= 0) chosen = &indexes.GetItem(at);
  } else if (!GetIndexFieldNames().empty()) {
    chosen = indexes.GetIndexForFields(GetIndexFieldNames(), false);
  }
  // A current index with a field missing from the dataset is dropped here, which lets the fallback
  // run.
  if (chosen != nullptr && !HasAllFields(*this, chosen->Fields)) chosen = nullptr;
  for (const TIndexOptions option : {TIndexOptions::ixPrimary, TIndexOptions::ixUnique}) {
    // The test of chosen ends the search at the first hit, so unique indexes are looked at only
    // when no primary one fits.
    for (int32_t i = 0; chosen == nullptr && i < indexes.GetCount(); ++i) {
      const TIndexDef& index = indexes.GetItem(i);
      if (HasFlag(index.Options, option) && HasAllFields(*this, index.Fields)) chosen = &index;
    }
  }
  // Returns a copy that the caller owns, since chosen points into the table's own index list.
  return chosen != nullptr ? std::make_unique<TIndexDef>(*chosen) : nullptr;
}

std::unique_ptr<TIndexDefs> TVDBTable::PSGetIndexDefs(TIndexOptions indexTypes) {
  UpdateIndexDefs();
  auto selected = std::make_unique<TIndexDefs>(nullptr);
  const TIndexDefs& indexes = GetIndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TIndexDef& index = indexes.GetItem(i);
    // None selects every index; otherwise one shared flag is enough, so asking for primary or
    // unique also takes an index that is only unique.
    if (indexTypes != TIndexOptions::None && (index.Options & indexTypes) == TIndexOptions::None) continue;
    selected->Add(index.Name, index.Fields, index.Options) = index;
  }
  return selected;
}

void TVDBTable::PSSetParams(const TParams& params) {
  if (params.GetCount() > 0) {
    Open();
    auto assignValues = [&] {
      for (int32_t i = 0; i < params.GetCount(); ++i) {
        const TParam& param = params.GetItem(i);
        // An unnamed parameter goes to the index field at its own position in the parameter list,
        // and a named one to the field of that name.
        TField* field = param.GetName().empty() ? GetIndexField(i) : &FieldByName(param.GetName());
        field->SetValue(param.GetValue());
      }
    };
    // The same values are written as start and as end, so a single parameter of 5 gives the range
    // 5 to 5. Each assignment must follow its own SetRange call, and ApplyRange comes last.
    SetRangeStart();
    assignValues();
    SetRangeEnd();
    assignValues();
    ApplyRange();
  } else if (GetActive()) {
    // An empty parameter list lifts the range from an open table; a closed one is not opened for
    // it.
    CancelRange();
  }
  PSReset();
}

}  // namespace vdb

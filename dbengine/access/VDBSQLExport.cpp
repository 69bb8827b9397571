// The SQL script of a table, a view or a whole database, in the engine's own dialect: CR LF line
// breaks, one tab of indentation, the reserved words as the word table spells them.
//
// A name is written in square brackets when asked, and always when it is no plain identifier (an
// ASCII letter or "_" followed by ASCII letters, digits and "_") or is a reserved word, so that the
// script reads back as it was meant; a "]" inside is doubled. Texts keep their UTF-16 characters;
// numbers use "." whatever the machine's settings.
#include <memory>
#include <string>

#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {

const String kCRLF = u"\r\n";

String W(TReservedWord word) { return GetReservedWordName(word); }

// Wraps the text in the quote character and doubles each quote inside, so the script's reader does
// not end the text early. With a single quote, it's becomes 'it''s'; an empty text becomes two
// quotes.
String Quoted(const String& text, char16_t quote) {
  String out(1, quote);
  for (char16_t c : text) {
    out += c;
    if (c == quote) out += c;
  }
  out += quote;
  return out;
}

// The settings every number of a script is written with.
const platform::FormatSettings& ScriptSettings() {
  // Built once, on first use, and handed out by reference, so callers must not expect settings of
  // their own.
  static const platform::FormatSettings settings{u'.', u',', u'-', u':'};
  return settings;
}

String Num(int64_t v) { return platform::IntToStr(v); }

// Writes a TODATE call whose format text is fixed, so the order of the parts here must match
// 'M/D/YYYY H24:N:S:Z'. The numbers carry no leading zeros. For example, 45296789 milliseconds
// give 12, 34, 56 and 789.
String DateText(int32_t vdbDate, bool hasDate, int32_t milliseconds) {
  // A value with a time only still needs a date in the format, and gets 12/30/1899, day zero of
  // the platform's date-time type. The time above thus reads '12/30/1899 12:34:56:789'.
  int year = 1899, month = 12, day = 30;
  if (hasDate) platform::DecodeDate(VDBDateToDateTime(vdbDate), year, month, day);
  const int32_t hour = milliseconds / 3600000, minute = milliseconds / 60000 % 60, second = milliseconds / 1000 % 60,
                msec = milliseconds % 1000;
  return u"TODATE('" + Num(month) + u"/" + Num(day) + u"/" + Num(year) + u" " + Num(hour) + u":" + Num(minute) + u":" +
         Num(second) + u":" + Num(msec) + u"','M/D/YYYY H24:N:S:Z')";
}

// Currency counts as a float here, so that it too is written with the script's own settings.
bool IsFloatType(TVDBBaseFieldType t) {
  return t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency;
}

// A value as the script writes it; dates as TODATE only in data (withDates), else their text form.
String ValueText(const TVDBVariant& value, bool withDates) {
  if (value.IsNull()) return u"NULL";
  const TVDBBaseFieldType type = value.GetDataType();
  if (IsTextBaseFieldType(type)) return Quoted(value.GetAsWideString(), u'\'');
  if (withDates) {
    if (type == bftDate) return DateText(value.GetAsVDBDate(), true, 0);
    if (type == bftTime) return DateText(0, false, value.GetAsVDBTime());
    if (type == bftDateTime) {
      const TVDBDateTime dt = value.GetAsVDBDateTime();
      return DateText(dt.Date, true, dt.Time);
    }
  }
  if (IsFloatType(type)) return platform::FloatToStr(value.GetAsExtended(), ScriptSettings());
  if (IsIntegerBaseFieldType(type)) return Num(value.GetAsInt64());
  return value.GetAsWideString();
}

// Any value other than the three algorithms, including no compression, is written as NONE.
const char16_t* AlgorithmName(TVDBCompressionAlgorithm a) {
  switch (a) {
    case TVDBCompressionAlgorithm::acaZLIB: return u"ZLIB";
    case TVDBCompressionAlgorithm::acaBZIP: return u"BZIP";
    case TVDBCompressionAlgorithm::acaPPM: return u"PPM";
    default: return u"NONE";
  }
}

// The empty text stands for cfkaDefault; ForeignKeys tests for that value first and leaves out the
// whole ON clause.
String ActionText(TVDBConstraintForeignKeyAction action) {
  switch (action) {
    case cfkaCascade: return W(rwCASCADE);
    case cfkaSetNull: return W(rwSET) + u" " + W(rwNULL);
    case cfkaSetDefault: return W(rwSET) + u" " + W(rwDEFAULT);
    case cfkaNoAction: return W(rwNO) + u" " + W(rwACTION);
    default: return String();
  }
}

// One cursor's statements, appended to the script and to the foreign-key text.
class TExporter {
 public:
  TExporter(TVDBLocalCursor& cursor, TVDBTableData* table, bool brackets)
      : FCursor(cursor), FTable(table), FBrackets(brackets) {}

  String Name(const String& name) const { return SQLNameText(name, FBrackets); }
  // Statements name their table through here, so the MEMORY prefix of an in-memory table appears
  // in each of them alike. A view gets no prefix.
  String TableName() const {
    if (FCursor.GetIsView()) return Name(FCursor.GetViewName());
    const String name = Name(FCursor.GetTableName());
    return FCursor.GetInMemory() ? W(rwMEMORY) + u" " + name : name;
  }

  String Drop() const {
    return W(rwDROP) + u" " + (FCursor.GetIsView() ? W(rwVIEW) : W(rwTABLE)) + u" " + TableName() + u" " +
           W(rwCASCADE) + u";" + kCRLF;
  }

  // A view is written from its stored column list and query text, both taken over as they are. A
  // table is written from its field, index and constraint definitions. Both share the ending: an
  // optional quoted comment, then the semicolon.
  String Create() const {
    String s;
    if (FCursor.GetIsView()) {
      s = W(rwCREATE) + u" " + W(rwVIEW) + u" " + TableName() + u" ";
      if (!FCursor.GetViewColumns().empty()) s += u"(" + FCursor.GetViewColumns() + u") ";
      s += W(rwAS) + kCRLF + FCursor.GetViewSelect() + kCRLF;
      if (FCursor.GetIsViewWithCheckOption()) s += W(rwWITH) + u" " + W(rwCHECK) + u" " + W(rwOPTION);
    } else {
      s = W(rwCREATE) + u" " + W(rwTABLE) + u" " + TableName() + u" (" + kCRLF;
      TVDBFieldDefs& fields = *FCursor.GetFieldDefs();
      for (int32_t i = 0; i < fields.GetCount(); ++i) {
        if (i > 0) s += u"," + kCRLF;
        s += u"\t" + Column(*fields.GetDef(i));
      }
      TVDBIndexDefs& indexes = *FCursor.GetIndexDefs();
      for (int32_t i = 0; i < indexes.GetCount(); ++i) {
        const TVDBIndexDef& index = *indexes.GetIndexDef(i);
        // The primary key belongs to the table statement and is written even when indexes are not
        // exported. Indexes skips it for the same reason, or the script would make it twice.
        if (!index.GetPrimary()) continue;
        s += u"," + kCRLF + W(rwPRIMARY) + u" " + W(rwKEY) + u" " + Name(index.GetName()) + u" (" +
             IndexColumns(index, u", ") + u")";
      }
      s += kCRLF + u")";
    }
    if (!FCursor.GetComment().empty()) s += u" " + W(rwCOMMENT) + u" " + Quoted(FCursor.GetComment(), u'\'');
    return s + u";" + kCRLF;
  }

  // The clauses come in a fixed order: name, type, BLOB settings, default, then the constraints of
  // this column in the order they are defined. The foreign keys are not written here but by
  // ForeignKeys.
  String Column(const TVDBFieldDef& field) const {
    String s = Name(field.GetName());
    const TVDBAdvancedFieldType type = field.GetAdvancedFieldType();
    auto typeName = [](TVDBAdvancedFieldType t) { return platform::Win1252ToUtf16(GetSQLTypeNameByAdvancedFieldType(t)); };
    if (!IsAutoIncAdvancedFieldType(type)) {
      s += u" " + typeName(type);
      // Only these types carry their size in the text; for others a size in brackets is not part
      // of the type.
      if (type == aftChar || type == aftString || type == aftWideChar || type == aftWideString || type == aftBytes ||
          type == aftVarBytes)
        s += u" (" + Num(field.GetFieldSize()) + u")";
    } else {
      s += u"  " + typeName(aftAutoInc) + u" (" + typeName(type) + u" " + W(rwINITIALVALUE) + u" " +
           Num(field.GetAutoincInitialValue()) + u" " + W(rwINCREMENT) + u" " + Num(field.GetAutoincIncrement()) + u" ";
      // A minimum of 0 and a maximum of INT64_MAX count as not set and are written as the "no
      // minimum" and "no maximum" words. With a minimum of 5 and a maximum of INT64_MAX, the text
      // holds MINVALUE 5 and then the word for no maximum.
      s += field.GetAutoincMinValue() != 0 ? W(rwMINVALUE) + u" " + Num(field.GetAutoincMinValue()) : W(rwNOMINVALUE);
      s += u" ";
      s += field.GetAutoincMaxValue() != INT64_MAX ? W(rwMAXVALUE) + u" " + Num(field.GetAutoincMaxValue())
                                                    : W(rwNOMAXVALUE);
      s += u" " + (field.GetAutoincCycled() ? W(rwCYCLED) : W(rwNOCYCLED)) + u")";
    }
    if (type == aftBlob || type == aftGraphic || type == aftMemo || type == aftFormattedMemo || type == aftWideMemo)
      s += u" " + W(rwBLOBBLOCKSIZE) + u" " + Num(field.GetBLOBBlockSize()) + u" " + W(rwBLOBCOMPRESSIONALGORITHM) +
           u" " + AlgorithmName(field.GetBLOBCompressionAlgorithm()) + u" " + W(rwBLOBCOMPRESSIONMODE) + u" " +
           Num(field.GetBLOBCompressionMode());
    if (field.GetDefaultValue() != nullptr && !field.GetDefaultValue()->IsNull())
      s += u" " + W(rwDEFAULT) + u" " + ValueText(*field.GetDefaultValue(), false);
    // Constraints belong to the whole table and name their column by text, so each column picks
    // out its own. Both names are put in upper case, as "Id" in the field and "ID" in the
    // constraint mean one column.
    const String upper = platform::UpperCase(field.GetName());
    TVDBConstraintDefs& constraints = *FCursor.GetConstraintDefs();
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      TVDBConstraintDef* def = constraints.GetDef(i);
      if (auto* notNull = dynamic_cast<TVDBConstraintDefNotNull*>(def)) {
        if (platform::UpperCase(notNull->ColumnName) == upper) s += u" " + W(rwNOT) + u" " + W(rwNULL);
      } else if (auto* check = dynamic_cast<TVDBConstraintDefCheck*>(def)) {
        // One check definition can hold a minimum, a maximum or both, and a limit that is missing
        // or null is left out.
        if (platform::UpperCase(check->ColumnName) != upper) continue;
        if (check->GetMinValue() != nullptr && !check->GetMinValue()->IsNull())
          s += u" " + W(rwMINVALUE) + u" " + ValueText(*check->GetMinValue(), false);
        if (check->GetMaxValue() != nullptr && !check->GetMaxValue()->IsNull())
          s += u" " + W(rwMAXVALUE) + u" " + ValueText(*check->GetMaxValue(), false);
      }
    }
    return s;
  }

  // The separator sets the layout: the primary key passes a comma and a space to stay on one line,
  // while Indexes passes a line break and a tab to put each column on its own.
  String IndexColumns(const TVDBIndexDef& index, const String& separator) const {
    String s;
    for (int32_t i = 0; i < index.GetColumnCount(); ++i) {
      const TVDBIndexColumn& column = *index.GetIndexColumn(i);
      if (i > 0) s += separator;
      s += Name(column.GetFieldName());
      if (column.GetDescending()) s += u" " + W(rwDESC);
      if (column.GetCaseInsensitive()) s += u" " + W(rwNOCASE);
    }
    return s;
  }

  // One ALTER TABLE statement for each foreign key, with a line break between statements but none
  // after the last. ExportCursor relies on that when it joins the keys of several tables.
  String ForeignKeys() const {
    String s;
    TVDBConstraintDefs& constraints = *FCursor.GetConstraintDefs();
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      auto* fk = dynamic_cast<TVDBConstraintDefForeignKey*>(constraints.GetDef(i));
      if (fk == nullptr) continue;
      if (!s.empty()) s += kCRLF;
      s += W(rwALTER) + u" " + W(rwTABLE) + u" " + TableName() + u" " + W(rwADD) + u" " + W(rwFOREIGN) + u" " +
           W(rwKEY) + u" " + Name(fk->GetName()) + u" (";
      for (size_t c = 0; c < fk->Columns.size(); ++c) s += (c > 0 ? u", " : u"") + Name(fk->Columns[c].ColumnName);
      s += u") " + W(rwREFERENCES) + u" " + Name(fk->ReferencedTableName) + u" ";
      if (fk->MatchType == cfkmtFull) s += W(rwMATCH) + u" " + W(rwFULL) + u" ";
      if (fk->MatchType == cfkmtPartial) s += W(rwMATCH) + u" " + W(rwPARTIAL) + u" ";
      // A default action writes nothing, so a key with both actions at default ends right after
      // the table it refers to, or after the MATCH words.
      if (fk->DeleteAction != cfkaDefault) s += W(rwON) + u" " + W(rwDELETE) + u" " + ActionText(fk->DeleteAction);
      if (fk->UpdateAction != cfkaDefault)
        s += u" " + W(rwON) + u" " + W(rwUPDATE) + u" " + ActionText(fk->UpdateAction);
      s += u";";
    }
    return s;
  }

  String Indexes(bool addDrop) const {
    String s;
    TVDBIndexDefs& indexes = *FCursor.GetIndexDefs();
    for (int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TVDBIndexDef& index = *indexes.GetIndexDef(i);
      if (index.GetPrimary()) continue;
      // The drop names the index through its table and carries IF EXISTS, so the script also runs
      // on a database that lacks the index.
      if (addDrop)
        s += W(rwDROP) + u" " + W(rwINDEX) + u" " + W(rwIF) + u" " + W(rwEXISTS) + u" " + TableName() + u"." +
             Name(index.GetName()) + u";" + kCRLF;
      s += W(rwCREATE) + u" " + (index.GetUnique() ? W(rwUNIQUE) + u" " : String()) + W(rwINDEX) + u" " +
           Name(index.GetName()) + u" " + W(rwON) + u" " + TableName() + u" (" + kCRLF + u"\t" +
           IndexColumns(index, u"," + kCRLF + u"\t") + kCRLF + u");" + kCRLF;
    }
    return s;
  }

  // The insert statement of the cursor's current record.
  String Insert(bool exportBLOBFields) const {
    // Without a column list, the values are matched to columns by position. That works because
    // Create and this method walk the same field definitions in the same order.
    TVDBFieldDefs& fields = *FCursor.GetFieldDefs();
    bool anyBLOB = false;
    for (int32_t i = 0; i < fields.GetCount(); ++i)
      anyBLOB = anyBLOB || IsBLOBBaseFieldType(fields.GetDef(i)->GetBaseFieldType());
    String s = W(rwINSERT) + u" " + W(rwINTO) + u" " + TableName() + u" ";
    // When BLOB fields are left out, positions no longer fit, so the remaining columns are named.
    // With Id, Photo (a BLOB) and Name, the statement lists Id and Name and gives two values. A
    // table without BLOB fields needs no list either way.
    const bool columnList = !exportBLOBFields && anyBLOB;
    if (columnList) {
      String names;
      for (int32_t i = 0; i < fields.GetCount(); ++i) {
        if (IsBLOBBaseFieldType(fields.GetDef(i)->GetBaseFieldType())) continue;
        if (!names.empty()) names += u", ";
        names += Name(fields.GetDef(i)->GetName());
      }
      s += u"(" + names + u") ";
    }
    s += W(rwVALUES) + u" (" + kCRLF;
    bool first = true;
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      const bool blob = IsBLOBBaseFieldType(fields.GetDef(i)->GetBaseFieldType());
      // This must skip the same fields as the column list above, or names and values would no
      // longer pair up.
      if (blob && !exportBLOBFields) continue;
      if (!first) s += u"," + kCRLF;
      first = false;
      s += u"\t" + (blob ? BLOBText(i) : FieldText(i));
    }
    return s + kCRLF + u");" + kCRLF;
  }

 private:
  // Reads from the cursor's current record buffer, so ExportCursor must have loaded a record
  // first. Dates are written as TODATE calls here, unlike the defaults and limits in Column.
  String FieldText(int32_t fieldNo) const {
    TVDBVariant value;
    FCursor.GetFieldValue(value, fieldNo, true, true);
    return ValueText(value, true);
  }
  // Reads the whole BLOB into memory and writes it as MIME64 text inside a TOBLOB call. A missing
  // stream and an empty one are both written as NULL.
  String BLOBText(int32_t fieldNo) const {
    std::unique_ptr<TVDBStream> stream(FTable->InternalCreateBlobStream(&FCursor, false, fieldNo, bomRead));
    const int64_t size = stream != nullptr ? stream->GetSize() : 0;
    if (size <= 0) return u"NULL";
    // ReadBuffer takes a 32-bit count, so a larger size has to be stopped before the cast below
    // cuts it down.
    if (size > INT32_MAX) throw platform::ERangeError(u"Range check error");
    std::string bytes(static_cast<size_t>(size), '\0');
    stream->Seek(0, 0);
    stream->ReadBuffer(bytes.data(), static_cast<int32_t>(size));
    return W(rwTOBLOB) + u" ('" + BufferToMIME64String(bytes.data(), bytes.size()) + u"'," + W(rwMIME64) + u")";
  }

  TVDBLocalCursor& FCursor;
  TVDBTableData* FTable;
  bool FBrackets;
};

// Appends the cursor's statements to script and its foreign keys to foreignKeys.
void ExportCursor(TVDBLocalCursor& cursor, TVDBTableData* table, String& script, String& foreignKeys,
                  bool exportStructure, bool addDropTable, bool exportIndexes, bool addDropIndex, bool exportData,
                  bool exportBLOBFields, bool brackets, bool exportForeignKeys) {
  TExporter exporter(cursor, table, brackets);
  const bool view = cursor.GetIsView();
  if (exportStructure) {
    if (addDropTable) script += exporter.Drop();
    // Puts an empty line before the statement unless the script is still empty, so a script
    // without a drop starts directly with CREATE.
    if (!script.empty()) script += kCRLF;
    script += exporter.Create();
    // The keys go to a text of their own, as a key may refer to a table that the script creates
    // later. They are gathered only along with the structure: without exportStructure the text
    // stays as it was.
    if (exportForeignKeys && !view) {
      const String keys = exporter.ForeignKeys();
      if (!keys.empty()) {
        if (!foreignKeys.empty()) foreignKeys += kCRLF;
        foreignKeys += keys;
      }
    }
  }
  if (exportIndexes && !view) script += exporter.Indexes(addDropIndex);
  if (exportData && !view && table != nullptr) {
    // The loop moves the cursor and overwrites its record buffer, so the caller's position is
    // saved and a separate buffer is put in place of the old one.
    void* saved = cursor.SavePosition();
    void* oldBuffer = cursor.GetCurrentRecordBuffer();
    void* buffer = cursor.AllocateRecordBuffer();
    cursor.SetCurrentRecordBuffer(buffer);
    struct Restore {
      TVDBLocalCursor& Cursor;
      void*& Saved;
      void*& Buffer;
      void* Old;
      // Runs when the loop ends and also when a read raises. The old buffer goes back before the
      // temporary one is freed, so the cursor never points at freed memory, and the position is
      // restored before its saved copy is released.
      ~Restore() {
        Cursor.SetCurrentRecordBuffer(Old);
        Cursor.FreeRecordBuffer(Buffer);
        Cursor.RestorePosition(Saved);
        Cursor.FreePosition(Saved);
      }
    } restore{cursor, saved, buffer, oldBuffer};
    cursor.ClearBLOBStreams(false);
    // Goes before the first record, so that the first grmNext read delivers record one. Any result
    // other than grrOK ends the loop.
    cursor.InternalFirst();
    while (table->GetRecordBuffer(&cursor, grmNext) == grrOK) script += exporter.Insert(exportBLOBFields);
  }
}

}  // namespace

String TVDBLocalCursor::ExportTableToSQL(bool exportStructure, bool addDropTable, bool exportIndexes,
                                         bool addDropIndex, bool exportData, bool exportBLOBFields,
                                         bool bracketsAroundNames, bool exportForeignKeys) {
  String script, foreignKeys;
  // Works on this very cursor, which the caller may have open and positioned; ExportCursor puts
  // position and buffer back after reading the data.
  ExportCursor(*this, FTableData, script, foreignKeys, exportStructure, addDropTable, exportIndexes, addDropIndex,
               exportData, exportBLOBFields, bracketsAroundNames, exportForeignKeys);
  return exportForeignKeys ? script + foreignKeys : script;
}

String TVDBLocalSession::ExportDatabaseToSQL(bool exportStructure, bool addDropTable, bool exportIndexes,
                                             bool addDropIndex, bool exportData, bool exportBLOBFields,
                                             bool bracketsAroundNames, bool exportForeignKeys,
                                             bool exportStoredFunctions, bool exportViews) {
  String script, foreignKeys;
  TVDBWideStringList names;
  GetTablesList(names);
  for (int32_t i = 0; i < names.GetCount(); ++i) {
    // The cursor is made anew for each name and freed at the end of its round, also on continue.
    // For a view, openView is true, so its query runs here even if the view is then skipped.
    std::unique_ptr<TVDBCursor> made(CreateCursor(names.GetStrings(i), true));
    auto* cursor = dynamic_cast<TVDBLocalCursor*>(made.get());
    if (cursor == nullptr || (cursor->GetIsView() && !exportViews)) continue;
    cursor->SetExclusive(false);
    cursor->SetReadOnly(true);
    cursor->SetInMemory(GetInMemory());
    cursor->SetTemporary(GetTemporary());
    // A view's cursor arrives open, while a table's is closed and must be opened before its
    // definitions and records can be read.
    if (!cursor->GetIsView()) cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    ExportCursor(*cursor, cursor->GetTableData(), script, foreignKeys, exportStructure, addDropTable, exportIndexes,
                 addDropIndex, exportData, exportBLOBFields, bracketsAroundNames, exportForeignKeys);
    cursor->CloseTable();
  }
  // A session that is not attached gets no names and so an empty script; the test also keeps it
  // away from ExportStoredFunctionsToSQL, which would raise 12139.
  if (names.GetCount() > 0) {
    // The keys of all tables follow the last table's rows, so every exported table exists and is
    // filled before a key refers to it.
    if (exportForeignKeys) script += kCRLF + foreignKeys;
    if (exportStoredFunctions) ExportStoredFunctionsToSQL(script);
  }
  return script;
}

}  // namespace vdb

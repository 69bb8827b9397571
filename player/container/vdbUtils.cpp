/*
 * Opens media containers, which are databases holding the entries in tblData and the configuration
 * and named blobs in tblSetting, and moves their content in and out. OpenDatabaseAndTable
 * registers a database under ContainerAlias(aliasSuffix); functions that take a suffix reach the
 * same database through that alias with tables or queries of their own, so the suffix must match.
 * OpenMediaContainer joins the steps: open, check for a deployed container, read the
 * configuration, and close again on failure. Entry IDs become file paths through
 * EntryIdToPathParts, which refuses those that could not be relative paths.
 */
#include "player/container/vdbUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "config/clQREConfig.h"
#include "crypto/cvUtils.h"
#include "dbengine/components/VDBBlobStream.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/dataset/Field.h"
#include "foundation/KQfile.h"
#include "foundation/KQfileSys.h"
#include "platform/Deployment.h"
#include "platform/Files.h"
#include "platform/Secure.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"
#include "player/container/VirtualZone.h"

namespace brv {

using platform::AnsiString;
using platform::String;
using platform::StringList;
using vdb::TOleVariant;
using vdb::TVDBBlobStream;
using vdb::TVDBDatabase;
using vdb::TVDBTable;

namespace {

const char16_t kDataTable[] = u"tblData";
const char16_t kSettingTable[] = u"tblSetting";

// The table is named but not opened; callers open it, and the exceptions of that call are theirs
// to handle.
std::unique_ptr<TVDBTable> NewTable(const AnsiString& alias, const String& tableName) {
  auto table = std::make_unique<TVDBTable>(nullptr);
  table->SetDatabaseName(alias);
  table->SetTableName(tableName);
  return table;
}

// A query component on the alias holding the one line of SQL.
std::unique_ptr<vdb::TVDBQuery> NewQuery(const AnsiString& alias, const String& sql) {
  auto query = std::make_unique<vdb::TVDBQuery>(nullptr);
  query->SetDatabaseName(alias);
  query->GetSQL().Clear();
  query->GetSQL().Add(sql);
  return query;
}

// Must run before the database is opened or copied, as both callers do. The password is deciphered
// for this call, and the converted copy is wiped as soon as the engine has been given it.
void SetContainerPassword(TVDBDatabase& database) {
  const platform::SecureString password =
      DecipherWithBuiltInKey(platform::DeploymentSetting("container.password_enciphered"));
  AnsiString ansi = platform::Utf16ToWin1252(std::u16string_view(password.data(), password.size()));
  database.CryptoParams().SetPassword(ansi);
  platform::WipeMemory(ansi.data(), ansi.size());
}

bool FileExists(const String& fileName) {
  struct stat st;
  // stat follows links, so a link to a regular file counts, while a folder of that name does not.
  return stat(platform::Utf16ToUtf8(fileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the ID lies in a folder that the extraction of all entries leaves out.
bool IsExcludedFromExtraction(const String& entryId) {
  const String id = platform::LowerCase(entryId);
  for (const char16_t* folder : {u"noex\\", u"noextract\\", u"dontextract\\"}) {
    const String f = folder;
    // The folder may stand first or further down: "NoEx\a.txt" and "data\noex\a.txt" are left out,
    // but "mynoex\a.txt" is not, because a backslash or the start must come before the name.
    if (id.rfind(f, 0) == 0 || id.find(u"\\" + f) != String::npos) return true;
  }
  return false;
}

}  // namespace

// Reads from the record the table stands on. Exceptions pass through to the caller;
// ReadFileFromTable and ExtractAllEntries both call it inside a try block.
int64_t CopyFieldToStream(TVDBTable& table, const String& fieldName, platform::TStream& to) {
  return table.SaveBlobToStream(&table.FieldByName(fieldName), to);
}

// The one place where the alias is spelled: the suffix "copy" gives "cvqredbcopy". Containers open
// side by side are told apart by their suffix.
AnsiString ContainerAlias(const String& aliasSuffix) { return "cvqredb" + platform::Utf16ToWin1252(aliasSuffix); }

// Accepts or refuses the ID as a whole: after a refusal parts is empty. Unlike the zone's own
// splitting, which drops empty and "." parts, this one treats them as errors.
bool EntryIdToPathParts(const String& entryId, StringList& parts) {
  parts.clear();
  bool ok = !entryId.empty() && entryId[0] != u'\\' && entryId[0] != u'/';
  String part;
  for (size_t i = 0; ok && i <= entryId.size(); ++i) {
    // The loop runs one step past the end and supplies a separator there, so the last part is
    // checked like the others. "a\b.txt" gives a and b.txt, while "a\\b" and "a\" are refused for
    // their empty part.
    const char16_t c = i < entryId.size() ? entryId[i] : u'\\';
    if (c == u'\0') {
      ok = false;
    } else if (c == u'\\' || c == u'/') {
      ok = !part.empty() && part != u"." && part != u"..";
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // A drive: a first part like "C:" or "C:x".
  if (ok && parts.front().size() >= 2 && parts.front()[1] == u':') ok = false;
  // Parts gathered before the error was met are thrown away, so callers cannot use half a path.
  if (!ok) parts.clear();
  return ok;
}

String EntryIdToRelPath(const String& entryId) {
  StringList parts;
  // An accepted ID has at least one part that is not empty, so an empty result clearly means a
  // refusal.
  if (!EntryIdToPathParts(entryId, parts)) return String();
  String path;
  for (const String& p : parts) path += (path.empty() ? u"" : u"/") + p;
  return path;
}

// On success both pointers hold opened objects, on failure both are empty. Whatever they held
// before is given up first.
bool OpenDatabaseAndTable(const String& fileName, std::unique_ptr<TVDBDatabase>& database,
                          std::unique_ptr<TVDBTable>& table, bool exclusive, bool readOnly, const String& aliasSuffix) {
  try {
    // An old table goes before the database it belongs to is replaced.
    table.reset();
    database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(fileName);
    database->Close();
    const AnsiString alias = ContainerAlias(aliasSuffix);
    database->SetDatabaseName(alias);
    // Password, exclusive and read-only mode are set before Open, which works with them.
    SetContainerPassword(*database);
    database->SetExclusive(exclusive);
    database->SetReadOnly(readOnly);
    database->Open();

    // A container opened for writing is brought to the current layout first. One opened read-only
    // cannot be altered and may therefore still lack the Flags field.
    if (!readOnly) {
      table = NewTable(alias, kDataTable);
      table->Open();
      // Two fields mean the older layout without Flags; any other count is taken to have the
      // field.
      if (table->GetFieldDefs().GetCount() == 2) {
        LogDebug(u"New Field \"Flags\" must be added...");
        // The restructure refuses a table that a component holds open, even one of the same
        // session: this component lets go of it first.
        table.reset();
        NewQuery(alias, u"ALTER TABLE tblData ADD (Flags integer DEFAULT 0);")->ExecSQL();
      } else {
        LogDebug(u"Field \"Flags\" already there");
      }
      // Lets go of the table in the branch that changed nothing, so that both cases go on with a
      // newly opened one below.
      table.reset();
    }
    table = NewTable(alias, kDataTable);
    table->Open();
    return true;
  } catch (const std::exception& e) {
    LogError(u"Error opening database and table", e);
    // The table is released before its database, as in CloseDatabaseAndTable.
    table.reset();
    database.reset();
    return false;
  }
}

bool CopyContainerFile(const String& source, const String& target) {
  try {
    TVDBDatabase database(nullptr);
    database.SetDatabaseFileName(source);
    // A separate alias keeps the copy apart from a container that is open under another suffix.
    database.SetDatabaseName(ContainerAlias(u"copy"));
    SetContainerPassword(database);
    AnsiString log;
    if (database.CopyDatabase(log, AnsiString(), target)) return true;
    // CopyDatabase can fail by returning false, with its reasons in the log text, or by an
    // exception; the two cases are logged separately.
    LogError(u"Copy of the container failed: " + platform::Win1252ToUtf16(log));
  } catch (const std::exception& e) {
    LogError(u"Copy of the container failed", e);
  }
  return false;
}

void CloseDatabaseAndTable(std::unique_ptr<TVDBDatabase>& database, std::unique_ptr<TVDBTable>& table) {
  table.reset();
  database.reset();
}

// Needs the database to be open already under the alias of this suffix. The database pointer is
// not passed, so a wrong suffix shows up as a logged error and false.
bool ReadConfigFromDatabase(TQREConfig& config, bool logAll, bool allowEmptyConfig, const String& aliasSuffix) {
  try {
    auto table = NewTable(ContainerAlias(aliasSuffix), kSettingTable);
    table->Open();
    String xml;
    // The configuration is one XML text in the record named "XML". When that record is missing it
    // is created with empty text, and the empty text then goes through the same reading as any
    // other.
    if (table->Locate(u"SettingName", TOleVariant::FromUString(u"XML"), vdb::TLocateOptions::None)) {
      xml = table->FieldByName(u"Setting").GetAsString();
    } else {
      LogDebug(u"Creating Setting entry...");
      table->Insert();
      table->FieldByName(u"SettingName").SetAsString(u"XML");
      table->FieldByName(u"Setting").SetAsString(String());
      table->Post();
    }
    const platform::Integer read = config.ReadFromXMLString(xml);
    bool result = false;
    if (read == 0) {
      result = true;
    } else if (read == 1) {
      // The result 1 is treated as a configuration without XML, which is acceptable if the caller
      // allows it. 0 is success, and any other value is logged as an error and fails.
      if (!allowEmptyConfig) LogError(u"No XML at opening the project!");
      result = allowEmptyConfig;
    } else {
      LogError(u"Error " + platform::IntToStr(read) + u" reading Config.");
    }
    // Runs after a failed reading too, so the log shows the state config was left in.
    if (logAll) config.LogAll();
    return result;
  } catch (const std::exception& e) {
    LogError(u"Error reading XML from table!", e);
    return false;
  }
}

// The presence of the record counts; its value is not read. Exceptions are not caught here, and
// OpenMediaContainer handles them as a failed opening.
bool IsDeployedDatabase(const String& aliasSuffix) {
  auto table = NewTable(ContainerAlias(aliasSuffix), kSettingTable);
  table->Open();
  return table->Locate(u"SettingName", TOleVariant::FromUString(u"deployed"), vdb::TLocateOptions::None);
}

// The caller gets true with database and table open and config filled, or false with both pointers
// empty.
bool OpenMediaContainer(const String& fileName, std::unique_ptr<TVDBDatabase>& database,
                        std::unique_ptr<TVDBTable>& table, TQREConfig& config, bool logAll, bool allowEmptyConfig,
                        bool allowDeployed, platform::Integer openMode, const String& aliasSuffix) {
  bool ok = false;
  try {
    if (!FileExists(fileName)) {
      LogError(u"Databasefile " + fileName + u" can not be found.");
    } else {
      LogDebug(u"open " + Quoted(fileName) + u" with mode " + platform::IntToStr(openMode));
      const bool readOnly = openMode == 1;
      // Mode 1 opens read-only and shared, mode 2 writable and shared, and every other value, 0
      // included, writable and exclusive.
      const bool exclusive = openMode != 1 && openMode != 2;
      // The order matters: the check for a deployed container and the reading of the configuration
      // both go through the alias that this step sets up.
      if (!OpenDatabaseAndTable(fileName, database, table, exclusive, readOnly, aliasSuffix)) {
        LogError(u"Database " + fileName + u" can not be opened.");
      } else if (!allowDeployed && IsDeployedDatabase(aliasSuffix)) {
        LogError(u"Can not open a DKF database.");
      } else if (!ReadConfigFromDatabase(config, logAll, allowEmptyConfig, aliasSuffix)) {
        LogError(u"Config can not be read from Database " + fileName + u".");
      } else {
        ok = true;
      }
    }
  } catch (const std::exception& e) {
    LogError(u"Error opening CVQRE database " + Quoted(fileName), e);
    ok = false;
  }
  // One place cleans up after every failure, the exception included. It also empties the pointers
  // when the file was not found, so objects the caller passed in do not survive a failed call.
  if (!ok) CloseDatabaseAndTable(database, table);
  return ok;
}

bool ReadFileFromTable(const String& fileName, const String& settingName, const String& aliasSuffix) {
  LogDebug(u"ReadFileFromTable...");
  try {
    auto table = NewTable(ContainerAlias(aliasSuffix), kSettingTable);
    table->Open();
    // The record is looked up before the file is opened, so a missing setting leaves an existing
    // target untouched.
    if (!table->Locate(u"SettingName", TOleVariant::FromUString(settingName), vdb::TLocateOptions::None)) {
      LogWarn(u"ID " + settingName + u" can not be found in database.");
      return false;
    }
    platform::TFileStream file(fileName, platform::TFileStream::fmOpenOrCreate);
    // The open mode accepts an existing file; cutting it to nothing keeps the tail of a longer old
    // content from remaining behind the new one.
    file.SetSize(0);
    CopyFieldToStream(*table, u"SettingBlob", file);
    return true;
  } catch (const std::exception& e) {
    LogError(u"Error reading file from database.", e);
    return false;
  }
}

// The load function reads the picture straight from the blob. The stream and its table live just
// for this call, so load must take what it needs before it returns and must not keep a reference.
bool ReadGDIPPictureFromTable(const std::function<void(platform::TStream&)>& load, const String& settingName,
                              const String& aliasSuffix) {
  LogDebug(u"ReadGDIPPictureFromTable...");
  try {
    auto table = NewTable(ContainerAlias(aliasSuffix), kSettingTable);
    table->Open();
    if (table->Locate(u"SettingName", TOleVariant::FromUString(settingName), vdb::TLocateOptions::None)) {
      LogDebug(u"creating TVDBBlobStream...");
      TVDBBlobStream blob(&table->FieldByName(u"SettingBlob"), vdb::bmRead);
      LogDebug(u"TVDBBlobStream created.");
      // An exception from load is caught separately, so the log tells a picture that cannot be
      // decoded from a table that cannot be read.
      try {
        load(blob);
      } catch (const std::exception& e) {
        LogError(u"loading image failed in ReadGDIPPictureFromTable " + platform::Utf8ToUtf16(e.what()));
      }
    }
    LogDebug(u"Image successfully read");
    return true;
  } catch (const std::exception& e) {
    LogError(u"Error reading image from database in ReadGDIPPictureFromTable.", e);
    return false;
  }
}

// On an error midway the list keeps the IDs read so far, so it is complete only when the result is
// true. The query has its own position and does not move the caller's table.
bool ReadAllEntryIDs(StringList& list, const String& aliasSuffix) {
  list.clear();
  try {
    auto query = NewQuery(ContainerAlias(aliasSuffix), u"select ID from tblData order by ID");
    query->Open();
    for (query->First(); !query->GetEof(); query->Next()) list.push_back(query->FieldByName(u"ID").GetAsString());
    return true;
  } catch (const std::exception& e) {
    LogError(u"Error reading all files from CVQRE.", e);
    return false;
  }
}

// Updates the entry, or adds it when the ID is new, within a transaction if the table has a
// database. A failure at any step undoes the pending edit and the transaction.
bool ReplaceEntryFromFile(TVDBTable& table, const String& entryId, const String& fileName) {
  LogDebug(u"file to replace is " + Quoted(entryId) + u" with content of file " + Quoted(fileName));
  TVDBDatabase* database = table.GetDatabase();
  bool started = false;
  try {
    // The source is opened first, so a missing file fails before the index, the record or the
    // transaction is touched.
    platform::TFileStream source(fileName, platform::TFileStream::fmOpenRead);
    // FindKey searches by the active index, so the one for the ID must be chosen. It stays chosen
    // after the call.
    if (table.GetIndexName() != u"idx") table.SetIndexName(u"idx");
    if (database != nullptr) {
      database->StartTransaction();
      // Set after StartTransaction has returned, so a failure in that call does not lead to a
      // Rollback.
      started = true;
    }
    if (table.FindKey({TOleVariant::FromUString(entryId)})) {
      table.Edit();
    } else {
      table.Insert();
      table.FieldByName(u"ID").SetAsString(entryId);
      // A new entry starts with flags 0 if the table has the column; an entry that is replaced
      // keeps the flags it has.
      if (vdb::TField* flags = table.FindField(u"Flags")) flags->SetAsInteger(0);
    }
    {
      // The inner block ends the blob stream before Post, so the record is not posted while the
      // stream is still writing.
      TVDBBlobStream blob(&table.FieldByName(u"Val"), vdb::bmWrite);
      blob.LoadFromStream(source);
    }
    table.Post();
    if (started) database->Commit();
    return true;
  } catch (const std::exception& e) {
    LogError(u"Error replacing file content of CVQRE.", e);
    try {
      // Undoes in reverse order, first the open edit and then the transaction. This has its own
      // try block because either call may throw, and the function reports failure by its result.
      if (table.GetState() == vdb::dsEdit || table.GetState() == vdb::dsInsert) table.Cancel();
      if (started && database->GetInTransaction()) database->Rollback();
    } catch (const std::exception& again) {
      LogError(u"Error replacing file content of CVQRE.", again);
    }
    return false;
  }
}

// Moves the table to the record and leaves it there, which GetEntryStream relies on. The search
// uses the index that is active; unlike ReplaceEntryFromFile, this function does not choose one.
bool FindEntry(const String& entryId, TVDBTable& table, StringList& pathParts, String& foundId) {
  pathParts.clear();
  try {
    if (!table.FindKey({TOleVariant::FromUString(entryId)})) {
      LogError(u"Can not find data " + Quoted(entryId) + u"...");
      return false;
    }
    // An entry whose ID cannot be a path still counts as found. pathParts is empty then, so a
    // caller that wants to write a file must test it.
    if (!EntryIdToPathParts(entryId, pathParts)) LogError(u"Entry name cannot be a path: " + Quoted(entryId));
    foundId = entryId;
    return true;
  } catch (const std::exception& e) {
    LogError(u"Can not find data " + Quoted(entryId) + u"...", e);
    return false;
  }
}

// The stream reads the field of the record that FindEntry moved to, so the table must stay open
// and on that record for as long as the stream is used. Null means that the entry was not found or
// its field could not be opened.
std::unique_ptr<TVDBBlobStream> GetEntryStream(const String& entryId, TVDBTable& table, StringList& pathParts,
                                               String& foundId) {
  if (!FindEntry(entryId, table, pathParts, foundId)) return nullptr;
  try {
    return std::make_unique<TVDBBlobStream>(&table.FieldByName(u"Val"), vdb::bmRead);
  } catch (const std::exception& e) {
    LogError(u"Can not find data " + Quoted(entryId) + u"...", e);
    return nullptr;
  }
}

// Walks the table once and writes each entry that passes the exclusion and the filter. An entry
// that cannot be written makes the result false but does not stop the others, whereas an exception
// ends the walk. fileList is added to, not cleared, and keeps the files written before a failure.
bool ExtractAllEntries(const String& targetFolder, const String& extensionFilter, TVDBTable& table,
                       StringList& fileList, bool useVirtualZone, bool registerCOMLibraries, const String& startFile,
                       bool renameStartFile, bool collectFiles) {
  VirtualZone& zone = GlobalVirtualZone();
  StringList comLibraries;
  bool result = true;
  bool folderFailed = false;
  try {
    const String base = AddTrailingBackslash(targetFolder);
    const String filter = platform::LowerCase(extensionFilter);
    // The start file is renamed just in the zone and when it is an exe; otherwise the names stay
    // as stored.
    const bool renameStart = renameStartFile && useVirtualZone && platform::LowerCase(GetFileExtWithoutDot(startFile)) == u"exe";
    for (table.First(); !table.GetEof(); table.Next()) {
      // Once a folder could not be made, the remaining entries are passed over and the result
      // stays false.
      if (folderFailed) continue;
      String id = table.FieldByName(u"ID").GetAsString();
      if (IsExcludedFromExtraction(id)) continue;
      // Compared without the dot and without regard to case, so a filter "DOCX" takes "a.docx". An
      // empty filter takes everything.
      if (!filter.empty() && platform::LowerCase(GetFileExtWithoutDot(id)) != filter) continue;

      if (renameStart) {
        const String lowerId = platform::LowerCase(id);
        const String lowerStart = platform::LowerCase(startFile);
        // With the start file "app.exe" these are "app.exe", "app.exe.manifest" and
        // "app.exe.config". All three get the blank in the same place, "app .exe" and "app
        // .exe.manifest" for instance, so they still belong together by name.
        const char16_t* what = lowerId == lowerStart                   ? u"Change name of start file to "
                               : lowerId == lowerStart + u".manifest" ? u"Change name of manifest file to "
                               : lowerId == lowerStart + u".config"   ? u"Change name of config file to "
                                                                      : nullptr;
        if (what != nullptr) {
          id = InsertBlankBeforeExtension(id);
          LogDebug(what + Quoted(id));
        }
      }
      StringList parts;
      // Checked after the renaming, because the changed ID is what becomes the path.
      if (!EntryIdToPathParts(id, parts)) {
        LogError(u"Can not create virtual file");
        LogError(u"Entry name cannot be a path: " + Quoted(id));
        result = false;
        continue;
      }
      String relative;
      // Joins with '/' whichever separator the ID used, so the target below the base has one form.
      for (size_t i = 0; i < parts.size(); ++i) relative += (i ? u"/" : u"") + parts[i];
      const String target = base + relative;
      // The zone makes missing parents itself, but for a real file CreateZoneFileStream does not,
      // so they are made here. An entry without a folder part needs none.
      if (!useVirtualZone && parts.size() > 1) {
        // Cuts off the last part and the separator before it: for "a/b.txt" below the base that is
        // 5 + 1 characters, leaving the base and "a".
        const String folder = target.substr(0, target.size() - parts.back().size() - 1);
        if (!platform::MakeFolders(platform::Utf16ToUtf8(folder), 0700)) {
          LogError(u"Can not force d.");
          result = false;
          folderFailed = true;
          continue;
        }
      }
      std::unique_ptr<platform::TStream> file = zone.CreateZoneFileStream(target, useVirtualZone);
      if (!file) {
        LogError(u"Can not create virtual file");
        result = false;
        continue;
      }
      CopyFieldToStream(table, u"Val", *file);
      // Ends the stream before the file is listed, so the lists hold finished files.
      file.reset();
      const String tail = platform::UpperCase(RightPart(id, 4));
      if (useVirtualZone && registerCOMLibraries && (tail == u".DLL" || tail == u".OCX")) comLibraries.push_back(target);
      if (collectFiles) fileList.push_back(target);
    }
    // Registration waits for the end of the walk, when every library collected has been written.
    if (useVirtualZone && registerCOMLibraries) {
      for (const String& library : comLibraries) {
        LogDebug(u"register com dll/ocx...");
        zone.RegisterVirtualCOMLibrary(library, false);
      }
    }
    return result;
  } catch (const std::exception& e) {
    LogError(u"Error on extracting...", e);
    return false;
  }
}

// Applies the same exclusion and filter as ExtractAllEntries; a change to one belongs in the other
// as well. The IDs are given as stored, neither renamed nor checked for being usable as paths.
bool ListExtractableEntries(TVDBTable& table, const String& extensionFilter, StringList& ids) {
  ids.clear();
  try {
    const String filter = platform::LowerCase(extensionFilter);
    for (table.First(); !table.GetEof(); table.Next()) {
      const String id = table.FieldByName(u"ID").GetAsString();
      if (IsExcludedFromExtraction(id)) continue;
      if (!filter.empty() && platform::LowerCase(GetFileExtWithoutDot(id)) != filter) continue;
      ids.push_back(id);
    }
    return true;
  } catch (const std::exception& e) {
    LogError(u"Error on extracting...", e);
    return false;
  }
}

// "report.final.docx" gives "report.final" and "docx". Without a dot the result is false, with the
// whole trimmed name in head and an empty tail, so head is usable in both cases.
bool SplitFileNameAtLastDot(const String& name, String& head, String& tail) {
  const String trimmed = platform::Trim(name);
  head = trimmed;
  tail.clear();
  const size_t dot = trimmed.rfind(u'.');
  if (dot == String::npos) return false;
  head = trimmed.substr(0, dot);
  tail = trimmed.substr(dot + 1);
  return true;
}

// "dir\app.exe" becomes "dir\app .exe". The dots are searched from the end, and the blank goes
// before the first one that is not marked in skip.
String InsertBlankBeforeExtension(const String& name) {
  // ".exe.manifest" and ".exe.config" count as one extension: the dot before "manifest" or "config"
  // is not where the blank goes. The name keeps its spelling.
  const String lower = platform::LowerCase(name);
  // Marks dots by their position in name. The positions are found in the lower-case copy, so this
  // relies on LowerCase keeping the length.
  std::vector<bool> skip(name.size(), false);
  for (const char16_t* compound : {u".exe.manifest", u".exe.config"}) {
    const String c = compound;
    // p is the dot before "exe", and the dot four characters on is the one to pass over. In
    // "app.exe.config" p is 3 and position 7 is marked, so the blank goes before position 3.
    for (size_t p = lower.find(c); p != String::npos; p = lower.find(c, p + 1)) skip[p + 4] = true;
  }
  // Limits the search to the file name; a dot in a folder name must not receive the blank.
  const size_t nameStart = name.find_last_of(u"\\/") == String::npos ? 0 : name.find_last_of(u"\\/") + 1;
  // i is one more than the position looked at, so the unsigned counter can stop at 0 without
  // wrapping.
  for (size_t i = name.size(); i > nameStart; --i) {
    if (name[i - 1] == u'.' && !skip[i - 1]) return name.substr(0, i - 1) + u" " + name.substr(i - 1);
  }
  // A name without a usable dot gets a blank and a dot at its end: "tool" becomes "tool .".
  return name + u" .";
}

}  // namespace brv

// The database component's rebuilds (compact, repair, change of settings, copy) and tables saved to
// and loaded from one stream or file.
//
// A rebuild writes a new database file through a whole-file replacement (VDBFileReplacement.h):
// under a temporary name beside the target, it copies the stored functions and every table into it
// (structure and records through the table component's repair, then the foreign keys once every
// table is there), closes both databases and puts the new file in the target's place. The target is
// never deleted first: until the rename it is whole, and a failure removes the temporary file.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBExceptionText.h"
#include "dbengine/components/VDBFileReplacement.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "platform/Bytes.h"
#include "platform/DbFile.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

platform::DbFileSystem* TVDBDatabase::RebuildFileSystem = nullptr;

namespace {

constexpr char16_t kOnlyDiskDatabase[] = u"Operation can be performed only on disk database";
String ErrorText() { return CurrentExceptionText(String()); }

std::string FilePath(const AnsiString& ansiName, const String& wideName, bool ansiFirst) {
  if (ansiFirst ? ansiName.empty() : !wideName.empty()) return platform::Utf16ToUtf8(wideName);
  return AnsiFileNameToPath(ansiName);
}

// Restores a flag of the component when the run ends, however it ends.
struct RestoreFlag {
  bool& Flag;
  bool Saved;
  ~RestoreFlag() { Flag = Saved; }
};

}  // namespace

// ---- The four rebuilds -------------------------------------------------------------------------------

void TVDBDatabase::CompactDatabase() {
  if (FInMemory || FTemporary) throw EVDBException(10740, kOnlyDiskDatabase);
  AnsiString log;
  if (!RebuildDatabase(false, log, false, nullptr, nullptr, AnsiString(), String()))
    throw EVDBException(10739, u"Cannot compact database file '%s', repair database is recommended. Error log: %s",
                        {DatabaseShownName(), platform::Win1252ToUtf16(log)});
}

bool TVDBDatabase::RepairDatabase(AnsiString& log, bool useLowLevelTableAccess) {
  if (FInMemory || FTemporary) throw EVDBException(10741, kOnlyDiskDatabase);
  return RebuildDatabase(true, log, useLowLevelTableAccess, nullptr, nullptr, AnsiString(), String());
}

bool TVDBDatabase::RepairDatabase(bool useLowLevelTableAccess) {
  AnsiString log;
  return RepairDatabase(log, useLowLevelTableAccess);
}

bool TVDBDatabase::ChangeDatabaseSettings(const TVDBOptionsEditor* options, const TVDBCryptoParamsEditor* cryptoParams) {
  if (FInMemory || FTemporary) throw EVDBException(50029, kOnlyDiskDatabase);
  AnsiString log;
  return RebuildDatabase(false, log, false, options, cryptoParams, AnsiString(), String());
}

bool TVDBDatabase::CopyDatabase(AnsiString& log, const AnsiString& newDatabaseFileName,
                                const String& newDatabaseFileNameUnicode) {
  CheckDisconnected();
  return RebuildDatabase(false, log, false, nullptr, nullptr, newDatabaseFileName, newDatabaseFileNameUnicode);
}

bool TVDBDatabase::CopyDatabase(const AnsiString& newDatabaseFileName, const String& newDatabaseFileNameUnicode) {
  AnsiString log;
  return CopyDatabase(log, newDatabaseFileName, newDatabaseFileNameUnicode);
}

// ---- The worker ----------------------------------------------------------------------------------

bool TVDBDatabase::RebuildDatabase(bool repair, AnsiString& log, bool useLowLevelTableAccess,
                                   const TVDBOptionsEditor* options, const TVDBCryptoParamsEditor* cryptoParams,
                                   const AnsiString& newDatabaseFileName, const String& newDatabaseFileNameUnicode) {
  log.clear();
  RestoreFlag readOnly{FReadOnly, FReadOnly};
  FReadOnly = true;
  const bool copying = !newDatabaseFileName.empty() || !newDatabaseFileNameUnicode.empty();
  TVDBDatabaseOperation operation = repair ? dbopRepair : dbopCompact;
  if (options != nullptr || cryptoParams != nullptr) operation = dbopChangeDatabaseSettings;
  if (copying) operation = dbopCopy;
  const bool lowLevel = repair && useLowLevelTableAccess;
  CheckInactive();
  if (!copying && !FExclusive)
    throw EVDBException(10743, u"Database '%s' is not opened in exclusive mode", {platform::Win1252ToUtf16(FDatabaseName)});

  platform::DbFileSystem& files = RebuildFileSystem != nullptr ? *RebuildFileSystem : platform::PosixDbFileSystem();
  const std::string sourcePath = FilePath(FDatabaseFileName, FDatabaseFileNameUnicode, false);
  const std::string target =
      copying ? FilePath(newDatabaseFileName, newDatabaseFileNameUnicode, true) : sourcePath;
  const String targetText = platform::Utf8ToUtf16(target);
  const String sourceText = platform::Win1252ToUtf16(FDatabaseFileName.empty()
                                                         ? platform::Utf16ToWin1252(FDatabaseFileNameUnicode)
                                                         : FDatabaseFileName);
  // Beside the target, so that the final rename stays inside one file system; a copy to a new file
  // takes the source's permission bits.
  std::unique_ptr<TVDBFileReplacement> replacement;
  try {
    replacement = std::make_unique<TVDBFileReplacement>(files, target, targetText, copying ? sourcePath : std::string());
  } catch (...) {
    log += platform::Utf16ToWin1252(
        platform::Format(u"Cannot create database file '%s' due to error: %s", {targetText, ErrorText()}));
    return false;
  }
  replacement->CloseStream();
  const std::string temporary = replacement->TempPath();
  const String temporaryText = platform::Utf8ToUtf16(temporary);
  auto note = [&](const String& text) { log += platform::Utf16ToWin1252(text); };
  auto progress = [&](double value) {
    bool abort = false;
    if (OnProgress) OnProgress(this, value, operation, abort);
    return abort;
  };

  auto fresh = std::make_unique<TVDBDatabase>(nullptr);
  fresh->SetSessionName(FSessionName);
  fresh->SetDatabaseName(GenerateUniqueName("TempDatabase"));
  fresh->SetDatabaseFileName(temporaryText);
  fresh->Options().Assign(options != nullptr ? *options : FOptions);
  fresh->CryptoParams().Assign(cryptoParams != nullptr ? cryptoParams : FCryptoParams.get());
  fresh->LockParams().Assign(FLockParams);
  fresh->SetExclusive(true);
  // Leaves nothing of the run behind but the target, whole, and this component disconnected.
  auto discard = [&] {
    try {
      fresh->Close();
    } catch (...) {
    }
    try {
      Close();
    } catch (...) {
    }
    replacement.reset();
    return false;
  };
  auto aborted = [&] {
    note(u"\r\nOperation aborted");
    return discard();
  };

  try {
    fresh->CreateDatabase();
  } catch (...) {
    note(platform::Format(u"Cannot create database file '%s' due to error: %s", {temporaryText, ErrorText()}));
    return discard();
  }
  TVDBWideStringList tableNames;
  try {
    Open();
  } catch (...) {
    note(platform::Format(u"Cannot open database file '%s' due to error: %s", {sourceText, ErrorText()}));
    return discard();
  }
  try {
    GetTablesList(&tableNames);
  } catch (...) {
    note(platform::Format(u"Cannot get table names list from database file %s due to error: '%s'",
                          {sourceText, ErrorText()}));
    return discard();
  }
  if (progress(0)) return aborted();
  try {
    fresh->Open();
  } catch (...) {
    note(platform::Format(u"Cannot open database file '%s' due to error: %s", {temporaryText, ErrorText()}));
    return discard();
  }
  // Stored functions: a list that cannot be read is read again once; a script that does not take in
  // the new file is left out, as it stands.
  {
    TVDBWideStringList functionNames;
    TVDBWideStringList functionScripts;
    bool listed = false;
    String failure;
    for (int attempt = 0; attempt < 2 && !listed; ++attempt) {
      try {
        functionNames.Clear();
        functionScripts.Clear();
        FHandle->GetStoredFunctions(&functionNames, &functionScripts, false);
        listed = true;
      } catch (...) {
        failure = ErrorText();
      }
    }
    if (!listed) {
      note(platform::Format(u"Cannot read stored functions from database file '%s' due to error: %s",
                            {sourceText, failure}));
      return discard();
    }
    for (int32_t i = 0; i < functionScripts.GetCount(); ++i) {
      try {
        fresh->GetHandle()->CreateStoredFunction(functionScripts.GetStrings(i));
      } catch (...) {
      }
    }
  }

  const int32_t tableCount = tableNames.GetCount();
  std::vector<std::unique_ptr<TVDBForeignKeyDefs>> foreignKeys;
  if (tableCount > 0) {
    TVDBTable table(nullptr);
    table.SetSessionName(FSessionName);
    table.SetDatabaseName(FDatabaseName);
    // A copy may run while others use the file: its tables are read without the exclusive lock.
    table.SetExclusive(FExclusive);
    table.OnProgress = OnTableProgress;
    for (int32_t i = 0; i < tableCount; ++i) {
      table.Close();
      table.SetTableName(tableNames.GetStrings(i));
      foreignKeys.push_back(std::make_unique<TVDBForeignKeyDefs>());
      auto copy = [&] {
        try {
          return table.RepairTable(log, lowLevel, fresh.get(), foreignKeys.back().get());
        } catch (...) {
          note(ErrorText() + u"\r\n");
        }
        return false;
      };
      bool copied = copy();
      if (!copied && !repair) return aborted();
      if (!copied) {
        // A repair leaves out nothing that the file still holds readable: a table that failed once
        // (a read that failed for a moment) is copied again from the start; one that fails again
        // keeps the whole file as it is.
        try {
          table.Close();
          TVDBTable partial(nullptr);
          partial.SetSessionName(FSessionName);
          partial.SetDatabaseName(fresh->GetDatabaseName());
          partial.SetTableName(tableNames.GetStrings(i));
          if (partial.GetExists()) partial.DeleteTable(true);
          foreignKeys.back() = std::make_unique<TVDBForeignKeyDefs>();
          copied = copy();
        } catch (...) {
          note(ErrorText() + u"\r\n");
        }
        if (!copied) {
          note(platform::Format(u"Cannot repair table '%s': the database file '%s' is left as it was\r\n",
                                {tableNames.GetStrings(i), sourceText}));
          return discard();
        }
      }
      if (progress(static_cast<double>(i + 1) * 100 / tableCount)) return aborted();
    }
    table.Close();
    table.SetDatabaseName(fresh->GetDatabaseName());
    for (int32_t i = 0; i < tableCount; ++i) {
      table.SetTableName(tableNames.GetStrings(i));
      const TVDBForeignKeyDefs& keys = *foreignKeys[static_cast<size_t>(i)];
      for (int32_t k = 0; k < keys.GetCount(); ++k) {
        try {
          try {
            table.AddForeignKey(*keys.GetDef(k));
          } catch (...) {
            // Once more, for a failure of the moment; a key the data does not fit fails again.
            table.Close();
            table.AddForeignKey(*keys.GetDef(k));
          }
        } catch (...) {
          note(platform::Format(u"Cannot add foreign key '%s' to table '%s' due to error: ",
                                {keys.GetDef(k)->Name, tableNames.GetStrings(i)}) +
               u"\r\n" + ErrorText() + u"\r\n");
        }
      }
    }
  }
  try {
    fresh->Close();
  } catch (...) {
    note(platform::Format(u"Cannot close database file '%s' due to error: %s", {temporaryText, ErrorText()}));
    return discard();
  }
  try {
    Close();
  } catch (...) {
    note(platform::Format(u"Cannot close database file '%s' due to error: %s", {sourceText, ErrorText()}));
    return discard();
  }

  // The new file reaches the disk, then takes the target's name (VDBFileReplacement.h).
  try {
    if (const int rc = replacement->Commit(); rc != 0)
      note(platform::Format(u"Warning - cannot sync the folder of database file '%s': %s",
                            {targetText, platform::Utf8ToUtf16(platform::SystemErrorText(rc))}) +
           u"\r\n");
  } catch (...) {
    note(platform::Format(u"Cannot replace database file '%s' due to error: %s", {targetText, ErrorText()}));
    return discard();
  }
  progress(100);
  return true;
}

// ---- Tables into a stream ------------------------------------------------------------------------

void TVDBDatabase::PrepareTransferTable(TVDBTable& table) const {
  table.SetSessionName(FSessionName);
  // In memory first: that setter names the engine's own memory database.
  table.SetInMemory(FInMemory);
  table.SetDatabaseName(FDatabaseName);
}

void TVDBDatabase::SaveTablesToStream(TVDBWideStringList* tableList, TStream& stream,
                                      TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                      int32_t blockSize) {
  if (tableList == nullptr) throw EVDBException(11609, u"Nil pointer occured");
  const int32_t count = tableList->GetCount();
  uint8_t bytes[4];
  platform::PutLE32(bytes, static_cast<uint32_t>(count));
  WriteBufferToStream(bytes, 4, stream, 11339);
  if (count <= 0) return;
  TVDBTable table(this);
  PrepareTransferTable(table);
  for (int32_t i = 0; i < count; ++i) {
    table.SetTableName(tableList->GetStrings(i));
    table.SaveTableToStream(stream, compressionAlgorithm, compressionMode, blockSize);
  }
}

void TVDBDatabase::SaveAllTablesToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                                         uint8_t compressionMode, int32_t blockSize) {
  TVDBWideStringList tables;
  GetTablesList(&tables);
  SaveTablesToStream(&tables, stream, compressionAlgorithm, compressionMode, blockSize);
}

void TVDBDatabase::LoadAllTablesFromStream(TStream& stream) {
  uint8_t bytes[4];
  ReadBufferFromStream(bytes, 4, stream, 11342);
  const auto count = static_cast<int32_t>(platform::GetLE32(bytes));
  if (count <= 0) return;
  TVDBTable table(this);
  PrepareTransferTable(table);
  // Each table's stream names its table; a count larger than the stream holds ends with the load's
  // error at the stream's end.
  for (int32_t i = 0; i < count; ++i) {
    table.SetTableName(String());
    table.LoadTableFromStream(stream);
  }
}

void TVDBDatabase::SaveTablesToFile(TVDBWideStringList* tableList, const AnsiString& fileName,
                                    const String& fileNameUnicode, TCompressionAlgorithm compressionAlgorithm,
                                    uint8_t compressionMode, int32_t blockSize) {
  if (tableList == nullptr) throw EVDBException(11609, u"Nil pointer occured");
  TVDBFileReplacement target = TVDBFileReplacement::Named(MaintenanceFileSystem(), fileName, fileNameUnicode);
  SaveTablesToStream(tableList, *target.Stream(), compressionAlgorithm, compressionMode, blockSize);
  target.Commit();
}

void TVDBDatabase::SaveAllTablesToFile(const AnsiString& fileName, const String& fileNameUnicode,
                                       TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                       int32_t blockSize) {
  TVDBWideStringList tables;
  GetTablesList(&tables);
  SaveTablesToFile(&tables, fileName, fileNameUnicode, compressionAlgorithm, compressionMode, blockSize);
}

void TVDBDatabase::LoadAllTablesFromFile(const AnsiString& fileName, const String& fileNameUnicode) {
  LoadAllTablesFromStream(*OpenFileForLoad(fileName, fileNameUnicode));
}

}  // namespace vdb

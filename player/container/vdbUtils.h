// vdbUtils: the player's routines on a media container, a database file of the engine with the
// tables "tblData" (ID string, Flags integer default 0, Val BLOB; index "idx" on ID, unique, ignoring
// case) and "tblSetting" (SettingName, Setting text, SettingBlob BLOB).
//
// Every routine reaches the container through the alias "cvqredb" + an alias suffix, opened with the
// password of the deployment setting "container.password_enciphered" (deciphered with the built-in
// key; never logged). Routines report failure by their result and an error line in the global log,
// never by raising. The open routines hand the caller the database and the open "tblData" table
// (caller-owned); the other routines make and free their own components on the alias. Opening a
// container for writing may add the column Flags, and ReadAllEntryIDs lists the IDs, through SQL run
// by the query component: the program installs the engine's SQL statements
// (vdb::InstallSQLStatements) before.
//
// Entry IDs come from the container and are outside input: an ID becomes a path only through
// EntryIdToPathParts, which refuses what could leave the target folder. ReplaceEntryFromFile and
// ExtractAllEntries run on the caller's open "tblData" table; ReplaceEntryFromFile may run on the
// save-back thread while nothing else touches that table. Everything else is for one thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/Stream.h"
#include "platform/Types.h"

namespace vdb {
class TVDBDatabase;
class TVDBTable;
class TVDBBlobStream;
}  // namespace vdb

namespace brv {

class TQREConfig;

// The alias "cvqredb" followed by the suffix.
platform::AnsiString ContainerAlias(const platform::String& aliasSuffix);

// The parts of an entry ID (or another name from the container) split at "\" and "/": false, with
// parts empty, when a part is empty, "." or "..", when the ID holds a NUL, begins with a separator
// or names a drive ("C:").
bool EntryIdToPathParts(const platform::String& entryId, platform::StringList& parts);
// The parts joined with '/'; empty when refused.
platform::String EntryIdToRelPath(const platform::String& entryId);

bool OpenDatabaseAndTable(const platform::String& fileName, std::unique_ptr<vdb::TVDBDatabase>& database,
                          std::unique_ptr<vdb::TVDBTable>& table, bool exclusive, bool readOnly,
                          const platform::String& aliasSuffix);
// Writes a copy of the container file (it may be open, also in another process) to target: its
// committed state, without its journal, under a temporary name renamed over target when complete.
bool CopyContainerFile(const platform::String& source, const platform::String& target);
void CloseDatabaseAndTable(std::unique_ptr<vdb::TVDBDatabase>& database, std::unique_ptr<vdb::TVDBTable>& table);
bool ReadConfigFromDatabase(TQREConfig& config, bool logAll, bool allowEmptyConfig, const platform::String& aliasSuffix);
// Raises what the engine raises when "tblSetting" cannot be read.
bool IsDeployedDatabase(const platform::String& aliasSuffix);
// Open modes: 1 shared read-only, 2 shared read/write, any other exclusive read/write.
bool OpenMediaContainer(const platform::String& fileName, std::unique_ptr<vdb::TVDBDatabase>& database,
                        std::unique_ptr<vdb::TVDBTable>& table, TQREConfig& config, bool logAll,
                        bool allowEmptyConfig, bool allowDeployed, platform::Integer openMode,
                        const platform::String& aliasSuffix);
// Writes the SettingBlob of a "tblSetting" row to the file.
bool ReadFileFromTable(const platform::String& fileName, const platform::String& settingName,
                       const platform::String& aliasSuffix);
// Lets load read the SettingBlob of a "tblSetting" row; True also when the row is missing.
bool ReadGDIPPictureFromTable(const std::function<void(platform::TStream&)>& load, const platform::String& settingName,
                              const platform::String& aliasSuffix);
bool ReadAllEntryIDs(platform::StringList& list, const platform::String& aliasSuffix);
// The rows of "tblData" that the index "idx" finds for the ID (its case ignored) get the file's
// bytes in one transaction, keeping their stored spelling; when none is found a row is inserted.
// A file that cannot be read changes nothing. Whether the entry now holds the file.
bool ReplaceEntryFromFile(vdb::TVDBTable& table, const platform::String& entryId, const platform::String& fileName);
// Finds the entry on the table's current index (its row becomes current); false (logged) when it is
// not there. pathParts receives the ID's parts (EntryIdToPathParts; empty when it cannot be a path).
bool FindEntry(const platform::String& entryId, vdb::TVDBTable& table, platform::StringList& pathParts,
               platform::String& foundId);
// A read stream on the entry's bytes found as FindEntry finds it, or nothing (logged).
std::unique_ptr<vdb::TVDBBlobStream> GetEntryStream(const platform::String& entryId, vdb::TVDBTable& table,
                                                    platform::StringList& pathParts, platform::String& foundId);
// Writes the BLOB field of the table's current row to the stream at its position, in one pass from
// the container's pages (deciphered and decompressed on the way, in pieces of a few MB, never held
// whole); raises on a damaged value or a failed write. Answers the bytes written.
int64_t CopyFieldToStream(vdb::TVDBTable& table, const platform::String& fieldName, platform::TStream& to);
// Writes every extractable entry below the target folder (a zone path when useVirtualZone). False
// when any entry could not be written.
bool ExtractAllEntries(const platform::String& targetFolder, const platform::String& extensionFilter,
                       vdb::TVDBTable& table, platform::StringList& fileList, bool useVirtualZone,
                       bool registerCOMLibraries, const platform::String& startFile, bool renameStartFile,
                       bool collectFiles);
// The IDs of the entries that the extraction of all entries writes (the excluded folders and the
// extension filter applied), in the table's order; false (logged) when the table cannot be read.
bool ListExtractableEntries(vdb::TVDBTable& table, const platform::String& extensionFilter,
                            platform::StringList& ids);
bool SplitFileNameAtLastDot(const platform::String& name, platform::String& head, platform::String& tail);
platform::String InsertBlankBeforeExtension(const platform::String& name);

}  // namespace brv

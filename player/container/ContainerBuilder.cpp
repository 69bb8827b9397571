/*
 * Writes a new encrypted database file and fills its two tables from a description, in a single
 * pass. The cipher settings must be in place before the file is created, and the tables reach the
 * open database through the shared alias. Each table is released before the next step, and the
 * database is closed last. Failures leave as exceptions.
 */
#include "player/container/ContainerBuilder.h"

#include <sys/stat.h>

#include "crypto/cvUtils.h"
#include "dbengine/components/VDBBlobStream.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/dataset/Field.h"
#include "platform/Deployment.h"
#include "platform/Secure.h"
#include "platform/Text.h"

namespace brv {

using platform::AnsiString;
using platform::String;

namespace {

const AnsiString kBuilderAlias = "brvcontainerbuilder";

// The stream ends with this call, so it is gone before the caller posts the record. With no bytes
// nothing is written, and the possibly null data pointer of an empty vector is not passed on.
void WriteBlob(vdb::TField& field, const std::vector<uint8_t>& bytes) {
  vdb::TVDBBlobStream blob(&field, vdb::bmWrite);
  if (!bytes.empty()) blob.WriteBuffer(bytes.data(), int32_t(bytes.size()));
}

std::unique_ptr<vdb::TVDBTable> NewTable(const String& name) {
  auto table = std::make_unique<vdb::TVDBTable>(nullptr);
  table->SetDatabaseName(kBuilderAlias);
  table->SetTableName(name);
  return table;
}

}  // namespace

void BuildContainer(const String& fileName, const TContainerContents& contents) {
  struct stat st;
  // lstat looks at the name itself, so even a symbolic link whose target is gone counts as
  // existing.
  if (lstat(platform::Utf16ToUtf8(fileName).c_str(), &st) == 0) {
    throw platform::Exception(u"The container " + fileName + u" exists already");
  }
  vdb::TVDBDatabase database(nullptr);
  database.SetDatabaseFileName(fileName);
  database.SetDatabaseName(kBuilderAlias);
  {
    // The block keeps the clear password short-lived: the deciphered text goes at its end, and the
    // converted copy is overwritten once the database has it. An empty result counts as a failure,
    // so no container is built on an empty password.
    const platform::SecureString password =
        DecipherWithBuiltInKey(platform::DeploymentSetting("container.password_enciphered"));
    if (password.empty()) throw platform::Exception(u"The container password cannot be deciphered");
    AnsiString ansi = platform::Utf16ToWin1252(std::u16string_view(password.data(), password.size()));
    database.CryptoParams().SetCryptoAlgorithm(vdb::craRijndael_128);
    database.CryptoParams().SetCryptoMode(vdb::acmCBC);
    database.CryptoParams().SetPassword(ansi);
    platform::WipeMemory(ansi.data(), ansi.size());
  }
  database.CreateDatabase();
  database.Open();

  auto data = NewTable(u"tblData");
  data->GetFieldDefs().Add(u"ID", vdb::ftWideString, 255, true);
  // The same flag guards the value set for each entry below; the two must agree, or the loop would
  // ask for a field that the table lacks.
  if (!contents.WithoutFlags) data->GetFieldDefs().Add(u"Flags", vdb::ftInteger);
  data->GetFieldDefs().Add(u"Val", vdb::ftBlob);
  // Entries "a.txt" and "A.TXT" in one description collide here: the Post of the second raises and
  // the build ends.
  data->GetIndexDefs().Add(u"idx", u"ID", vdb::TIndexOptions::ixUnique | vdb::TIndexOptions::ixCaseInsensitive);
  data->CreateTable();
  data->Open();
  for (const TContainerEntry& entry : contents.Entries) {
    data->Append();
    data->FieldByName(u"ID").SetAsString(entry.ID);
    if (!contents.WithoutFlags) data->FieldByName(u"Flags").SetAsInteger(0);
    WriteBlob(data->FieldByName(u"Val"), entry.Val);
    data->Post();
  }
  data.reset();

  auto settings = NewTable(u"tblSetting");
  settings->GetFieldDefs().Add(u"SettingName", vdb::ftWideString, 64);
  settings->GetFieldDefs().Add(u"Setting", vdb::ftWideMemo);
  settings->GetFieldDefs().Add(u"SettingBlob", vdb::ftBlob);
  settings->CreateTable();
  settings->Open();
  auto addRow = [&](const TContainerSetting& row) {
    settings->Append();
    settings->FieldByName(u"SettingName").SetAsString(row.SettingName);
    settings->FieldByName(u"Setting").SetAsString(row.Setting);
    WriteBlob(settings->FieldByName(u"SettingBlob"), row.SettingBlob);
    settings->Post();
  };
  // An XML text that is set but empty still gives a row; only an unset one gives none.
  if (contents.XML) addRow({u"XML", *contents.XML, {}});
  for (const TContainerSetting& row : contents.Settings) addRow(row);
  settings.reset();
  database.Close();
}

}  // namespace brv

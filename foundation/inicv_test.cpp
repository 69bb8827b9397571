/*
 * Tests the settings object against in-memory registry hives. The fixture installs the hives and a
 * version before each test, and its helpers read and write values without going through TCVIni.
 * That lets the tests check what was really stored and plant values that the setters would refuse.
 */
#include "foundation/inicv.h"

#include <gtest/gtest.h>

#include "foundation/language.h"
#include "platform/Registry.h"

namespace brv {
namespace {

class CVIniTest : public ::testing::Test {
 protected:
  // This must run before a test makes its TCVIni, whose constructor fixes the key from the version
  // and the machine hive.
  void SetUp() override {
    platform::SetRegistryHives(user_, machine_);
    ProfileVersion = u"5";
  }
  // Hives and version are process-wide and would otherwise carry over into the next test.
  void TearDown() override {
    platform::SetRegistryHives(nullptr, nullptr);
    ProfileVersion.clear();
  }
  // Reads an integer under HKEY_CURRENT_USER.
  static bool ReadUser(const String& key, const String& name, Integer& out) {
    // Returns false and leaves out unchanged when the key or the value is missing, so absence can
    // be told from a stored 0.
    platform::TRegistry reg(platform::KEY_READ);
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return false;
    out = reg.ReadInteger(name);
    return true;
  }
  // A failed ASSERT_TRUE leaves only this helper; the calling test runs on.
  static void WriteUser(const String& key, const String& name, Integer value) {
    platform::TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteInteger(name, value);
  }

  // The test framework makes a new fixture object for each test, so every test gets its own hives.
  std::shared_ptr<platform::RegistryHive> user_ = platform::MakeMemoryHive(true);
  std::shared_ptr<platform::RegistryHive> machine_ = platform::MakeMemoryHive(true);
};

// The "5" is the version set in SetUp.
const String kPlayerKey = u"SOFTWARE\\Kestov\\Brelvane\\5\\Player";

TEST_F(CVIniTest, DefaultProfilePathAndNothingWrittenAtCreation) {
  TCVIni ini;
  EXPECT_EQ(ini.GetPath(), u"SOFTWARE\\Kestov\\Brelvane");
  EXPECT_EQ(ini.GetPlayerKey(), kPlayerKey);
  Integer v = 0;
  // The value must be absent, not merely 0; the reads below then return the defaults.
  EXPECT_FALSE(ReadUser(kPlayerKey, u"Language", v));
  EXPECT_EQ(ini.GetLanguage(), 0);
  EXPECT_FALSE(ini.Dbg->GetAsBoolean());
  EXPECT_EQ(ini.BRLRegMode->GetAsInteger(), 0);
}

TEST_F(CVIniTest, ProfilePathFromTheMachineKey) {
  {
    platform::TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Kestov\\Profiles", true));
    reg.WriteString(u"Brelvane", u"SOFTWARE\\Other");
  }
  // Made only after the machine value is written, since the path is taken at construction.
  TCVIni ini;
  EXPECT_EQ(ini.GetPlayerKey(), u"SOFTWARE\\Other\\5\\Player");
}

TEST_F(CVIniTest, LanguageIsValidatedAndStoredAtOnce) {
  TCVIni ini;
  // Makes sure that the validation below cannot lean on the text object.
  ASSERT_EQ(GlobalLanguage, nullptr);
  ini.SetLanguage(30000);  // works before the text object exists
  Integer v = 0;
  ASSERT_TRUE(ReadUser(kPlayerKey, u"Language", v));
  EXPECT_EQ(v, 30000);
  EXPECT_EQ(ini.GetLanguage(), 30000);

  // None of these three denotes a language, so the stored 30000 must survive them.
  ini.SetLanguage(12345);
  ini.SetLanguage(100);
  ini.SetLanguage(-1);
  EXPECT_EQ(ini.GetLanguage(), 30000);

  ini.SetLanguage(0);
  EXPECT_EQ(ini.GetLanguage(), 0);

  // Written directly, because SetLanguage refuses 100.
  WriteUser(kPlayerKey, u"Language", 100);
  EXPECT_EQ(ini.GetLanguage(), 20000);
}

TEST_F(CVIniTest, PdfReaderVersionValuesRoundTrip) {
  TCVIni ini;
  ini.BRLInstPDFViewerMajor->SetAsInteger(5);
  ini.BRLInstPDFViewerBuild->SetAsInteger(77);
  Integer v = 0;
  ASSERT_TRUE(ReadUser(kPlayerKey, u"BRLInstPDFViewerMajor", v));
  EXPECT_EQ(v, 5);
  // A second object sees the value only if the first one really wrote it to the registry.
  TCVIni again;
  EXPECT_EQ(again.BRLInstPDFViewerBuild->GetAsInteger(), 77);
  EXPECT_EQ(again.BRLInstPDFViewerMinor->GetAsInteger(), 0);
  EXPECT_THROW(again.BRLRegMode->GetAsBoolean(), platform::Exception);
}

TEST_F(CVIniTest, LanguageOfAnotherTypeReadsAsAutomatic) {
  {
    platform::TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kPlayerKey, true));
    // "de" is a valid token, but the setting is read as an integer, so the string type makes the
    // read raise and GetLanguage returns 0.
    reg.WriteString(u"Language", u"de");
  }
  TCVIni ini;
  EXPECT_EQ(ini.GetLanguage(), 0);
}

}  // namespace
}  // namespace brv

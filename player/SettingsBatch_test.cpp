/*
 * Checks that registry changes made while a batch is open stay in its view until the commit, and
 * what the commit then leaves in the real hive. The helpers go through whichever hives are
 * installed, so the same call reaches the view during a batch and the real hive after it. A batch
 * picks up the installed hive in its constructor, so a test that needs a particular hive installs
 * it first. To see what reached the disk, the tests read the file's text or install a new hive on
 * the same path.
 */
#include "player/SettingsBatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/Registry.h"
#include "platform/Text.h"
#include "player/container/PlayerTestLog.h"

namespace brv {
namespace {

using platform::HKEY_CURRENT_USER;
using platform::RegRoot;
using platform::String;
using platform::TRegistry;

// A hive that counts the changes that reach it.
class CountingHive : public platform::RegistryHive {
 public:
  explicit CountingHive(std::shared_ptr<platform::RegistryHive> real) : real_(std::move(real)) {}
  bool IsWritable() const override { return real_->IsWritable(); }
  void Read(const std::function<void(const platform::RegKeyNode&)>& fn) override { real_->Read(fn); }
  void Modify(const std::function<bool(platform::RegKeyNode&)>& fn) override {
    // Counted before forwarding, so a change that raises or is turned down by fn counts as well.
    ++changes;
    real_->Modify(fn);
  }
  int changes = 0;

 private:
  std::shared_ptr<platform::RegistryHive> real_;
};

// A failed ASSERT_TRUE leaves only this helper; the calling test runs on with the failure
// recorded.
void Write(const String& key, const String& name, const String& value) {
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteString(name, value);
}

String ReadText(const String& key, const String& name) {
  TRegistry reg(platform::KEY_READ);
  reg.SetRootKey(HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return u"<none>";
  return reg.ReadString(name);
}

bool KeyExists(const String& key) {
  TRegistry reg(platform::KEY_READ);
  reg.SetRootKey(HKEY_CURRENT_USER);
  return reg.KeyExists(key);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SettingsBatchTest : public PlayerTest {
 protected:
  // Keeps the path as well as the hive, because the tests open further hives on the same file.
  void UseFileHive() {
    hivePath_ = Path("config/user.reg");
    file_ = platform::MakeFileHive(hivePath_, true);
    platform::SetRegistryHives(file_, platform::MakeMemoryHive(false));
  }
  std::string hivePath_;
  std::shared_ptr<platform::RegistryHive> file_;
};

TEST_F(SettingsBatchTest, ChangesOfAStepReachTheFileInOneWriteAndAreSeenBeforeIt) {
  UseFileHive();
  Write(u"\\Software\\Kestov\\Old", u"Kept", u"1");
  const std::string old = FileText(hivePath_);
  // Wrapped only after the seeding write, so the count starts at 0 for the batch, and before the
  // batch opens, so that its commit goes through the counter.
  auto counting = std::make_shared<CountingHive>(file_);
  platform::SetRegistryHives(counting, platform::MakeMemoryHive(false));
  {
    SettingsBatch batch;
    for (int i = 0; i < 30; ++i) Write(u"\\Software\\Kestov\\Log", u"Value" + platform::IntToStr(i), u"v");
    Write(u"\\Software\\Classes\\.brvpdf", u"", u"BrelvanePDF.file");
    // The step reads its own changes; the file still holds the old settings (what a crash would leave).
    EXPECT_EQ(ReadText(u"\\Software\\Kestov\\Log", u"Value7"), u"v");
    EXPECT_EQ(ReadText(u"\\Software\\Kestov\\Old", u"Kept"), u"1");
    EXPECT_EQ(FileText(hivePath_), old);
    // The 31 writes above changed only the view's copy of the tree.
    EXPECT_EQ(counting->changes, 0);
    EXPECT_TRUE(batch.Commit());
    EXPECT_EQ(counting->changes, 1);
    // The first Commit emptied view_, so this one returns true without storing. The destructor's
    // Commit ends the same way, which is why the count is still 1 after the block.
    EXPECT_TRUE(batch.Commit());
  }
  EXPECT_EQ(counting->changes, 1);
  EXPECT_EQ(platform::HiveForRoot(RegRoot::CurrentUser), counting);
  // A fresh reader of the file sees every change.
  platform::SetRegistryHives(platform::MakeFileHive(hivePath_, true), platform::MakeMemoryHive(false));
  EXPECT_EQ(ReadText(u"\\Software\\Kestov\\Log", u"Value29"), u"v");
  EXPECT_EQ(ReadText(u"\\Software\\Classes\\.brvpdf", u""), u"BrelvanePDF.file");
  EXPECT_EQ(ReadText(u"\\Software\\Kestov\\Old", u"Kept"), u"1");
  // After the batch every change is stored at once again.
  Write(u"\\Software\\Kestov\\Later", u"X", u"y");
  platform::SetRegistryHives(platform::MakeFileHive(hivePath_, true), platform::MakeMemoryHive(false));
  EXPECT_EQ(ReadText(u"\\Software\\Kestov\\Later", u"X"), u"y");
}

// A three-way merge: the commit applies the difference between the view's snapshot and its changed
// copy to the hive's current content, instead of writing the copy over it.
TEST_F(SettingsBatchTest, TheCommitKeepsWhatAnotherProcessStoredMeanwhile) {
  UseFileHive();
  Write(u"\\Software\\A", u"Mine", u"old");
  Write(u"\\Software\\A", u"Dropped", u"x");
  Write(u"\\Software\\Gone", u"V", u"1");
  Write(u"\\Software\\Theirs", u"V", u"1");
  {
    SettingsBatch batch;
    // The first change takes the snapshot, so it has to come before the other handle's changes;
    // otherwise they would already be part of it.
    Write(u"\\Software\\A", u"Mine", u"new");
    Write(u"\\Software\\B", u"New", u"1");
    {
      TRegistry reg;
      reg.SetRootKey(HKEY_CURRENT_USER);
      ASSERT_TRUE(reg.OpenKey(u"\\Software\\A", false));
      EXPECT_TRUE(reg.DeleteValue(u"Dropped"));
      EXPECT_TRUE(reg.DeleteKey(u"\\Software\\Gone"));
    }
    // Another process (its own handle on the file) changes other values and keys meanwhile.
    auto other = platform::MakeFileHive(hivePath_, true);
    // Goes straight to the file through a second hive, past the view, so the batch knows nothing
    // of it until the commit.
    other->Modify([](platform::RegKeyNode& root) {
      platform::RegKeyNode& software = root.FindOrAddKey(u"Software");
      software.FindOrAddKey(u"Theirs").SetValue(u"V", platform::MakeSzValue(u"2"));
      software.FindOrAddKey(u"A").SetValue(u"Other", platform::MakeSzValue(u"o"));
      software.FindOrAddKey(u"C").SetValue(u"W", platform::MakeSzValue(u"c"));
      return true;
    });
    EXPECT_TRUE(batch.Commit());
  }
  platform::SetRegistryHives(platform::MakeFileHive(hivePath_, true), platform::MakeMemoryHive(false));
  const struct {
    const char16_t* key;
    const char16_t* name;
    const char16_t* expected;
  } kCases[] = {
      {u"\\Software\\A", u"Mine", u"new"},    {u"\\Software\\A", u"Dropped", u"<none>"},
      {u"\\Software\\A", u"Other", u"o"},     {u"\\Software\\B", u"New", u"1"},
      {u"\\Software\\Theirs", u"V", u"2"},    {u"\\Software\\C", u"W", u"c"},
  };
  // Theirs\V is 1 in both snapshot and copy, so it is no change of the batch and the other's 2
  // stays. Mine went from old to new and is set; Dropped is missing from the copy and is removed;
  // Other and C are in neither tree and are left alone.
  for (const auto& c : kCases) EXPECT_EQ(ReadText(c.key, c.name), c.expected) << platform::Utf16ToUtf8(c.key);
  EXPECT_FALSE(KeyExists(u"\\Software\\Gone"));
}

TEST_F(SettingsBatchTest, ARaisingChangeLeavesNothing) {
  {
    SettingsBatch batch;
    Write(u"\\Kept", u"V", u"1");
    // While the batch is open this returns the view, which runs the function on a clone and keeps
    // the clone only if it returns true. The return type is spelled out because a body that only
    // throws would be deduced as void, which does not fit the expected bool function.
    EXPECT_THROW(platform::HiveForRoot(RegRoot::CurrentUser)->Modify([](platform::RegKeyNode& root) -> bool {
      root.FindOrAddKey(u"Half").SetValue(u"V", platform::MakeSzValue(u"1"));
      throw platform::ERegistryException(u"failed");
    }),
                 platform::ERegistryException);
  }
  // Read after the batch's destructor has committed, so this checks the real hive: the earlier
  // change survived the failed one.
  EXPECT_EQ(ReadText(u"\\Kept", u"V"), u"1");
  EXPECT_FALSE(KeyExists(u"\\Half"));
}

TEST_F(SettingsBatchTest, ReadOnlyHiveRaisesAtTheChange) {
  platform::SetRegistryHives(platform::MakeMemoryHive(false), platform::MakeMemoryHive(false));
  SettingsBatch batch;
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  // The view reports the real hive's IsWritable and takes no snapshot for a read-only hive, so the
  // open fails here as it would without a batch.
  EXPECT_FALSE(reg.OpenKey(u"\\Software\\X", true));
  // With no snapshot there is nothing to store, and that counts as success.
  EXPECT_TRUE(batch.Commit());
}

TEST_F(SettingsBatchTest, AFailedStoreIsLoggedAndPutsTheRealHiveBack) {
  // The hive's folder cannot be made: a file stands where it should be.
  std::ofstream(Path("blocked")) << "x";
  auto file = platform::MakeFileHive(Path("blocked/user.reg"), true);
  platform::SetRegistryHives(file, platform::MakeMemoryHive(false));
  SettingsBatch batch;
  // Succeeds although the file can never be written, because the change goes to the view only; the
  // error appears at the commit.
  Write(u"\\Software\\X", u"V", u"1");
  EXPECT_EQ(ReadText(u"\\Software\\X", u"V"), u"1");
  EXPECT_FALSE(batch.Commit());
  EXPECT_TRUE(Logged(u"The settings could not be stored."));
  // Commit catches the store's exception and then still swaps the hives back, so later registry
  // calls do not end up in a finished view.
  EXPECT_EQ(platform::HiveForRoot(RegRoot::CurrentUser), file);
}

}  // namespace
}  // namespace brv

// The registry stand-in: typed values in keys with "\" paths, kept in hives.
//
// Two hives stand behind the roots: the per-user hive (HKEY_CURRENT_USER) in
// $XDG_CONFIG_HOME/brelvane/user.reg and the machine-wide hive (HKEY_LOCAL_MACHINE) in
// /etc/brelvane/system.reg, which is read-only. Both files use Wine's text .reg format. Key and value
// names compare case-insensitively (per UTF-16 unit, locale-free) and keep the case they were created
// with; the empty value name is the key's unnamed default value.
//
// A file hive is changed only under an exclusive lock on "<hive>.lock": the change is applied to the
// file's current content, written to a temporary file and renamed over the hive, so concurrent writers
// in several processes lose no value and readers never see half a file. A hive that cannot be parsed
// is never overwritten: reads see no keys and writes raise ERegistryException.
//
// TRegistry is the handle the rest of the system uses (one open key at a time, like the Windows
// class it stands in for). It is not thread-safe; hives are. SetRegistryHives swaps the hives behind
// the roots (tests use memory hives or files in a temporary folder).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace platform {

enum class RegRoot : uint32_t {
  ClassesRoot = 0x80000000u,
  CurrentUser = 0x80000001u,
  LocalMachine = 0x80000002u,
};
inline constexpr RegRoot HKEY_CURRENT_USER = RegRoot::CurrentUser;
inline constexpr RegRoot HKEY_LOCAL_MACHINE = RegRoot::LocalMachine;

// Access rights: a handle without a write right cannot create keys or change values.
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;
bool AccessAllowsWrite(uint32_t access);

enum class RegType : uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  DWord = 4,
  MultiSz = 7,
  QWord = 11,
};

// A value as Windows keeps it: its type and its data bytes (texts UTF-16LE with a terminating zero).
struct RegValue {
  RegType type = RegType::None;
  Bytes data;
  bool operator==(const RegValue&) const = default;
};

RegValue MakeSzValue(std::u16string_view text, RegType type = RegType::Sz);
RegValue MakeDWordValue(uint32_t value);
RegValue MakeQWordValue(uint64_t value);
RegValue MakeBinaryValue(Bytes data);
RegValue MakeMultiSzValue(const StringList& texts);
// The text of SZ/EXPAND_SZ data up to its first zero unit.
String RegValueText(const RegValue& value);
StringList RegValueTexts(const RegValue& value);

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ERegistryException"; }
};

// One key of a hive tree with its values and sub-keys, both in creation order.
class RegKeyNode {
 public:
  String name;
  std::vector<std::pair<String, RegValue>> values;
  std::vector<std::unique_ptr<RegKeyNode>> keys;

  RegKeyNode() = default;
  explicit RegKeyNode(String n) : name(std::move(n)) {}
  std::unique_ptr<RegKeyNode> Clone() const;

  RegKeyNode* FindKey(std::u16string_view keyName);
  const RegKeyNode* FindKey(std::u16string_view keyName) const;
  RegKeyNode& FindOrAddKey(std::u16string_view keyName);
  bool RemoveKey(std::u16string_view keyName);
  // Follows a path of key names; nullptr when one is missing.
  RegKeyNode* FindPath(const StringList& path);
  const RegKeyNode* FindPath(const StringList& path) const;
  RegKeyNode& FindOrAddPath(const StringList& path);

  const RegValue* FindValue(std::u16string_view valueName) const;
  void SetValue(std::u16string_view valueName, RegValue value);
  bool RemoveValue(std::u16string_view valueName);
};

// Splits a key path at "\" and drops empty parts ("\Software\X\" and "Software\X" are the same key).
StringList SplitKeyPath(std::u16string_view path);
String JoinKeyPath(const StringList& parts);

// Wine's text .reg format. ParseRegText raises ERegistryException (naming the line) on anything it
// cannot read; FormatRegText writes every key, also empty ones.
std::unique_ptr<RegKeyNode> ParseRegText(std::string_view text);
std::string FormatRegText(const RegKeyNode& root, std::string_view relativeTo);

class RegistryHive {
 public:
  virtual ~RegistryHive() = default;
  virtual bool IsWritable() const = 0;
  // Runs fn on a consistent snapshot of the hive; raises ERegistryException when it cannot be read.
  virtual void Read(const std::function<void(const RegKeyNode&)>& fn) = 0;
  // Runs fn on the freshest content under the hive's lock and stores the result when fn returns
  // true and the tree differs from what is stored (a file hive is not rewritten otherwise). Raises ERegistryException when the hive is read-only or cannot be read or stored; then
  // nothing is changed.
  virtual void Modify(const std::function<bool(RegKeyNode&)>& fn) = 0;
};

std::shared_ptr<RegistryHive> MakeMemoryHive(bool writable = true);
// A hive in the file at path (UTF-8); a missing file is an empty hive and is created on the first
// change together with its folder (mode 0700).
std::shared_ptr<RegistryHive> MakeFileHive(std::string path, bool writable);

std::string DefaultUserHivePath();
std::string DefaultMachineHivePath();
// Replaces the hives behind the roots; nullptr for both restores the default files.
void SetRegistryHives(std::shared_ptr<RegistryHive> user, std::shared_ptr<RegistryHive> machine);
// The hive of a root; HKEY_CLASSES_ROOT is the per-user hive's "Software\Classes".
std::shared_ptr<RegistryHive> HiveForRoot(RegRoot root);

// A registry handle: a root, an access right and at most one open key.
class TRegistry {
 public:
  explicit TRegistry(uint32_t access = KEY_ALL_ACCESS);

  RegRoot GetRootKey() const { return root_; }
  // Changing the root closes the open key.
  void SetRootKey(RegRoot root);
  uint32_t GetAccess() const { return access_; }
  void SetAccess(uint32_t access) { access_ = access; }

  // Opens a key: a path with a leading "\" (or any path while no key is open) starts at the root,
  // others below the open key. With canCreate missing keys are created (needs write access and a
  // writable hive). False when the key cannot be opened; the previous key stays open then.
  bool OpenKey(std::u16string_view key, bool canCreate);
  bool OpenKeyReadOnly(std::u16string_view key);
  void CloseKey();
  bool HasCurrentKey() const { return open_; }
  // The open key's path from the root without leading "\"; empty when none is open.
  String GetCurrentPath() const;
  // Whether the open key is the key of the given absolute path.
  bool IsCurrentKey(std::u16string_view key) const;

  bool KeyExists(std::u16string_view key);
  bool DeleteKey(std::u16string_view key);
  StringList GetKeyNames();
  StringList GetValueNames();

  bool ValueExists(std::u16string_view name);
  RegType GetDataType(std::u16string_view name);
  bool DeleteValue(std::u16string_view name);

  // Reads raise ERegistryException "Invalid data type for '<name>'" when the stored type does not
  // fit; ReadString gives an empty text for a missing value.
  String ReadString(std::u16string_view name);
  Integer ReadInteger(std::u16string_view name);
  bool ReadBool(std::u16string_view name);
  double ReadFloat(std::u16string_view name);
  Int64 ReadInt64(std::u16string_view name);
  Bytes ReadBinaryData(std::u16string_view name);
  StringList ReadMultiString(std::u16string_view name);
  RegValue ReadValue(std::u16string_view name);

  // Writes raise ERegistryException "Failed to set data for '<name>'" when no key is open, the key
  // has gone, or the handle or hive cannot write.
  void WriteString(std::u16string_view name, std::u16string_view value);
  void WriteExpandString(std::u16string_view name, std::u16string_view value);
  void WriteInteger(std::u16string_view name, Integer value);
  void WriteBool(std::u16string_view name, bool value);
  void WriteFloat(std::u16string_view name, double value);
  void WriteInt64(std::u16string_view name, Int64 value);
  void WriteBinaryData(std::u16string_view name, const Bytes& data);
  void WriteMultiString(std::u16string_view name, const StringList& values);
  void WriteValue(std::u16string_view name, RegValue value);

 private:
  bool CanWrite() const;
  StringList Resolve(std::u16string_view key) const;
  StringList FullPath(const StringList& keyPath) const;
  std::shared_ptr<RegistryHive> Hive() const;
  bool ReadNode(const StringList& path, const std::function<void(const RegKeyNode&)>& fn);

  uint32_t access_;
  RegRoot root_ = RegRoot::CurrentUser;
  bool open_ = false;
  StringList path_;
};

}  // namespace platform

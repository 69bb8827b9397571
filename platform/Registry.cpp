/*
 * Keeps a Windows-style registry as trees of named keys with typed byte values, and gives access
 * to them through TRegistry. A call turns its key text into a path, adds the prefix of the root
 * and runs a callback on the tree inside the hive's Read or Modify. The callback of a change
 * returns whether anything changed. A key must be opened before its values can be read or written.
 * Key operations report failure as false, while typed writes, and reads of an unfitting type,
 * raise ERegistryException.
 */
#include "platform/Registry.h"

#include <mutex>

#include "platform/Bytes.h"
#include "platform/Desktop.h"
#include "platform/Text.h"

namespace platform {

namespace {

// Compares unit by unit without regard to case. Equal units skip the conversion, and differing
// lengths can never match.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && WideUpperChar(a[i]) != WideUpperChar(b[i])) return false;
  }
  return true;
}

// Stores each unit low byte first on any machine: u'A' becomes 41 00 in hex. No terminator is
// added; the two extra bytes reserved leave room for the one MakeSzValue appends.
Bytes TextBytes(std::u16string_view text) {
  Bytes out;
  out.reserve(text.size() * 2 + 2);
  for (Char c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

String BytesText(const Bytes& data) {
  String out;
  // An odd byte at the end is half a unit and is dropped.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    out.push_back(static_cast<Char>(data[i] | (data[i + 1] << 8)));
  }
  return out;
}

}  // namespace

// Either of the two bits is enough: 0x2 allows writing, 0x1 alone does not.
bool AccessAllowsWrite(uint32_t access) { return (access & 0x6u) != 0; }

// The terminating zero is part of the stored data, so "ab" takes six bytes.
RegValue MakeSzValue(std::u16string_view text, RegType type) {
  Bytes data = TextBytes(text);
  data.push_back(0);
  data.push_back(0);
  return RegValue{type, std::move(data)};
}

RegValue MakeDWordValue(uint32_t value) {
  Bytes data(4);
  PutLE32(data.data(), value);
  return RegValue{RegType::DWord, std::move(data)};
}

RegValue MakeQWordValue(uint64_t value) {
  Bytes data(8);
  PutLE64(data.data(), value);
  return RegValue{RegType::QWord, std::move(data)};
}

RegValue MakeBinaryValue(Bytes data) { return RegValue{RegType::Binary, std::move(data)}; }

// Each text ends with a zero and one more zero ends the list: "a", "b" becomes five units, ten
// bytes. An empty list is a single zero unit.
RegValue MakeMultiSzValue(const StringList& texts) {
  String joined;
  for (const String& t : texts) {
    joined += t;
    joined.push_back(0);
  }
  joined.push_back(0);
  return RegValue{RegType::MultiSz, TextBytes(joined)};
}

// Text ends at the first zero unit; data without a terminator is taken whole.
String RegValueText(const RegValue& value) {
  String text = BytesText(value.data);
  size_t zero = text.find(Char(0));
  if (zero != String::npos) text.resize(zero);
  return text;
}

StringList RegValueTexts(const RegValue& value) {
  StringList out;
  String text = BytesText(value.data);
  size_t start = 0;
  while (start < text.size()) {
    size_t zero = text.find(Char(0), start);
    // A last text without its zero still counts and runs to the end of the data.
    if (zero == String::npos) zero = text.size();
    if (zero == start) break;  // the empty entry ends the list
    out.push_back(text.substr(start, zero - start));
    start = zero + 1;
  }
  return out;
}

// ---- Key tree -----------------------------------------------------------------------------------

std::unique_ptr<RegKeyNode> RegKeyNode::Clone() const {
  // Child nodes are owned by unique_ptr and must be cloned one by one, so the copy shares nothing
  // with the original and can be changed freely.
  auto copy = std::make_unique<RegKeyNode>(name);
  copy->values = values;
  for (const auto& k : keys) copy->keys.push_back(k->Clone());
  return copy;
}

// A pointer to the node stays good while siblings are added, since the list holds owning pointers
// and not the nodes. It dies when the key is removed.
RegKeyNode* RegKeyNode::FindKey(std::u16string_view keyName) {
  for (auto& k : keys) {
    if (SameName(k->name, keyName)) return k.get();
  }
  return nullptr;
}

const RegKeyNode* RegKeyNode::FindKey(std::u16string_view keyName) const {
  // The cast only shares the search; FindKey changes nothing.
  return const_cast<RegKeyNode*>(this)->FindKey(keyName);
}

RegKeyNode& RegKeyNode::FindOrAddKey(std::u16string_view keyName) {
  if (RegKeyNode* k = FindKey(keyName)) return *k;
  keys.push_back(std::make_unique<RegKeyNode>(String(keyName)));
  return *keys.back();
}

bool RegKeyNode::RemoveKey(std::u16string_view keyName) {
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (SameName((*it)->name, keyName)) {
      // The node owns its children, so the whole subtree goes with it.
      keys.erase(it);
      return true;
    }
  }
  return false;
}

RegKeyNode* RegKeyNode::FindPath(const StringList& path) {
  // An empty path yields this node itself, which is how a root is addressed.
  RegKeyNode* node = this;
  for (const String& part : path) {
    node = node->FindKey(part);
    if (!node) return nullptr;
  }
  return node;
}

const RegKeyNode* RegKeyNode::FindPath(const StringList& path) const {
  return const_cast<RegKeyNode*>(this)->FindPath(path);
}

RegKeyNode& RegKeyNode::FindOrAddPath(const StringList& path) {
  RegKeyNode* node = this;
  // Missing parents are made on the way, while existing keys keep the spelling of their names.
  for (const String& part : path) node = &node->FindOrAddKey(part);
  return *node;
}

// The pointer leads into the values list and must not be kept across a change to it.
const RegValue* RegKeyNode::FindValue(std::u16string_view valueName) const {
  for (const auto& [n, v] : values) {
    if (SameName(n, valueName)) return &v;
  }
  return nullptr;
}

void RegKeyNode::SetValue(std::u16string_view valueName, RegValue value) {
  for (auto& [n, v] : values) {
    if (SameName(n, valueName)) {
      // Only the data is replaced: the value keeps its place and the spelling of its first name.
      v = std::move(value);
      return;
    }
  }
  values.emplace_back(String(valueName), std::move(value));
}

bool RegKeyNode::RemoveValue(std::u16string_view valueName) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (SameName(it->first, valueName)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

StringList SplitKeyPath(std::u16string_view path) {
  StringList parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t sep = path.find(u'\\', start);
    if (sep == std::u16string_view::npos) sep = path.size();
    if (sep > start) parts.emplace_back(path.substr(start, sep - start));
    start = sep + 1;
  }
  return parts;
}

String JoinKeyPath(const StringList& parts) {
  String out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(u'\\');
    out += parts[i];
  }
  return out;
}

// ---- Hives behind the roots ---------------------------------------------------------------------

namespace {

// Holds the tree in memory only. The mutex is recursive so that a callback may call the same hive
// again on its own thread.
class MemoryHive : public RegistryHive {
 public:
  explicit MemoryHive(bool writable) : writable_(writable), root_(std::make_unique<RegKeyNode>()) {}
  bool IsWritable() const override { return writable_; }
  void Read(const std::function<void(const RegKeyNode&)>& fn) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    fn(*root_);
  }
  void Modify(const std::function<bool(RegKeyNode&)>& fn) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!writable_) throw ERegistryException("The registry hive is read-only");
    // Changes go to a copy that replaces the tree only when fn returns true. If fn returns false
    // or throws, the old tree stands untouched. The price is a full copy for each call, even one
    // that changes nothing.
    auto work = root_->Clone();
    if (fn(*work)) root_ = std::move(work);
  }

 private:
  bool writable_;
  std::recursive_mutex mutex_;
  std::unique_ptr<RegKeyNode> root_;
};

// Guards the two pointers below, not the trees behind them; each hive has to do its own locking.
std::mutex gHiveMutex;
std::shared_ptr<RegistryHive> gUserHive;
std::shared_ptr<RegistryHive> gMachineHive;

}  // namespace

std::shared_ptr<RegistryHive> MakeMemoryHive(bool writable) { return std::make_shared<MemoryHive>(writable); }

std::string DefaultUserHivePath() { return XdgConfigHome() + "/brelvane/user.reg"; }

std::string DefaultMachineHivePath() { return "/etc/brelvane/system.reg"; }

void SetRegistryHives(std::shared_ptr<RegistryHive> user, std::shared_ptr<RegistryHive> machine) {
  // A null pointer makes HiveForRoot create the default hive at its next use. Whoever still holds
  // the old hive keeps it alive through the shared pointer.
  std::lock_guard<std::mutex> lock(gHiveMutex);
  gUserHive = std::move(user);
  gMachineHive = std::move(machine);
}

std::shared_ptr<RegistryHive> HiveForRoot(RegRoot root) {
  std::lock_guard<std::mutex> lock(gHiveMutex);
  if (root == RegRoot::LocalMachine) {
    if (!gMachineHive) gMachineHive = MakeFileHive(DefaultMachineHivePath(), false);
    return gMachineHive;
  }
  // All roots other than LocalMachine share the user hive, ClassesRoot included; FullPath keeps
  // that one apart by a prefix.
  if (!gUserHive) gUserHive = MakeFileHive(DefaultUserHivePath(), true);
  return gUserHive;
}

// ---- TRegistry ----------------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseInvalidType(std::u16string_view name) {
  throw ERegistryException(u"Invalid data type for '" + String(name) + u"'");
}

[[noreturn]] void RaiseFailedSet(std::u16string_view name) {
  throw ERegistryException(u"Failed to set data for '" + String(name) + u"'");
}

}  // namespace

TRegistry::TRegistry(uint32_t access) : access_(access) {}

void TRegistry::SetRootKey(RegRoot root) {
  // path_ counts from the old root and would name a different key under the new one.
  CloseKey();
  root_ = root;
}

bool TRegistry::CanWrite() const { return AccessAllowsWrite(access_); }

// Asked for on each use and not kept, so hives swapped by SetRegistryHives also reach objects that
// already exist.
std::shared_ptr<RegistryHive> TRegistry::Hive() const { return HiveForRoot(root_); }

// With Software\App open, "Sub" gives Software\App\Sub, "\Sub" gives Sub, and an empty key gives
// the open key.
StringList TRegistry::Resolve(std::u16string_view key) const {
  StringList parts = SplitKeyPath(key);
  bool absolute = !key.empty() && key[0] == u'\\';
  if (absolute || !open_) return parts;
  StringList full = path_;
  full.insert(full.end(), parts.begin(), parts.end());
  return full;
}

// path_ stays without this prefix, so GetCurrentPath does not show it. Add it just once, at the
// moment a hive is accessed.
StringList TRegistry::FullPath(const StringList& keyPath) const {
  if (root_ != RegRoot::ClassesRoot) return keyPath;
  StringList full{u"Software", u"Classes"};
  full.insert(full.end(), keyPath.begin(), keyPath.end());
  return full;
}

// fn runs at most once, inside the hive's Read, so it must copy what it needs and not keep the
// node. Without such a key fn is not called and the result is false.
bool TRegistry::ReadNode(const StringList& path, const std::function<void(const RegKeyNode&)>& fn) {
  bool found = false;
  try {
    Hive()->Read([&](const RegKeyNode& root) {
      if (const RegKeyNode* node = root.FindPath(FullPath(path))) {
        found = true;
        fn(*node);
      }
    });
  } catch (const ERegistryException&) {
    return false;  // an unreadable hive has no keys
  }
  return found;
}

bool TRegistry::OpenKey(std::u16string_view key, bool canCreate) {
  StringList path = Resolve(key);
  // The empty callback makes this a pure test for existence.
  bool exists = ReadNode(path, [](const RegKeyNode&) {});
  if (!exists) {
    if (!canCreate || !CanWrite()) return false;
    auto hive = Hive();
    if (!hive->IsWritable()) return false;
    try {
      hive->Modify([&](RegKeyNode& root) {
        StringList full = FullPath(path);
        // Another thread may have made the key since the test above. Returning false then leaves
        // the hive as it is, and the open still succeeds.
        if (root.FindPath(full)) return false;
        root.FindOrAddPath(full);
        return true;
      });
    } catch (const ERegistryException&) {
      return false;
    }
  }
  // Set only after success, so a failed open leaves the earlier key open.
  path_ = std::move(path);
  open_ = true;
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::u16string_view key) {
  StringList path = Resolve(key);
  if (!ReadNode(path, [](const RegKeyNode&) {})) return false;
  // CloseKey and OpenKey do not restore the access, so the object stays unable to write after this
  // call.
  access_ = KEY_READ;
  path_ = std::move(path);
  open_ = true;
  return true;
}

void TRegistry::CloseKey() {
  open_ = false;
  path_.clear();
}

String TRegistry::GetCurrentPath() const { return open_ ? JoinKeyPath(path_) : String(); }

bool TRegistry::IsCurrentKey(std::u16string_view key) const {
  if (!open_) return false;
  // The given path counts from the root, with or without a leading backslash, and is not joined to
  // the open key.
  StringList parts = SplitKeyPath(key);
  if (parts.size() != path_.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!SameName(parts[i], path_[i])) return false;
  }
  return true;
}

bool TRegistry::KeyExists(std::u16string_view key) {
  return ReadNode(Resolve(key), [](const RegKeyNode&) {});
}

bool TRegistry::DeleteKey(std::u16string_view key) {
  StringList path = Resolve(key);
  // An empty path would be the root itself. Testing before FullPath adds its prefix protects
  // Software\Classes in the same way.
  if (path.empty() || !CanWrite()) return false;
  auto hive = Hive();
  if (!hive->IsWritable()) return false;
  bool deleted = false;
  try {
    hive->Modify([&](RegKeyNode& root) {
      StringList full = FullPath(path);
      String last = full.back();
      full.pop_back();
      RegKeyNode* parent = root.FindPath(full);
      deleted = parent && parent->RemoveKey(last);
      // False when nothing was removed, so the hive is not replaced for a missing key.
      return deleted;
    });
  } catch (const ERegistryException&) {
    return false;
  }
  // Closes the open key when it is the deleted one or lies below it: deleting Software\App closes
  // Software\App\Sub but not Software\Apple. The size test keeps the index within path_.
  if (deleted && open_ && path_.size() >= path.size()) {
    bool inside = true;
    for (size_t i = 0; i < path.size(); ++i) inside = inside && SameName(path[i], path_[i]);
    if (inside) CloseKey();
  }
  return deleted;
}

StringList TRegistry::GetKeyNames() {
  StringList names;
  if (open_) ReadNode(path_, [&](const RegKeyNode& n) {
    for (const auto& k : n.keys) names.push_back(k->name);
  });
  return names;
}

StringList TRegistry::GetValueNames() {
  StringList names;
  if (open_) ReadNode(path_, [&](const RegKeyNode& n) {
    for (const auto& v : n.values) names.push_back(v.first);
  });
  return names;
}

RegValue TRegistry::ReadValue(std::u16string_view name) {
  RegValue value;
  // With no key open, or no such value, the caller gets a default-made RegValue; the typed readers
  // tell that case by its type.
  if (open_) ReadNode(path_, [&](const RegKeyNode& n) {
    if (const RegValue* v = n.FindValue(name)) value = *v;
  });
  return value;
}

bool TRegistry::ValueExists(std::u16string_view name) {
  bool exists = false;
  if (open_) ReadNode(path_, [&](const RegKeyNode& n) { exists = n.FindValue(name) != nullptr; });
  return exists;
}

RegType TRegistry::GetDataType(std::u16string_view name) { return ReadValue(name).type; }

bool TRegistry::DeleteValue(std::u16string_view name) {
  if (!open_ || !CanWrite()) return false;
  auto hive = Hive();
  if (!hive->IsWritable()) return false;
  bool deleted = false;
  try {
    hive->Modify([&](RegKeyNode& root) {
      RegKeyNode* node = root.FindPath(FullPath(path_));
      // A key that has vanished since it was opened counts as nothing deleted.
      deleted = node && node->RemoveValue(name);
      return deleted;
    });
  } catch (const ERegistryException&) {
    return false;
  }
  return deleted;
}

String TRegistry::ReadString(std::u16string_view name) {
  RegValue v = ReadValue(name);
  // A missing value reads as empty text here, whereas the other typed readers raise for it.
  if (v.type == RegType::None) return String();
  if (v.type != RegType::Sz && v.type != RegType::ExpandSz) RaiseInvalidType(name);
  return RegValueText(v);
}

Integer TRegistry::ReadInteger(std::u16string_view name) {
  RegValue v = ReadValue(name);
  // The size is checked too, because GetLE32 reads four bytes whatever the data holds.
  if (v.type != RegType::DWord || v.data.size() != 4) RaiseInvalidType(name);
  return static_cast<Integer>(GetLE32(v.data.data()));
}

bool TRegistry::ReadBool(std::u16string_view name) { return ReadInteger(name) != 0; }

double TRegistry::ReadFloat(std::u16string_view name) {
  RegValue v = ReadValue(name);
  // Floats are kept as eight raw bytes of type Binary, so any binary value of that length is read
  // as a number.
  if (v.type != RegType::Binary || v.data.size() != 8) RaiseInvalidType(name);
  return GetLEDouble(v.data.data());
}

Int64 TRegistry::ReadInt64(std::u16string_view name) {
  RegValue v = ReadValue(name);
  if (v.type != RegType::QWord || v.data.size() != 8) RaiseInvalidType(name);
  return static_cast<Int64>(GetLE64(v.data.data()));
}

Bytes TRegistry::ReadBinaryData(std::u16string_view name) {
  RegValue v = ReadValue(name);
  if (v.type != RegType::Binary) RaiseInvalidType(name);
  return v.data;
}

StringList TRegistry::ReadMultiString(std::u16string_view name) {
  RegValue v = ReadValue(name);
  if (v.type != RegType::MultiSz) RaiseInvalidType(name);
  return RegValueTexts(v);
}

void TRegistry::WriteValue(std::u16string_view name, RegValue value) {
  if (!open_ || !CanWrite()) RaiseFailedSet(name);
  auto hive = Hive();
  if (!hive->IsWritable()) RaiseFailedSet(name);
  // Modify does not tell why the callback gave false, so this flag separates a vanished key, an
  // error, from an unchanged value, a success.
  bool keyFound = false;
  try {
    hive->Modify([&](RegKeyNode& root) {
      RegKeyNode* node = root.FindPath(FullPath(path_));
      keyFound = node != nullptr;
      if (!node) return false;
      const RegValue* old = node->FindValue(name);
      // An equal value of the same type is not written again, which spares the hive a needless
      // replacement.
      if (old && *old == value) return false;
      node->SetValue(name, std::move(value));
      return true;
    });
  } catch (const ERegistryException&) {
    RaiseFailedSet(name);
  }
  if (!keyFound) RaiseFailedSet(name);
}

void TRegistry::WriteString(std::u16string_view name, std::u16string_view value) {
  WriteValue(name, MakeSzValue(value));
}

void TRegistry::WriteExpandString(std::u16string_view name, std::u16string_view value) {
  WriteValue(name, MakeSzValue(value, RegType::ExpandSz));
}

void TRegistry::WriteInteger(std::u16string_view name, Integer value) {
  // The cast keeps the bits: -1 is stored as FF FF FF FF, and ReadInteger turns it back into -1.
  WriteValue(name, MakeDWordValue(static_cast<uint32_t>(value)));
}

void TRegistry::WriteBool(std::u16string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteFloat(std::u16string_view name, double value) {
  Bytes data(8);
  // Writes the eight little-endian bytes that ReadFloat expects; both sides must change together.
  PutLEDouble(data.data(), value);
  WriteValue(name, MakeBinaryValue(std::move(data)));
}

void TRegistry::WriteInt64(std::u16string_view name, Int64 value) {
  WriteValue(name, MakeQWordValue(static_cast<uint64_t>(value)));
}

void TRegistry::WriteBinaryData(std::u16string_view name, const Bytes& data) {
  WriteValue(name, MakeBinaryValue(data));
}

void TRegistry::WriteMultiString(std::u16string_view name, const StringList& values) {
  WriteValue(name, MakeMultiSzValue(values));
}

}  // namespace platform

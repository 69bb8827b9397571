#include "player/SettingsBatch.h"

#include <mutex>

#include "player/container/PlayerLog.h"

namespace brv {

using platform::RegKeyNode;
using platform::RegRoot;
using platform::RegistryHive;

namespace {

bool SameTree(const RegKeyNode& a, const RegKeyNode& b) {
  if (a.name != b.name || a.values != b.values || a.keys.size() != b.keys.size()) return false;
  for (size_t i = 0; i < a.keys.size(); ++i) {
    if (!SameTree(*a.keys[i], *b.keys[i])) return false;
  }
  return true;
}

}  // namespace

void ApplyRegistryChanges(const RegKeyNode& before, const RegKeyNode& after, RegKeyNode& target) {
  static const RegKeyNode kNone;
  for (const auto& [name, value] : after.values) {
    const platform::RegValue* old = before.FindValue(name);
    if (old == nullptr || !(*old == value)) target.SetValue(name, value);
  }
  for (const auto& [name, value] : before.values) {
    if (after.FindValue(name) == nullptr) target.RemoveValue(name);
  }
  for (const auto& key : after.keys) {
    const RegKeyNode* old = before.FindKey(key->name);
    if (old != nullptr && SameTree(*old, *key)) continue;
    ApplyRegistryChanges(old != nullptr ? *old : kNone, *key, target.FindOrAddKey(key->name));
  }
  for (const auto& key : before.keys) {
    if (after.FindKey(key->name) == nullptr) target.RemoveKey(key->name);
  }
}

// The per-user hive as the batch sees it: the content when the first change came (before_) and that
// content with the batch's changes (after_). Until the first change and after the store, everything
// goes to the real hive.
class SettingsBatch::View : public RegistryHive {
 public:
  explicit View(std::shared_ptr<RegistryHive> real) : real_(std::move(real)) {}

  bool IsWritable() const override { return real_->IsWritable(); }

  void Read(const std::function<void(const RegKeyNode&)>& fn) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (after_) {
      fn(*after_);
    } else {
      real_->Read(fn);
    }
  }

  void Modify(const std::function<bool(RegKeyNode&)>& fn) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stored_ || !real_->IsWritable()) {
      real_->Modify(fn);
      return;
    }
    if (!after_) {
      std::unique_ptr<RegKeyNode> before;
      real_->Read([&before](const RegKeyNode& root) { before = root.Clone(); });
      after_ = before->Clone();
      before_ = std::move(before);
    }
    // As in a real hive, a change that raises leaves nothing behind.
    auto work = after_->Clone();
    if (fn(*work)) after_ = std::move(work);
  }

  // Stores the changes through the real hive in one change; from then on the view passes through.
  void Store() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (stored_) return;
    stored_ = true;
    const std::unique_ptr<RegKeyNode> before = std::move(before_), after = std::move(after_);
    if (!after) return;
    real_->Modify([&](RegKeyNode& root) {
      ApplyRegistryChanges(*before, *after, root);
      return true;
    });
  }

 private:
  std::shared_ptr<RegistryHive> real_;
  std::recursive_mutex mutex_;
  std::unique_ptr<RegKeyNode> before_, after_;
  bool stored_ = false;
};

SettingsBatch::SettingsBatch()
    : user_(platform::HiveForRoot(RegRoot::CurrentUser)),
      machine_(platform::HiveForRoot(RegRoot::LocalMachine)),
      view_(std::make_shared<View>(user_)) {
  platform::SetRegistryHives(view_, machine_);
}

SettingsBatch::~SettingsBatch() { Commit(); }

bool SettingsBatch::Commit() {
  if (!view_) return true;
  const std::shared_ptr<View> view = std::move(view_);
  bool ok = true;
  try {
    view->Store();
  } catch (const std::exception& e) {
    LogError(u"The settings could not be stored.", e);
    ok = false;
  }
  // Put the real hive back unless someone has set other hives meanwhile.
  if (platform::HiveForRoot(RegRoot::CurrentUser) == view) {
    platform::SetRegistryHives(user_, platform::HiveForRoot(RegRoot::LocalMachine));
  }
  return ok;
}

}  // namespace brv

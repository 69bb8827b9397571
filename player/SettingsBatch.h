// SettingsBatch: the per-user settings that one start step changes, stored in one write.
//
// Every change of a file hive is a synced write of the whole file; a start step such as the log's
// settings or the file-type registration changes dozens of values on a player's first start. While a
// batch is open, the per-user hive behind HKEY_CURRENT_USER (and HKEY_CLASSES_ROOT) is a batching view
// of it: reads see the stored settings with the step's changes, changes go to the view only. Commit
// (or the destructor) stores the step's changes at once through the real hive: under its lock, onto
// its freshest content, so that values other processes stored meanwhile are kept, as one file written
// beside the hive and renamed over it. A crash therefore leaves the old or the new settings, never
// half a file; a crash before the commit loses only the step's changes, which the next start makes
// again.
//
// Errors: a read-only hive raises at the change, as without a batch; a hive that cannot be read
// raises at the first change or read, as without a batch; a store that fails at the commit is logged
// and its changes are dropped (Commit returns false). The destructor never raises.
//
// One batch at a time in a process, opened and committed on one thread; other threads may use the
// registry meanwhile (the view is locked) and see the step's changes early.
#pragma once

#include <memory>

#include "platform/Registry.h"

namespace brv {

// Applies the changes that turn before into after (values set or removed, keys added or removed)
// to target, leaving everything else of target as it is.
void ApplyRegistryChanges(const platform::RegKeyNode& before, const platform::RegKeyNode& after,
                          platform::RegKeyNode& target);

class SettingsBatch {
 public:
  SettingsBatch();
  ~SettingsBatch();
  SettingsBatch(const SettingsBatch&) = delete;
  SettingsBatch& operator=(const SettingsBatch&) = delete;

  // Stores the changes made since the batch opened and puts the real hive back; later calls do
  // nothing and return true. False when the store failed (the error is logged).
  bool Commit();

  class View;

 private:
  std::shared_ptr<platform::RegistryHive> user_, machine_;
  std::shared_ptr<View> view_;
};

}  // namespace brv

#include "foundation/KQLogSettings.h"

#include <algorithm>

namespace brv {

namespace {

template <class T>
bool StoreRead(TLogSettingsStore& s, const String& key, const String& name, T& out);

template <>
bool StoreRead<bool>(TLogSettingsStore& s, const String& key, const String& name, bool& out) {
  int32_t v = 0;
  if (!s.ReadInteger(key, name, v)) return false;
  out = v != 0;
  return true;
}
template <>
bool StoreRead<int32_t>(TLogSettingsStore& s, const String& key, const String& name, int32_t& out) {
  return s.ReadInteger(key, name, out);
}
template <>
bool StoreRead<String>(TLogSettingsStore& s, const String& key, const String& name, String& out) {
  return s.ReadString(key, name, out);
}
template <>
bool StoreRead<double>(TLogSettingsStore& s, const String& key, const String& name, double& out) {
  return s.ReadFloat(key, name, out);
}

void StoreWrite(TLogSettingsStore& s, const String& key, const String& name, bool v) {
  s.WriteInteger(key, name, v ? 1 : 0);
}
void StoreWrite(TLogSettingsStore& s, const String& key, const String& name, int32_t v) {
  s.WriteInteger(key, name, v);
}
void StoreWrite(TLogSettingsStore& s, const String& key, const String& name, const String& v) {
  s.WriteString(key, name, v);
}
void StoreWrite(TLogSettingsStore& s, const String& key, const String& name, double v) {
  s.WriteFloat(key, name, v);
}

}  // namespace

bool TMemoryLogSettingsStore::ReadInteger(const String& key, const String& name, int32_t& out) {
  auto it = values_.find({key, name});
  if (it == values_.end() || !std::holds_alternative<int32_t>(it->second)) return false;
  out = std::get<int32_t>(it->second);
  return true;
}
void TMemoryLogSettingsStore::WriteInteger(const String& key, const String& name, int32_t value) {
  values_[{key, name}] = value;
}
bool TMemoryLogSettingsStore::ReadString(const String& key, const String& name, String& out) {
  auto it = values_.find({key, name});
  if (it == values_.end() || !std::holds_alternative<String>(it->second)) return false;
  out = std::get<String>(it->second);
  return true;
}
void TMemoryLogSettingsStore::WriteString(const String& key, const String& name, const String& value) {
  values_[{key, name}] = value;
}
bool TMemoryLogSettingsStore::ReadFloat(const String& key, const String& name, double& out) {
  auto it = values_.find({key, name});
  if (it == values_.end() || !std::holds_alternative<double>(it->second)) return false;
  out = std::get<double>(it->second);
  return true;
}
void TMemoryLogSettingsStore::WriteFloat(const String& key, const String& name, double value) {
  values_[{key, name}] = value;
}
bool TMemoryLogSettingsStore::Has(const String& key, const String& name) const {
  return values_.count({key, name}) != 0;
}

template <class T>
bool TLogValue<T>::Read(T& out) {
  if (!store_) return false;
  try {
    return StoreRead<T>(*store_, key_, name_, out);
  } catch (...) {
    return false;
  }
}

template <class T>
void TLogValue<T>::Write() {
  if (!store_) return;
  try {
    StoreWrite(*store_, key_, name_, value_);
  } catch (...) {
    // The value stays in memory; the registry keeps its old one.
  }
}

template <class T>
void TLogValue<T>::Load() {
  T v = default_;
  value_ = Read(v) ? v : default_;
  loaded_ = true;
  Write();
}

template <class T>
void TLogValue<T>::Set(const T& v) {
  value_ = v;
  loaded_ = true;
  Write();
}

template class TLogValue<bool>;
template class TLogValue<int32_t>;
template class TLogValue<String>;
template class TLogValue<double>;

namespace {

template <class F>
void ForEachSetting(TLogSettings& s, F f, bool withProgress) {
  f(s.LoggingEnabled); f(s.ErrorShowEnabled); f(s.LogLevel); f(s.LogPath); f(s.LogFileNameHeader);
  f(s.LogFileNameDateFormat); f(s.LogFileNameEnding); f(s.MinLogFiles); f(s.MinLogDays);
  f(s.MaxLogSpaceInKB); f(s.IntervalDaysCheckLog); f(s.AutoDeleteLogFiles); f(s.LogTimer);
  for (auto& v : s.LogErrorClass) f(v);
  for (auto& v : s.ShowErrorClass) f(v);
  f(s.LogDebug); f(s.LogInformation); f(s.LogUserAction); f(s.LogWarn); f(s.LogError); f(s.LogCallstack);
  f(s.StacksizeMax); f(s.StacksizeMin); f(s.StacksizeDel); f(s.StackRemoved); f(s.StackSearch);
  f(s.StackStep); f(s.UseIndention); f(s.Indention); f(s.DebugS); f(s.NextLogCheck);
  f(s.RollingMode); f(s.NoOfRollingFilesToKeep);
  if (withProgress) {
    f(s.LogPctFirstInfoSecs); f(s.LogPctSecondInfoMins); f(s.LogPctPercentage); f(s.LogPctDiffInfoSecs);
    f(s.LogPctLoglevel);
  }
}

}  // namespace

void TLogSettings::Attach(TLogSettingsStore* store, const String& key) {
  ForEachSetting(*this, [&](auto& v) { v.Attach(store, key); }, true);
}

void TLogSettings::LoadAllButProgress() {
  ForEachSetting(*this, [](auto& v) { v.Load(); }, false);
}

TLogStackLimits ClampStackLimits(int max, int min, int del, int search, int step) {
  TLogStackLimits l;
  l.Max = std::clamp(max, 2, 1 << 20);
  l.Del = std::clamp(del, 1, l.Max - 1);
  l.Min = std::clamp(min, 0, l.Max);
  l.Search = std::clamp(search, 1, 1 << 20);
  l.Step = std::clamp(step, 1, 1 << 16);
  return l;
}

}  // namespace brv

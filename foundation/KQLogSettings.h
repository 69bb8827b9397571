// The log's settings: one registry value per setting under the log's key, each with its registry
// name, type and default. Values are read once (at creation, the progress settings at first use) and
// written at once when assigned. Guarded by the log's mutex, not on their own.
#pragma once

#include <map>
#include <variant>

#include "platform/Types.h"

namespace brv {

using platform::String;
using platform::StringList;
using platform::TDateTime;

// Where the settings are kept: the registry hive of the log's key. Reads return false when the value
// is absent or of another type; writes never throw (a failed write leaves the value in memory only).
class TLogSettingsStore {
 public:
  virtual ~TLogSettingsStore() = default;
  virtual bool ReadInteger(const String& key, const String& name, int32_t& out) = 0;
  virtual void WriteInteger(const String& key, const String& name, int32_t value) = 0;
  virtual bool ReadString(const String& key, const String& name, String& out) = 0;
  virtual void WriteString(const String& key, const String& name, const String& value) = 0;
  virtual bool ReadFloat(const String& key, const String& name, double& out) = 0;
  virtual void WriteFloat(const String& key, const String& name, double value) = 0;
};

// An in-memory store, for tests and for a log without a registry.
class TMemoryLogSettingsStore : public TLogSettingsStore {
 public:
  bool ReadInteger(const String& key, const String& name, int32_t& out) override;
  void WriteInteger(const String& key, const String& name, int32_t value) override;
  bool ReadString(const String& key, const String& name, String& out) override;
  void WriteString(const String& key, const String& name, const String& value) override;
  bool ReadFloat(const String& key, const String& name, double& out) override;
  void WriteFloat(const String& key, const String& name, double value) override;
  bool Has(const String& key, const String& name) const;

 private:
  std::map<std::pair<String, String>, std::variant<int32_t, String, double>> values_;
};

// The error window: caption (the error class name), the error code, the memo lines and the class
// (0 to 6, the picture). Shown modally; returns when the user closed it.
class TLogErrorWindow {
 public:
  virtual ~TLogErrorWindow() = default;
  virtual void ShowErrorWindow(const String& caption, const String& errorCode, const StringList& memoLines,
                               int errorClass) = 0;
};

// One registry-backed setting. Booleans are stored as double words (0/1).
template <class T>
class TLogValue {
 public:
  TLogValue(const char16_t* name, T def) : name_(name), default_(def), value_(def) {}
  const String& Name() const { return name_; }
  const T& Get() const { return value_; }
  void SetDefault(T def) { default_ = def; value_ = def; }
  void Attach(TLogSettingsStore* store, const String& key) { store_ = store; key_ = key; }
  // Reads the stored value (the default when absent) and writes it back, so it exists afterwards.
  void Load();
  void Set(const T& v);
  bool Loaded() const { return loaded_; }

 private:
  bool Read(T& out);
  void Write();

  String name_;
  T default_;
  T value_;
  TLogSettingsStore* store_ = nullptr;
  String key_;
  bool loaded_ = false;
};

struct TLogSettings {
  TLogValue<bool> LoggingEnabled{u"LoggingEnabled", false};
  TLogValue<bool> ErrorShowEnabled{u"ErrorShowEnabled", true};
  TLogValue<int32_t> LogLevel{u"LogLevel", 256};
  TLogValue<String> LogPath{u"LogPath", String()};
  TLogValue<String> LogFileNameHeader{u"LogFileNameHeader", String()};
  TLogValue<String> LogFileNameDateFormat{u"LogFileNameDateFormat", u"yyyy-mm-dd-hh"};
  TLogValue<String> LogFileNameEnding{u"LogFileNameEnding", u".log"};
  TLogValue<int32_t> MinLogFiles{u"MinLogFiles", 10};
  TLogValue<int32_t> MinLogDays{u"MinLogDays", 50};
  TLogValue<int32_t> MaxLogSpaceInKB{u"MaxLogSpaceInKB", 3000};
  TLogValue<int32_t> IntervalDaysCheckLog{u"IntervalDaysCheckLog", 7};
  TLogValue<bool> AutoDeleteLogFiles{u"AutoDeleteLogFiles", false};
  TLogValue<bool> LogTimer{u"LogTimer", true};
  // Error classes 0 to 6: in the log, and in the error window.
  TLogValue<int32_t> LogErrorClass[7] = {
      {u"LogDebugError", 1},    {u"LogInfoError", 1},     {u"LogNormalError", 1},  {u"LogBadError", 1},
      {u"LogInternalError", 1}, {u"LogCriticalError", 1}, {u"LogDeadlyError", 1}};
  TLogValue<int32_t> ShowErrorClass[7] = {
      {u"ShowDebugError", 1},    {u"ShowInfoError", 1},     {u"ShowNormalError", 1},  {u"ShowBadError", 1},
      {u"ShowInternalError", 1}, {u"ShowCriticalError", 1}, {u"ShowDeadlyError", 1}};
  TLogValue<bool> LogDebug{u"LogDebug", true};
  TLogValue<bool> LogInformation{u"LogInformation", true};
  TLogValue<bool> LogUserAction{u"LogUserAction", true};
  TLogValue<bool> LogWarn{u"LogWarn", true};
  TLogValue<bool> LogError{u"LogError", true};
  TLogValue<bool> LogCallstack{u"LogCallstack", false};
  TLogValue<int32_t> StacksizeMax{u"StacksizeMax", 200};
  TLogValue<int32_t> StacksizeMin{u"StacksizeMin", 50};
  TLogValue<int32_t> StacksizeDel{u"StacksizeDel", 100};
  TLogValue<String> StackRemoved{u"StackRemoved", u"**REMOVED**"};
  TLogValue<int32_t> StackSearch{u"StackSearch", 20};
  TLogValue<int32_t> StackStep{u"StackStep", 20};
  TLogValue<bool> UseIndention{u"UseIndention", true};
  TLogValue<String> Indention{u"Indention", u"  "};
  TLogValue<String> DebugS{u"DebugS", String()};
  TLogValue<double> NextLogCheck{u"NextLogCheck", 0.0};
  TLogValue<int32_t> LogPctFirstInfoSecs{u"LogPctFirstInfoSecs", 60};
  TLogValue<int32_t> LogPctSecondInfoMins{u"LogPctSecondInfoMins", 10};
  TLogValue<int32_t> LogPctPercentage{u"LogPctPercentage", 10};
  TLogValue<int32_t> LogPctDiffInfoSecs{u"LogPctDiffInfoSecs", 60};
  TLogValue<int32_t> LogPctLoglevel{u"LogPctLoglevel", 1000};
  TLogValue<int32_t> RollingMode{u"RollingMode", 2};
  TLogValue<int32_t> NoOfRollingFilesToKeep{u"NoOfRollingFilesToKeep", 10};

  // Attaches every setting to the store under key.
  void Attach(TLogSettingsStore* store, const String& key);
  // Reads and writes back every setting except the progress settings (read at first use).
  void LoadAllButProgress();
};

// The name stack's settings, clamped so that no value can produce a negative or runaway index.
struct TLogStackLimits {
  int Max, Min, Del, Search, Step;
};
TLogStackLimits ClampStackLimits(int max, int min, int del, int search, int step);

}  // namespace brv

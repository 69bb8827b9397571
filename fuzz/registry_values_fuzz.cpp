// Typed and scrambled registry values as the player reads them: the shared settings (TCVIni), the
// log's settings (TLogSettings) and plain TKQReg values of every type, scrambled or not, over values
// of any registry type and any bytes.
//   Input: records of a slot byte (which value, mod the slot count), a registry type byte and a length
//   byte, then that many data bytes (cut at the end of the input).
// Reads may raise the platform's exceptions for a value of another type; the log's settings never
// raise; a value written back reads back the same.
#include <cstdint>
#include <memory>
#include <vector>

#include "VdbFuzzCommon.h"
#include "foundation/KQLogSettings.h"
#include "foundation/KQreg.h"
#include "foundation/inicv.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"

using platform::RegRoot;
using platform::String;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

const String kLogKey = u"\\Software\\Fuzz\\Log";
const String kValueKey = u"\\Software\\Fuzz\\Values";

struct Slot {
  RegRoot root;
  int key;  // 0 profile, 1 player, 2 log, 3 plain values
  const char16_t* name;
};

const Slot kSlots[] = {
    {platform::HKEY_LOCAL_MACHINE, 0, u"Brelvane"},
    {platform::HKEY_CURRENT_USER, 1, u"Language"},
    {platform::HKEY_CURRENT_USER, 1, u"Dbg"},
    {platform::HKEY_CURRENT_USER, 1, u"BRLRegMode"},
    {platform::HKEY_CURRENT_USER, 1, u"BRLInstPDFViewerBuild"},
    {platform::HKEY_CURRENT_USER, 2, u"LoggingEnabled"},
    {platform::HKEY_CURRENT_USER, 2, u"LogLevel"},
    {platform::HKEY_CURRENT_USER, 2, u"LogPath"},
    {platform::HKEY_CURRENT_USER, 2, u"IntervalDaysCheckLog"},
    {platform::HKEY_CURRENT_USER, 2, u"NextLogCheck"},
    {platform::HKEY_CURRENT_USER, 2, u"LogDeadlyError"},
    {platform::HKEY_CURRENT_USER, 2, u"StackRemoved"},
    {platform::HKEY_CURRENT_USER, 2, u"RollingMode"},
    {platform::HKEY_CURRENT_USER, 3, u"S"},
    {platform::HKEY_CURRENT_USER, 3, u"I"},
    {platform::HKEY_CURRENT_USER, 3, u"F"},
    {platform::HKEY_CURRENT_USER, 3, u"B"},
    {platform::HKEY_CURRENT_USER, 3, u"L"},
    {platform::HKEY_CURRENT_USER, 3, u"L_1"},
    {platform::HKEY_CURRENT_USER, 3, u"L_2"},
    {platform::HKEY_CURRENT_USER, 3, u"X"},
    {platform::HKEY_CURRENT_USER, 3, u"X_1"},
};
constexpr size_t kSlotCount = sizeof kSlots / sizeof kSlots[0];

void Put(RegRoot root, const String& key, const String& name, uint8_t type, const uint8_t* data, size_t size) {
  platform::TRegistry reg;
  reg.SetRootKey(root);
  if (!reg.OpenKey(key, true)) return;
  platform::RegValue v;
  v.type = static_cast<platform::RegType>(type);
  v.data.assign(data, data + size);
  Guard([&] { reg.WriteValue(name, v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::SetRegistryHives(platform::MakeMemoryHive(true), platform::MakeMemoryHive(true));
  std::vector<std::pair<size_t, std::vector<uint8_t>>> records;
  std::vector<uint8_t> types;
  for (size_t at = 0; at + 3 <= size;) {
    const size_t slot = data[at] % kSlotCount;
    const uint8_t type = data[at + 1];
    const size_t len = std::min<size_t>(data[at + 2], size - at - 3);
    records.emplace_back(slot, std::vector<uint8_t>(data + at + 3, data + at + 3 + len));
    types.push_back(type);
    at += 3 + len;
  }
  // The profile value first: it decides the player's key.
  for (size_t i = 0; i < records.size(); ++i) {
    const Slot& s = kSlots[records[i].first];
    if (s.key == 0) Put(s.root, u"\\SOFTWARE\\Kestov\\Profiles", s.name, types[i], records[i].second.data(), records[i].second.size());
  }
  String playerKey;
  for (const auto& r : records) {
    if (kSlots[r.first].key == 1) {
      Guard([&] { playerKey = brv::TCVIni().GetPlayerKey(); });
      break;
    }
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const Slot& s = kSlots[records[i].first];
    const String key = s.key == 1 ? u"\\" + playerKey : s.key == 2 ? kLogKey : kValueKey;
    if (s.key != 0) Put(s.root, key, s.name, types[i], records[i].second.data(), records[i].second.size());
  }

  // Each reader runs when the input holds a value for it (the readers are costly to set up).
  bool touches[4] = {false, false, false, false};
  for (const auto& r : records) touches[kSlots[r.first].key] = true;
  if (touches[0] || touches[1]) {
    brv::TCVIni ini;
    (void)ini.GetPath();
    (void)ini.GetLanguage();
    for (auto* v : {ini.Dbg.get(), ini.BRLRegMode.get(), ini.BRLInstPDFViewerMajor.get(), ini.BRLInstPDFViewerBuild.get()}) {
      Guard([&] { (void)v->GetAsInteger(); });
      Guard([&] { (void)v->GetAsBoolean(); });
    }
  }
  if (touches[2]) {
    // The log reads and writes back its settings without raising, whatever they hold.
    brv::TLogSettings settings(platform::HKEY_CURRENT_USER, kLogKey, u"/tmp/fuzz-log/");
    settings.ReadAndWriteBackAllButProgress();
  }
  for (bool scramble : {false, true}) {
    if (!touches[3]) break;
    auto make = [&](auto def, const char16_t* name) {
      auto r = std::make_unique<brv::TKQReg>(kValueKey, String(name), def, platform::HKEY_CURRENT_USER, 0);
      r->SetScramble(scramble);
      return r;
    };
    Guard([&] { (void)make(platform::Integer(0), u"I")->GetAsInteger(); });
    Guard([&] { (void)make(0.0, u"F")->GetAsFloat(); });
    Guard([&] { (void)make(0.0, u"F")->GetAsDateTime(); });
    Guard([&] { (void)make(false, u"B")->GetAsBoolean(); });
    String text;
    if (Guard([&] { text = make(String(), u"S")->GetAsString(); })) {
      // Written back (scrambled or not), the text reads back the same.
      Require(Guard([&] { make(String(), u"X")->SetAsString(text); }));
      String again;
      Require(Guard([&] { again = make(String(), u"X")->GetAsString(); }));
      Require(again == text);
    }
    platform::StringList list;
    if (Guard([&] { list = make(platform::StringList(), u"L")->GetAsStringlist(); })) {
      Require(Guard([&] { make(platform::StringList(), u"X")->SetAsStringlist(list); }));
      platform::StringList again;
      Require(Guard([&] { again = make(platform::StringList(), u"X")->GetAsStringlist(); }));
      Require(again == list);
    }
  }
  platform::SetRegistryHives(nullptr, nullptr);
  return 0;
}

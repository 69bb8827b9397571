/*
 * Collects the container, player and start file values from the road state and the module path,
 * and lays them out as text lines. ValuesOf gathers the values once for both forms, so the XML and
 * INI records cannot differ in what they report, only in how a value is made fit for its format.
 * InfoRecordText then turns either list of lines into the bytes to be stored or sent.
 */
#include "player/roads/InfoRecord.h"

#include "config/clQREConfig.h"
#include "foundation/KQfileSys.h"
#include "platform/Text.h"
#include "player/roads/RoadState.h"

namespace brv {

using platform::String;

// Works in one pass over the input, so the "&" of an entity just written is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c".
String XmlEscaped(const String& value) {
  String out;
  for (char16_t c : value) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

namespace {

// Each CR or LF becomes one blank, so a CR LF pair leaves two and the length stays the same.
String IniText(const String& value) {
  String out = value;
  for (char16_t& c : out) {
    if (c == u'\r' || c == u'\n') c = u' ';
  }
  return out;
}

struct TInfoValues {
  String dkfPath, playerPath, playerName, dkfName, startExe, appVersion;
};

TInfoValues ValuesOf(const TRoadState& state) {
  TInfoValues v;
  const String module = GetModulePath();
  const size_t slash = module.rfind(u'/');
  // Split after the last slash, which stays with the folder: "/opt/p/player" gives "/opt/p/" and
  // "player". Without a slash the whole text is the name and the folder is empty.
  v.playerPath = slash == String::npos ? String() : module.substr(0, slash + 1);
  v.playerName = slash == String::npos ? module : module.substr(slash + 1);
  v.dkfPath = state.sDKFPath;
  v.dkfName = state.sDKFName;
  v.startExe = state.sEffectiveStartFile;
  // Without a configuration the version stays empty, and its line is still written.
  if (state.oQREConfig) v.appVersion = state.oQREConfig->AppVersion;
  return v;
}

}  // namespace

void GetInfoAsXML(const TRoadState& state, platform::StringList& sl) {
  const TInfoValues v = ValuesOf(state);
  sl.clear();
  sl.push_back(u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  sl.push_back(u"<Default>");
  sl.push_back(u"\t<Install-Path-DKF>" + XmlEscaped(v.dkfPath) + u"</Install-Path-DKF>");
  sl.push_back(u"\t<Install-Path-Player>" + XmlEscaped(v.playerPath) + u"</Install-Path-Player>");
  sl.push_back(u"\t<Player-Name>" + XmlEscaped(v.playerName) + u"</Player-Name>");
  sl.push_back(u"\t<SerialNumber></SerialNumber>");
  sl.push_back(u"\t<DKF-Name>" + XmlEscaped(v.dkfName) + u"</DKF-Name>");
  sl.push_back(u"\t<StartExe>" + XmlEscaped(v.startExe) + u"</StartExe>");
  sl.push_back(u"\t<AppVersion>" + XmlEscaped(v.appVersion) + u"</AppVersion>");
  sl.push_back(u"</Default>");
}

void GetInfoAsIni(const TRoadState& state, platform::StringList& sl) {
  const TInfoValues v = ValuesOf(state);
  sl.clear();
  sl.push_back(u"[Default]");
  sl.push_back(u"Install-Path-DKF=" + IniText(v.dkfPath));
  sl.push_back(u"Install-Path-Player=" + IniText(v.playerPath));
  sl.push_back(u"Player-Name=" + IniText(v.playerName));
  sl.push_back(u"SerialNumber=");
  sl.push_back(u"DKF-Name=" + IniText(v.dkfName));
  sl.push_back(u"StartExe=" + IniText(v.startExe));
  sl.push_back(u"AppVersion=" + IniText(v.appVersion));
}

std::string InfoRecordText(const platform::StringList& sl) {
  std::string out;
  // The last line gets its CR LF too; an empty list gives an empty text.
  for (const String& line : sl) out += platform::Utf16ToUtf8(line) + "\r\n";
  return out;
}

}  // namespace brv

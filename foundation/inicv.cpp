/*
 * Binds the player's settings to registry entries and guards the reading and writing of the
 * language. The constructor creates the profile entry, takes the path from it, builds the player
 * key and then creates the entries under that key. Callers use the other entries directly, without
 * the checks that the language accessors add.
 */
#include "foundation/inicv.h"

#include <exception>

#include "foundation/KQLog.h"
#include "foundation/cvLanguage.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace brv {

String ProfileVersion;
TCVIni* GlobalCVIni = nullptr;

namespace {

constexpr const char16_t* kDefaultPath = u"SOFTWARE\\Kestov\\Brelvane";

std::unique_ptr<TKQReg> PlayerInteger(const String& key, const char16_t* entry) {
  return std::make_unique<TKQReg>(key, String(entry), Integer(0), HKEY_CURRENT_USER, 0);
}

}  // namespace

TCVIni::TCVIni() {
  // The order matters: GetPath reads through this entry, and the entries below need the finished
  // sPlayerKey.
  ProfileRegKey = std::make_unique<TKQReg>(String(u"SOFTWARE\\Kestov\\Profiles"), String(u"Brelvane"), String(),
                                           HKEY_LOCAL_MACHINE, 0);
  ProfileRegKey->SetReadOnly(true);
  ProfileRegKey->SetWriteAtOnce(false);
  // ProfileVersion is read only here, so changing it later does not move the key.
  sPlayerKey = GetPath() + u"\\" + ProfileVersion + u"\\Player";
  iLanguage = PlayerInteger(sPlayerKey, u"Language");
  Dbg = std::make_unique<TKQReg>(sPlayerKey, String(u"Dbg"), false, HKEY_CURRENT_USER, 0);
  BRLRegMode = PlayerInteger(sPlayerKey, u"BRLRegMode");
  BRLInstPDFViewerMajor = PlayerInteger(sPlayerKey, u"BRLInstPDFViewerMajor");
  BRLInstPDFViewerMinor = PlayerInteger(sPlayerKey, u"BRLInstPDFViewerMinor");
  BRLInstPDFViewerEdition = PlayerInteger(sPlayerKey, u"BRLInstPDFViewerEdition");
  BRLInstPDFViewerBuild = PlayerInteger(sPlayerKey, u"BRLInstPDFViewerBuild");
}

String TCVIni::GetPath() {
  String path;
  try {
    path = ProfileRegKey->GetAsString();
  } catch (const std::exception&) {
    path.clear();  // a profile value of another type counts as missing
  }
  return path.empty() ? String(kDefaultPath) : path;
}

Integer TCVIni::GetLanguage() {
  Integer n = 0;
  try {
    n = iLanguage->GetAsInteger();
  } catch (const std::exception& e) {
    // The log is optional; without one the failure still ends as 0.
    if (GlobalLog) GlobalLog->Error(u"Language setting under " + sPlayerKey + u" cannot be read", e);
    return 0;
  }
  return n == 100 ? 20000 : n;
}

// 30000 is stored, while 12345 and 100 have no table row and are dropped. GetLanguage accepts 100
// only as a value already in the registry.
void TCVIni::SetLanguage(Integer iL) {
  // The language numbers do not depend on the text object, so this works before it exists.
  if (iL == 0 || TcvLanguage::IsAValidLanguage(platform::IntToStr(iL))) iLanguage->SetAsInteger(iL);
}

}  // namespace brv

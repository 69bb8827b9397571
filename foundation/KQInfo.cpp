/*
 * Reads a file's version numbers, descriptive strings and modification date into info objects.
 * GetBuildInfo and GetAppInfo both stat the file for its date, then fetch a version resource
 * through ReadVersionResource, which uses the installed reader or else a default that answers only
 * for the running executable. The built-in resource and the string lookups use the same
 * translation key, so they meet in one string table. The installed reader is process-wide state
 * guarded by a mutex.
 */
#include "foundation/KQInfo.h"

#include <sys/stat.h>

#include <cmath>
#include <exception>
#include <mutex>

#include "foundation/KQfileSys.h"
#include "foundation/LanguageIds.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

#ifndef BRV_VERSION_MAJOR
#error "the build defines BRV_VERSION_MAJOR, BRV_VERSION_MINOR and BRV_VERSION_PATCH"
#endif

namespace brv {

namespace {

std::mutex readerMutex;
TVersionResourceReader customReader;

bool StatFile(const String& sFilename, struct stat& st) {
  if (sFilename.empty()) return false;
  return ::stat(platform::Utf16ToUtf8(sFilename).c_str(), &st) == 0;
}

// Compares device and inode numbers rather than paths, so a symbolic link or relative path to the
// running binary still matches.
bool IsOwnExecutable(const String& sFilename) {
  struct stat file, self;
  if (!StatFile(sFilename, file) || ::stat("/proc/self/exe", &self) != 0) return false;
  return file.st_dev == self.st_dev && file.st_ino == self.st_ino;
}

bool DefaultReader(const String& sFilename, TVersionResource& out) {
  if (!IsOwnExecutable(sFilename)) return false;
  out = OwnVersionResource();
  return true;
}

// The translation key of the system language with code page 04E4.
String TranslationKey() { return LangIdToHex(SystemDefaultLangID()) + u"04E4"; }

}  // namespace

void SetVersionResourceReader(TVersionResourceReader reader) {
  std::lock_guard<std::mutex> lock(readerMutex);
  customReader = std::move(reader);
}

bool ReadVersionResource(const String& sFilename, TVersionResource& out) {
  TVersionResourceReader reader;
  {
    std::lock_guard<std::mutex> lock(readerMutex);
    // Copied so that the reader runs without the lock and may itself install another reader
    // without deadlocking.
    reader = customReader;
  }
  return reader ? reader(sFilename, out) : DefaultReader(sFilename, out);
}

TVersionResource OwnVersionResource() {
  TVersionResource r;
  const Word version[4] = {BRV_VERSION_MAJOR, BRV_VERSION_MINOR, BRV_VERSION_PATCH, 0};
  // File and product versions get the same four numbers; build values 2, 5 and 1 give 2.5.1.0.
  for (int i = 0; i < 4; ++i) r.fileVersion[i] = r.productVersion[i] = version[i];
  r.stringTables[TranslationKey()] = {
      {u"CompanyName", u"Kestov"},
      {u"FileDescription", u"Brelvane Player"},
      {u"ProductName", u"Brelvane"},
      {u"OriginalFilename", u"brelvane"},
  };
  return r;
}

// The date is stored before the resource is read, so FileDate can change even when the result is
// false.
bool TApplicationInfo::GetBuildInfo(const String& sFilename) {
  try {
    struct stat st;
    if (StatFile(sFilename, st)) {
      TDateTime modified = platform::UnixToLocalDateTime(st.st_mtime);
      // The whole part of a TDateTime counts days, so floor drops the time of day: 45000.75
      // becomes 45000.
      FileDate = platform::FormatDateTime(u"yyyy-mm-dd", std::floor(modified));
    }
    TVersionResource r;
    if (!ReadVersionResource(sFilename, r)) return false;
    if (r.hasFixedInfo) {
      V1 = r.fileVersion[0];
      V2 = r.fileVersion[1];
      V3 = r.fileVersion[2];
      V4 = r.fileVersion[3];
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

String GetVersionText(const String& sFilename) {
  TApplicationInfo info;
  info.GetBuildInfo(sFilename);
  // Only the major number is used: a V1 of 7 gives "7.0".
  return platform::IntToStr(info.V1) + u".0";
}

TKQInfo::TKQInfo(TComponent* /*AOwner*/) {
  GetAppInfo(GetModulePath());
}

bool TKQInfo::GetAppInfo(const String& sFilename) {
  try {
    struct stat st;
    if (StatFile(sFilename, st)) fFileDate = platform::UnixToLocalDateTime(st.st_mtime);
    TVersionResource r;
    if (!ReadVersionResource(sFilename, r)) return false;
    // Without fixed info the eight numbers keep their previous values, whereas the strings below
    // are overwritten either way, with empty ones where an entry is missing.
    if (r.hasFixedInfo) {
      fMajor = r.fileVersion[0];
      fMinor = r.fileVersion[1];
      fRelease = r.fileVersion[2];
      fBuild = r.fileVersion[3];
      fProductMajor = r.productVersion[0];
      fProductMinor = r.productVersion[1];
      fProductRelease = r.productVersion[2];
      fProductBuild = r.productVersion[3];
    }
    fCompanyName = GetVerValue(r, u"CompanyName");
    fFileDescription = GetVerValue(r, u"FileDescription");
    fLegalCopyright = GetVerValue(r, u"LegalCopyright");
    fOriginalFilename = GetVerValue(r, u"OriginalFilename");
    fComments = GetVerValue(r, u"Comments");
    fProductName = GetVerValue(r, u"ProductName");
    fLegalTrademarks = GetVerValue(r, u"LegalTrademarks");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

String TKQInfo::GetVerValue(const TVersionResource& VerInfo, const String& Value) {
  auto table = VerInfo.stringTables.find(TranslationKey());
  if (table == VerInfo.stringTables.end()) return String();
  auto item = table->second.find(Value);
  if (item == table->second.end() || item->second.empty()) return String();
  // The round trip limits the text to what code page 1252 can hold, which is the 04E4
  // (hexadecimal) in the translation key.
  return platform::Win1252ToUtf16(platform::Utf16ToWin1252(item->second));
}

String TKQInfo::GetVersion() const {
  return platform::IntToStr(fMajor) + u"." + platform::IntToStr(fMinor) + u"." + platform::IntToStr(fRelease);
}

String TKQInfo::GetProductVersion() const {
  return platform::IntToStr(fProductMajor) + u"." + platform::IntToStr(fProductMinor) + u"." +
         platform::IntToStr(fProductRelease);
}

}  // namespace brv

// KQInfo: version information of modules: TApplicationInfo (file date and the four file version
// words), GetVersionText and the component TKQInfo (the whole version resource of the executable).
//
// Only our own executable has a version resource: its version words come from the build (the
// project version: major, minor, patch as release, build 0) and its strings are the product's own.
// Any other file reports no version resource. The reader is replaceable for tests. A module that
// cannot be read gives false and leaves the version words as they were (0 after creation); nothing
// here raises. Dates are those of the file's modification time in local time; FileDate texts have the
// fixed form "yyyy-mm-dd". Thread-safe as long as the reader is not swapped meanwhile.
#pragma once

#include <functional>
#include <map>

#include "foundation/Widgets.h"
#include "platform/Types.h"

namespace brv {

using platform::String;
using platform::TDateTime;
using platform::Word;

// The part of a version resource that the system reads.
struct TVersionResource {
  bool hasFixedInfo = true;                  // whether the fixed part ("\") can be queried
  Word fileVersion[4] = {0, 0, 0, 0};        // major, minor, release, build
  Word productVersion[4] = {0, 0, 0, 0};
  // String tables by translation key ("040704E4": language identifier and code page), then by name.
  std::map<String, std::map<String, String>> stringTables;
};

// Fills out with the file's version resource; false when it has none.
using TVersionResourceReader = std::function<bool(const String& sFilename, TVersionResource& out)>;
// nullptr restores the default reader (our own executable only).
void SetVersionResourceReader(TVersionResourceReader reader);
bool ReadVersionResource(const String& sFilename, TVersionResource& out);
// The version resource of our own executable, its strings under the system language's key.
TVersionResource OwnVersionResource();

class TApplicationInfo {
 public:
  // Reads the file date and, when the file has a version resource, the version words. True when the
  // resource was read (also when its fixed part cannot be queried); false otherwise.
  bool GetBuildInfo(const String& sFilename);

  String FileDate;
  Word V1 = 0, V2 = 0, V3 = 0, V4 = 0;
};

// The major file version of a module followed by ".0" ("0.0" without version resource).
String GetVersionText(const String& sFilename);

class TKQInfo : public TComponent {
 public:
  // Reads the running executable.
  explicit TKQInfo(TComponent* AOwner = nullptr);

  bool GetAppInfo(const String& sFilename);
  // The string Value under the system language with code page 04E4, through the ANSI code page;
  // empty when missing.
  static String GetVerValue(const TVersionResource& VerInfo, const String& Value);

  TDateTime GetFileDate() const { return fFileDate; }
  Word GetMajor() const { return fMajor; }
  Word GetMinor() const { return fMinor; }
  Word GetRelease() const { return fRelease; }
  Word GetBuild() const { return fBuild; }
  Word GetProductMajor() const { return fProductMajor; }
  Word GetProductMinor() const { return fProductMinor; }
  Word GetProductRelease() const { return fProductRelease; }
  Word GetProductBuild() const { return fProductBuild; }
  const String& GetCompanyName() const { return fCompanyName; }
  const String& GetFileDescription() const { return fFileDescription; }
  const String& GetLegalCopyright() const { return fLegalCopyright; }
  const String& GetOriginalFilename() const { return fOriginalFilename; }
  const String& GetComments() const { return fComments; }
  const String& GetProductName() const { return fProductName; }
  const String& GetLegalTrademarks() const { return fLegalTrademarks; }
  // Major.Minor.Release (the build is not part of it).
  String GetVersion() const;
  String GetProductVersion() const;

 private:
  TDateTime fFileDate = 0;
  Word fMajor = 0, fMinor = 0, fRelease = 0, fBuild = 0;
  Word fProductMajor = 0, fProductMinor = 0, fProductRelease = 0, fProductBuild = 0;
  String fCompanyName, fFileDescription, fLegalCopyright, fOriginalFilename, fComments, fProductName,
      fLegalTrademarks;
};

}  // namespace brv

/*
 * Reads, writes, logs and merges the project configuration, driven by one table, kFields, that
 * gives each field's name, member, reading rule and defaults. Three name lists set the order for
 * reading, writing and logging; they are resolved to table rows on first use. ReadFromXMLString
 * resets the record, finds CVQRE/Default in the text and lets ReadFromXMLNode fill the fields,
 * while SaveToXMLString builds the same structure back. TakeOver lays the set values of another
 * record over this one. DecodeConfig and EncodeConfig stand apart: they convert single texts with
 * a password from the deployment settings.
 */
#include "config/clQREConfig.h"

#include <array>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <variant>

#include "crypto/CipherWrappers.h"
#include "crypto/cvUtils.h"
#include "foundation/KQLog.h"
#include "foundation/KQfile.h"
#include "platform/Deployment.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace brv {

namespace {

using platform::String;

// Lines go to the global log; they are dropped while it does not exist.
void Log(int kind, const String& text) {
  if (GlobalLog) GlobalLog->Log(kind, text);
}

// The deployment setting that holds the configuration key, enciphered under the built-in key.
constexpr char kConfigKeySetting[] = "config.key_enciphered";

// How an element's text becomes a field's value.
enum class TReadKind { Text, YesWord, NotNoWord, StrictBool, Int, IntFallback, DateTime };

using TFieldRef = std::variant<String TQREConfig::*, Integer TQREConfig::*, bool TQREConfig::*,
                               TDateTime TQREConfig::*>;

// One row of kFields. A new field needs a row, a larger array size and its name in each order list
// that should cover it; a name left out of a list is silently not read, written or logged. The
// kind must suit the member's type, since ReadField fetches the member with std::get, which throws
// on a mismatch. An array size above the number of rows would leave rows with a null name, which
// FieldNamed cannot compare.
struct TFieldDef {
  const char16_t* name;
  TFieldRef member;
  TReadKind kind;
  int reset;     // reset value of a Boolean or Integer field (texts: empty, dates: 0)
  int absent;    // value for a missing element; for "integer, fallback n" also n
  int logWidth;  // column of the "= " in LogAll; 0 for a field that is never logged
};

// Builds name and member from the same token, so the XML element name cannot drift from the member
// name: BRV_FIELD(AppVersion, ...) gives u"AppVersion" and &TQREConfig::AppVersion. Renaming a
// member therefore changes the XML format too.
#define BRV_FIELD(n, kind, reset, absent, width) \
  TFieldDef { u## #n, &TQREConfig::n, TReadKind::kind, reset, absent, width }

// Every field in its order of declaration.
const std::array<TFieldDef, 106> kFields = {{
    BRV_FIELD(Projectname, Text, 0, 0, 23),
    BRV_FIELD(Productname, Text, 0, 0, 23),
    BRV_FIELD(BasePath, Text, 0, 0, 23),
    BRV_FIELD(StartFile, Text, 0, 0, 23),
    BRV_FIELD(VideoStartFile, Text, 0, 0, 23),
    BRV_FIELD(IsVideoProject, YesWord, 0, 0, 23),
    BRV_FIELD(CloseVideoAfterPlayback, YesWord, 1, 1, 23),
    BRV_FIELD(DisableVideoMenu, YesWord, 0, 1, 23),
    BRV_FIELD(DisableVideoTimeline, YesWord, 0, 1, 23),
    BRV_FIELD(PublishCount, Int, 0, 0, 24),
    BRV_FIELD(IsMultiPlatformProject, YesWord, 0, 0, 23),
    BRV_FIELD(IsMacPlatform, YesWord, 0, 0, 23),
    BRV_FIELD(MacBrvMacFilePath, IntFallback, 1, 1, 26),
    BRV_FIELD(MacExeStartParam, Text, 0, 0, 26),
    BRV_FIELD(MacHideApps, YesWord, 1, 1, 26),
    BRV_FIELD(UseSmallPlayer, YesWord, 0, 0, 23),
    BRV_FIELD(PublishEXENotPackVideoFiles, YesWord, 0, 0, 28),
    BRV_FIELD(PublishEXEExtractToCurrent, YesWord, 1, 0, 27),
    BRV_FIELD(PublishEXEExtractToMyDocs, YesWord, 0, 0, 26),
    BRV_FIELD(PublishAsZipFile, YesWord, 0, 0, 23),
    BRV_FIELD(PlayerSizeType, IntFallback, 1, 1, 23),
    BRV_FIELD(PlayerWidth, IntFallback, 0, 0, 23),
    BRV_FIELD(PlayerHeight, IntFallback, 0, 0, 23),
    BRV_FIELD(AllowPrint, YesWord, 0, 0, 23),
    BRV_FIELD(UseAdvancedMenu, YesWord, 0, 0, 24),
    BRV_FIELD(Languages, Text, 0, 0, 23),
    BRV_FIELD(DefaultLanguage, Text, 0, 0, 23),
    BRV_FIELD(ShowSplash, YesWord, 0, 0, 24),
    BRV_FIELD(IsForDeployment, YesWord, 0, 0, 24),
    BRV_FIELD(UseAlwaysRelative, NotNoWord, 0, 1, 24),
    BRV_FIELD(ConvertAllHyperlinks, NotNoWord, 0, 1, 24),
    BRV_FIELD(UseControlBar, NotNoWord, 0, 1, 24),
    BRV_FIELD(ControlBarPosition, IntFallback, 3, 3, 24),
    BRV_FIELD(ExtractAll, YesWord, 0, 0, 26),
    BRV_FIELD(ExtractExePath, Text, 0, 0, 26),
    BRV_FIELD(MaintainOriginalPath, YesWord, 0, 0, 26),
    BRV_FIELD(ExeStartParam, Text, 0, 0, 26),
    BRV_FIELD(ExeExtractAllFiles, YesWord, 1, 0, 26),
    BRV_FIELD(ExeDeleteAllFiles, YesWord, 0, 0, 26),
    BRV_FIELD(ExeRunUnprotected, YesWord, 0, 0, 26),
    BRV_FIELD(PDFOpenPassword, Text, 0, 0, 0),
    BRV_FIELD(PDFOwnerPassword, Text, 0, 0, 0),
    BRV_FIELD(PDFUserPassword, Text, 0, 0, 0),
    BRV_FIELD(PDFAllowPrinting, YesWord, 1, 0, 26),
    BRV_FIELD(PDFExtractAllFiles, YesWord, 0, 0, 26),
    BRV_FIELD(PDFAllowFormFilling, YesWord, 1, 0, 26),
    BRV_FIELD(PDFMenubar, YesWord, 1, 0, 26),
    BRV_FIELD(PDFRotateView, YesWord, 1, 1, 26),
    BRV_FIELD(PDFZoom, YesWord, 1, 1, 26),
    BRV_FIELD(PDFFind, YesWord, 1, 1, 26),
    BRV_FIELD(PDFSearchPane, YesWord, 1, 1, 26),
    BRV_FIELD(PDFPageLayout, YesWord, 1, 1, 26),
    BRV_FIELD(PDFPageNavigation, YesWord, 1, 1, 26),
    BRV_FIELD(PDFBookmarks, YesWord, 1, 1, 26),
    BRV_FIELD(PDFBookmarksOnOpen, YesWord, 0, 1, 26),
    BRV_FIELD(PDFThumbnails, YesWord, 1, 1, 26),
    BRV_FIELD(PDFThumbnailsOnOpen, YesWord, 0, 1, 26),
    BRV_FIELD(UseVXPDFViewer, YesWord, 1, 1, 26),
    BRV_FIELD(PDFStartFromInstFolder, YesWord, 0, 0, 26),
    BRV_FIELD(PDFSelect, YesWord, 0, 1, 26),
    BRV_FIELD(PDFStartInFullscreenMode, YesWord, 0, 1, 26),
    BRV_FIELD(PDFShowCloseButton, YesWord, 0, 1, 26),
    BRV_FIELD(UseCustomIcon, YesWord, 0, 1, 26),
    BRV_FIELD(SplashImageFile, Text, 0, 0, 26),
    BRV_FIELD(IconImageFile, Text, 0, 0, 26),
    BRV_FIELD(ExtractToRamDisk, YesWord, 1, 1, 26),
    BRV_FIELD(EnableOtherPanes, StrictBool, 0, 0, 26),
    BRV_FIELD(SnapShotTool, StrictBool, 0, 0, 26),
    BRV_FIELD(ShowProgressWindow, StrictBool, 0, 0, 26),
    BRV_FIELD(RegisterDLLOCX, StrictBool, 0, 0, 26),
    BRV_FIELD(AllowDisplayVirtualFiles, StrictBool, 0, 0, 26),
    BRV_FIELD(EveryFileInItsOwnDKF, YesWord, 1, 1, 26),
    BRV_FIELD(CompatibilityMode, YesWord, 0, 0, 26),
    BRV_FIELD(AppVersion, Text, 0, 0, 26),
    BRV_FIELD(GeneratorMajorVersion, Int, 0, 0, 26),
    BRV_FIELD(GeneratorMinorVersion, Int, 0, 0, 26),
    BRV_FIELD(VXModule, Int, 0, 0, 26),
    BRV_FIELD(LastModifyDate, DateTime, 0, 0, 26),
    BRV_FIELD(CreationDate, DateTime, 0, 0, 26),
    BRV_FIELD(SavePDFChanges, StrictBool, 0, 0, 26),
    BRV_FIELD(SavePDFChangesNoCommenting, StrictBool, 0, 0, 26),
    BRV_FIELD(VideoEncryptionKey, Text, 0, 0, 26),
    BRV_FIELD(UseOwnVideoEncryptionKey, YesWord, 0, 0, 25),
    BRV_FIELD(OwnVideoEncryptionKey, Text, 0, 0, 29),
    BRV_FIELD(VideoCodecLink, Text, 0, 0, 26),
    BRV_FIELD(VideoCodecName, Text, 0, 0, 26),
    BRV_FIELD(VideoStreamingStartURL, Text, 0, 0, 25),
    BRV_FIELD(IsSubProject, StrictBool, 0, 0, 25),
    BRV_FIELD(MasterProjectPath, Text, 0, 0, 25),
    BRV_FIELD(SubprojectFiles, Text, 0, 0, 25),
    BRV_FIELD(SubprojectPlatforms, Text, 0, 0, 25),
    BRV_FIELD(PPTAllowSave, StrictBool, 0, 0, 25),
    BRV_FIELD(PPTExtractAll, StrictBool, 0, 0, 25),
    BRV_FIELD(PPTStartPresentation, StrictBool, 0, 0, 25),
    BRV_FIELD(PPTAllowPPTViewer, StrictBool, 0, 0, 25),
    BRV_FIELD(PPTViewerDownloadURL, Text, 0, 0, 24),
    BRV_FIELD(ExcelAllowSave, StrictBool, 0, 0, 25),
    BRV_FIELD(ExcelExtractAll, StrictBool, 0, 0, 25),
    BRV_FIELD(ExcelAllowXLSViewer, StrictBool, 0, 0, 25),
    BRV_FIELD(ExcelViewerDownloadURL, Text, 0, 0, 25),
    BRV_FIELD(WordAllowSave, StrictBool, 0, 0, 24),
    BRV_FIELD(WordExtractAll, StrictBool, 0, 0, 24),
    BRV_FIELD(WordAllowDOCViewer, StrictBool, 0, 0, 24),
    BRV_FIELD(WordViewerDownloadURL, Text, 0, 0, 24),
    BRV_FIELD(OfficeAllowMultipleInstances, StrictBool, 0, 0, 29),
    BRV_FIELD(IsBRL6Project, StrictBool, 0, 0, 25),
}};

#undef BRV_FIELD

// The order in which ReadFromXMLNode reads the fields; it decides which fields a failure leaves unread.
constexpr const char16_t* kReadOrder[] = {
    u"Projectname", u"Productname", u"BasePath", u"StartFile", u"VideoStartFile", u"MacExeStartParam",
    u"MacBrvMacFilePath", u"PlayerSizeType", u"PlayerWidth", u"PlayerHeight", u"AllowPrint", u"PublishCount",
    u"IsVideoProject", u"CloseVideoAfterPlayback", u"DisableVideoMenu", u"DisableVideoTimeline",
    u"IsMultiPlatformProject", u"IsMacPlatform", u"MacHideApps", u"UseSmallPlayer",
    u"PublishEXENotPackVideoFiles", u"PublishEXEExtractToCurrent", u"PublishEXEExtractToMyDocs",
    u"PublishAsZipFile", u"Languages", u"DefaultLanguage", u"ShowSplash", u"IsForDeployment",
    u"UseAlwaysRelative", u"ConvertAllHyperlinks", u"UseControlBar", u"ControlBarPosition", u"UseAdvancedMenu",
    u"ExtractAll", u"ExtractExePath", u"MaintainOriginalPath", u"ExeStartParam", u"ExeExtractAllFiles",
    u"ExeDeleteAllFiles", u"ExeRunUnprotected", u"PDFOpenPassword", u"PDFOwnerPassword", u"PDFUserPassword",
    u"PDFAllowPrinting", u"PDFExtractAllFiles", u"PDFStartFromInstFolder", u"PDFAllowFormFilling",
    u"PDFMenubar", u"PDFRotateView", u"PDFZoom", u"PDFFind", u"PDFSearchPane", u"PDFPageLayout",
    u"PDFPageNavigation", u"PDFBookmarks", u"PDFBookmarksOnOpen", u"PDFThumbnails", u"PDFThumbnailsOnOpen",
    u"UseVXPDFViewer", u"PDFSelect", u"PDFStartInFullscreenMode", u"PDFShowCloseButton", u"UseCustomIcon",
    u"SplashImageFile", u"IconImageFile", u"ExtractToRamDisk", u"EnableOtherPanes", u"SnapShotTool",
    u"ShowProgressWindow", u"RegisterDLLOCX", u"AllowDisplayVirtualFiles", u"EveryFileInItsOwnDKF",
    u"CompatibilityMode", u"AppVersion", u"VideoEncryptionKey", u"OwnVideoEncryptionKey",
    u"UseOwnVideoEncryptionKey", u"VideoCodecLink", u"VideoCodecName", u"VideoStreamingStartURL",
    u"PPTViewerDownloadURL", u"PPTAllowSave", u"PPTExtractAll", u"PPTStartPresentation", u"PPTAllowPPTViewer",
    u"ExcelAllowSave", u"ExcelExtractAll", u"ExcelAllowXLSViewer", u"ExcelViewerDownloadURL", u"WordAllowSave",
    u"WordExtractAll", u"WordAllowDOCViewer", u"WordViewerDownloadURL", u"OfficeAllowMultipleInstances",
    u"IsBRL6Project", u"IsSubProject", u"MasterProjectPath", u"SubprojectFiles", u"SubprojectPlatforms",
    u"VXModule", u"LastModifyDate", u"CreationDate", u"SavePDFChanges", u"SavePDFChangesNoCommenting",
    u"GeneratorMajorVersion", u"GeneratorMinorVersion",
};

// The order of the elements below "Default" in a written text.
constexpr const char16_t* kWriteOrder[] = {
    u"Projectname", u"Productname", u"BasePath", u"StartFile", u"MacExeStartParam", u"MacBrvMacFilePath",
    u"VideoStartFile", u"PlayerSizeType", u"PlayerWidth", u"PlayerHeight", u"AllowPrint", u"PublishCount",
    u"IsVideoProject", u"DisableVideoMenu", u"DisableVideoTimeline", u"CloseVideoAfterPlayback",
    u"IsMultiPlatformProject", u"IsMacPlatform", u"MacHideApps", u"UseSmallPlayer",
    u"PublishEXENotPackVideoFiles", u"PublishEXEExtractToCurrent", u"PublishEXEExtractToMyDocs",
    u"PublishAsZipFile", u"Languages", u"DefaultLanguage", u"ShowSplash", u"IsForDeployment",
    u"UseAlwaysRelative", u"ConvertAllHyperlinks", u"UseControlBar", u"ControlBarPosition", u"UseAdvancedMenu",
    u"ExtractAll", u"ExtractExePath", u"MaintainOriginalPath", u"ExeStartParam", u"ExeExtractAllFiles",
    u"ExeDeleteAllFiles", u"ExeRunUnprotected", u"PDFOpenPassword", u"PDFOwnerPassword", u"PDFUserPassword",
    u"PDFAllowPrinting", u"PDFExtractAllFiles", u"PDFStartFromInstFolder", u"PDFAllowFormFilling",
    u"PDFMenubar", u"PDFRotateView", u"PDFZoom", u"PDFFind", u"PDFSearchPane", u"PDFPageLayout",
    u"PDFPageNavigation", u"PDFBookmarks", u"PDFBookmarksOnOpen", u"PDFThumbnails", u"PDFThumbnailsOnOpen",
    u"UseVXPDFViewer", u"PDFSelect", u"PDFStartInFullscreenMode", u"PDFShowCloseButton", u"UseCustomIcon",
    u"SplashImageFile", u"IconImageFile", u"ExtractToRamDisk", u"EnableOtherPanes", u"SnapShotTool",
    u"ShowProgressWindow", u"RegisterDLLOCX", u"AllowDisplayVirtualFiles", u"EveryFileInItsOwnDKF",
    u"CompatibilityMode", u"AppVersion", u"VideoEncryptionKey", u"OwnVideoEncryptionKey",
    u"UseOwnVideoEncryptionKey", u"VideoCodecLink", u"VideoCodecName", u"VideoStreamingStartURL",
    u"PPTViewerDownloadURL", u"ExcelViewerDownloadURL", u"PPTAllowSave", u"PPTExtractAll",
    u"PPTStartPresentation", u"PPTAllowPPTViewer", u"ExcelAllowSave", u"ExcelExtractAll", u"ExcelAllowXLSViewer",
    u"WordAllowSave", u"WordExtractAll", u"WordAllowDOCViewer", u"WordViewerDownloadURL",
    u"OfficeAllowMultipleInstances", u"IsBRL6Project", u"IsSubProject", u"MasterProjectPath", u"SubprojectFiles",
    u"SubprojectPlatforms", u"VXModule", u"LastModifyDate", u"CreationDate", u"SavePDFChanges",
    u"SavePDFChangesNoCommenting", u"GeneratorMajorVersion", u"GeneratorMinorVersion",
};

// The order of the lines of LogAll; the three PDF passwords are never logged.
constexpr const char16_t* kLogOrder[] = {
    u"Projectname", u"Productname", u"BasePath", u"StartFile", u"PublishCount", u"VideoStartFile",
    u"IsVideoProject", u"CloseVideoAfterPlayback", u"DisableVideoMenu", u"DisableVideoTimeline",
    u"IsMultiPlatformProject", u"IsMacPlatform", u"MacBrvMacFilePath", u"MacExeStartParam", u"MacHideApps",
    u"UseSmallPlayer", u"PublishEXENotPackVideoFiles", u"PublishEXEExtractToCurrent",
    u"PublishEXEExtractToMyDocs", u"PublishAsZipFile", u"PlayerSizeType", u"PlayerWidth", u"PlayerHeight",
    u"AllowPrint", u"Languages", u"DefaultLanguage", u"ShowSplash", u"IsForDeployment", u"UseAlwaysRelative",
    u"ConvertAllHyperlinks", u"UseControlBar", u"ControlBarPosition", u"UseAdvancedMenu", u"ExtractAll",
    u"ExtractExePath", u"MaintainOriginalPath", u"ExeStartParam", u"ExeExtractAllFiles", u"ExeDeleteAllFiles",
    u"ExeRunUnprotected", u"UseVXPDFViewer", u"PDFAllowPrinting", u"PDFExtractAllFiles",
    u"PDFStartFromInstFolder", u"PDFAllowFormFilling", u"PDFMenubar", u"PDFRotateView", u"PDFZoom", u"PDFFind",
    u"PDFSearchPane", u"PDFPageLayout", u"PDFPageNavigation", u"PDFBookmarks", u"PDFBookmarksOnOpen",
    u"PDFThumbnails", u"PDFThumbnailsOnOpen", u"PDFSelect", u"PDFStartInFullscreenMode", u"PDFShowCloseButton",
    u"UseCustomIcon", u"SplashImageFile", u"IconImageFile", u"ExtractToRamDisk", u"EnableOtherPanes",
    u"SnapShotTool", u"ShowProgressWindow", u"RegisterDLLOCX", u"AllowDisplayVirtualFiles",
    u"EveryFileInItsOwnDKF", u"CompatibilityMode", u"AppVersion", u"VXModule", u"LastModifyDate",
    u"CreationDate", u"SavePDFChanges", u"SavePDFChangesNoCommenting", u"GeneratorMajorVersion",
    u"GeneratorMinorVersion", u"VideoEncryptionKey", u"OwnVideoEncryptionKey", u"UseOwnVideoEncryptionKey",
    u"VideoCodecLink", u"VideoCodecName", u"VideoStreamingStartURL", u"PPTAllowSave", u"PPTExtractAll",
    u"PPTStartPresentation", u"PPTAllowPPTViewer", u"PPTViewerDownloadURL", u"ExcelAllowSave",
    u"ExcelExtractAll", u"ExcelAllowXLSViewer", u"ExcelViewerDownloadURL", u"WordAllowSave", u"WordExtractAll",
    u"WordAllowDOCViewer", u"WordViewerDownloadURL", u"OfficeAllowMultipleInstances", u"IsBRL6Project",
    u"IsSubProject", u"MasterProjectPath", u"SubprojectFiles", u"SubprojectPlatforms",
};

// A linear search is enough, as it runs only while an order list is being resolved. A name without
// a row is a mistake in the lists, not in the input, hence logic_error.
const TFieldDef& FieldNamed(std::u16string_view name) {
  for (const TFieldDef& f : kFields) {
    if (name == f.name) return f;
  }
  throw std::logic_error("unknown configuration field");
}

// An order of field names resolved to their definitions once.
template <size_t N>
std::vector<const TFieldDef*> Resolve(const char16_t* const (&names)[N]) {
  // The pointers refer to rows of kFields, which has static storage, so they stay valid while the
  // program runs.
  std::vector<const TFieldDef*> r;
  r.reserve(N);
  for (const char16_t* n : names) r.push_back(&FieldNamed(n));
  return r;
}

// The list is resolved on the first call, and once only, even with several threads. If a name is
// unknown, the exception leaves the static unset and the next call tries again. ReadFromXMLNode
// calls this inside its try block, so such a mistake shows up there as a failed read.
const std::vector<const TFieldDef*>& ReadOrder() {
  static const std::vector<const TFieldDef*> order = Resolve(kReadOrder);
  return order;
}
const std::vector<const TFieldDef*>& WriteOrder() {
  static const std::vector<const TFieldDef*> order = Resolve(kWriteOrder);
  return order;
}
// LogAll has no handler of its own, so an unknown name in kLogOrder would throw out to LogAll's
// caller.
const std::vector<const TFieldDef*>& LogOrder() {
  static const std::vector<const TFieldDef*> order = Resolve(kLogOrder);
  return order;
}

// Two variants are equal only if they hold the same member type and the same member pointer, so
// this compares fields by identity and not by name. SaveToXMLString and LogAll use it to decide
// what to mask.
bool IsVideoKey(const TFieldDef& f) {
  return f.member == TFieldRef(&TQREConfig::VideoEncryptionKey) ||
         f.member == TFieldRef(&TQREConfig::OwnVideoEncryptionKey);
}
// SaveToXMLString masks these fields on request; LogAll skips them altogether.
bool IsPdfPassword(const TFieldDef& f) {
  return f.member == TFieldRef(&TQREConfig::PDFOpenPassword) ||
         f.member == TFieldRef(&TQREConfig::PDFOwnerPassword) ||
         f.member == TFieldRef(&TQREConfig::PDFUserPassword);
}

// The field's value as the writer and the log show it.
String ValueText(const TQREConfig& c, const TFieldDef& f) {
  // Texts come back unchanged, keys and passwords included, so the callers must do any masking
  // before they use this.
  return std::visit(
      [&](auto member) -> String {
        const auto& v = c.*member;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, String>) return v;
        else if constexpr (std::is_same_v<T, bool>) return BoolToText(v);
        else if constexpr (std::is_same_v<T, Integer>) return platform::IntToStr(v);
        else return DateTimeToText(v);
      },
      f.member);
}

// Reset (or absent) value of a field; ExtractExePath is handled by the callers.
void SetDefault(TQREConfig& c, const TFieldDef& f, bool absent) {
  // The two defaults differ for some fields. PublishEXEExtractToCurrent is true after a reset but
  // false when its element is missing; DisableVideoMenu is false after a reset but true when
  // missing. Texts and dates ignore the number and become empty or 0.
  const int v = absent ? f.absent : f.reset;
  std::visit(
      [&](auto member) {
        auto& field = c.*member;
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, String>) field.clear();
        else if constexpr (std::is_same_v<T, bool>) field = v != 0;
        else if constexpr (std::is_same_v<T, Integer>) field = v;
        else field = 0;
      },
      f.member);
}

// Integer reading: leading blanks, an optional sign, then decimal digits or hexadecimal digits after
// "$", "x", "X", "0x" or "0X". Decimal values beyond 32 bits fail.
bool TryReadInteger(const String& text, Integer& value) {
  // Works on a copy, because a bare "x" is rewritten to "$" in place before the conversion. For "
  // -x1F" the index passes the blank and the sign, and the text handed on is " -$1F". A text such
  // as "0x1F" has a digit at that place and is passed on unchanged.
  String t = text;
  size_t i = 0;
  while (i < t.size() && t[i] == u' ') ++i;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
  if (i < t.size() && (t[i] == u'x' || t[i] == u'X')) t[i] = u'$';
  return platform::TryStrToInt(t, value);
}

// For fields of kind Int, where a bad number must end the read; IntFallback fields call
// TryReadInteger directly instead.
Integer ReadInteger(const String& text) {
  Integer v;
  if (!TryReadInteger(text, v)) throw platform::EConvertError(u"''" + text + u"'' is not a valid integer value");
  return v;
}

// A number gives true when it is not zero; otherwise only "true" and "false" in any letter case.
bool ReadStrictBoolean(const String& text) {
  long double number;
  // The number is tried first, so "0" gives false and "2" gives true. A word such as "yes" is
  // neither a number nor one of the two accepted words and throws, which ends the whole read.
  if (platform::TryStrToFloat(text, number)) return number != 0;
  if (platform::SameText(text, u"true")) return true;
  if (platform::SameText(text, u"false")) return false;
  throw platform::EConvertError(u"'" + text + u"' is not a valid boolean value");
}

// A date that cannot be read becomes 0, the same value as a missing element, so a bad date does
// not end the read.
TDateTime ReadDateTime(const String& text) {
  try {
    return TextToDateTime(text);
  } catch (...) {
    return 0;
  }
}

// Sets the field from its element's text; raises EConvertError for the kinds that end the read.
void ReadField(TQREConfig& c, const TFieldDef& f, const String& text) {
  // Each kind treats unexpected text in its own way. Text, the two word kinds, IntFallback and
  // DateTime give a value and go on, while StrictBool and Int throw and so leave the fields later
  // in kReadOrder unread.
  switch (f.kind) {
    case TReadKind::Text:
      c.*std::get<String TQREConfig::*>(f.member) = text;
      break;
    case TReadKind::YesWord:
      // Text that IsTrueText does not recognise counts as false.
      c.*std::get<bool TQREConfig::*>(f.member) = IsTrueText(text);
      break;
    case TReadKind::NotNoWord:
      // The mirror image of YesWord: text that IsFalseText does not recognise counts as true, so
      // such a field is switched off only by an explicit word.
      c.*std::get<bool TQREConfig::*>(f.member) = !IsFalseText(text);
      break;
    case TReadKind::StrictBool:
      c.*std::get<bool TQREConfig::*>(f.member) = ReadStrictBoolean(text);
      break;
    case TReadKind::Int:
      c.*std::get<Integer TQREConfig::*>(f.member) = ReadInteger(text);
      break;
    case TReadKind::IntFallback: {
      Integer v;
      // Unreadable text gives the same value as a missing element: a ControlBarPosition of "abc"
      // becomes 3, a PlayerWidth of "abc" becomes 0.
      c.*std::get<Integer TQREConfig::*>(f.member) = TryReadInteger(text, v) ? v : f.absent;
      break;
    }
    case TReadKind::DateTime:
      c.*std::get<TDateTime TQREConfig::*>(f.member) = ReadDateTime(text);
      break;
  }
}

// The value TakeOver compares a field of the other record with: its reset value, except where the
// reset value is no useful "unset" mark.
template <class T>
T TakeOverBase(const TFieldDef& f) {
  // For these two fields and PublishEXEExtractToCurrent the base is the opposite of the reset
  // value, and equals the value for a missing element. TakeOver thus copies DisableVideoMenu only
  // when the other record has false, and PublishEXEExtractToCurrent only when it has true.
  if (f.member == TFieldRef(&TQREConfig::DisableVideoMenu) ||
      f.member == TFieldRef(&TQREConfig::DisableVideoTimeline)) {
    return T(1);
  }
  if (f.member == TFieldRef(&TQREConfig::PublishEXEExtractToCurrent)) return T(0);
  return T(f.reset);
}

// Prefers the UTF-16 message of a platform exception; for other exceptions what() is taken as
// UTF-8.
String MessageOf(const std::exception& e) {
  if (auto* pe = dynamic_cast<const platform::Exception*>(&e)) return pe->Message();
  return platform::Utf8ToUtf16(e.what());
}

// The password of DecodeConfig and EncodeConfig; never kept beyond the call.
platform::SecureString ConfigPassword() {
  // The setting is fetched and deciphered anew on each call, and nothing is cached here. The
  // result is a SecureString, so callers should pass it on directly and not copy it into a plain
  // String.
  return DecipherWithBuiltInKey(platform::DeploymentSetting(kConfigKeySetting));
}

}  // namespace

// ---- Reading -----------------------------------------------------------------------------------------

String TQREConfig::GetRandomExtractExePath() {
  // The length is 12 plus a random part, so both the length and the content vary. The raw
  // characters may include ones that do not belong in a folder name, so they are turned into base
  // 62 text before use.
  const int n = 12 + platform::SharedRandom(8);
  String raw(static_cast<size_t>(n), u'\0');
  for (char16_t& ch : raw) ch = static_cast<char16_t>(platform::SharedRandom(255));
  return BinaryToBase62Text(raw);
}

// Gives each field its reset value. The random path must be set after the loop, because the loop
// clears ExtractExePath like any other text.
void TQREConfig::ResetData() {
  for (const TFieldDef& f : kFields) SetDefault(*this, f, false);
  ExtractExePath = GetRandomExtractExePath();
  Log(kLogDebug, u"Random ExtractExePath is set to " + ExtractExePath);
}

// Fills the fields in the order of kReadOrder and returns 0, or -1 after logging a failure. On
// failure the fields before the bad one keep their new values, and the bad one and those after it
// keep what they held before the call. It does not call ResetData; ReadFromXMLString does that
// first.
Integer TQREConfig::ReadFromXMLNode(const platform::XmlNode& defaultNode) {
  try {
    // The first element of each name counts; one pass over the children finds them all.
    std::unordered_map<String, platform::XmlNode> first;
    for (const platform::XmlNode& child : defaultNode.ChildNodes()) {
      // emplace leaves an existing entry alone, so a repeated element does not replace the first
      // one. Nodes that are not elements are skipped.
      if (child.IsElement()) first.emplace(child.Name(), child);
    }
    for (const TFieldDef* f : ReadOrder()) {
      auto it = first.find(f->name);
      // A missing element does not leave the field as it was: the absent value overwrites even the
      // reset value. Without PublishEXEExtractToCurrent in the text, the field goes from true
      // after ResetData to false.
      if (it == first.end()) SetDefault(*this, *f, true);
      else ReadField(*this, *f, it->second.Text());
      // Covers both a missing and an empty element, since an empty name is no usable folder name.
      // A name of blanks only is not empty and is kept.
      if (f->member == TFieldRef(&TQREConfig::ExtractExePath) && ExtractExePath.empty()) {
        ExtractExePath = GetRandomExtractExePath();
      }
    }
    return 0;
  } catch (const std::exception& e) {
    Log(kLogError, u"Error reading config values: " + MessageOf(e));
  } catch (...) {
    Log(kLogError, u"Error reading config values: unknown failure");
  }
  return -1;
}

// Returns kReadOk or a code for the step that failed, and lets no exception out of its try block.
// The reset comes first, so a text that is empty, cannot be loaded or lacks a node leaves the
// record with reset values and a new random ExtractExePath, not with its former content.
Integer TQREConfig::ReadFromXMLString(const String& text) {
  // While this holds kReadOk, no specific failure code has been chosen. An exception that arrives
  // in that state is reported as kReadFailed by the last line.
  Integer result = kReadOk;
  std::unique_ptr<platform::XmlDocument> doc;
  try {
    ResetData();
    if (text.empty()) {
      Log(kLogWarn, u"Config XML data empty");
      return kReadEmptyText;
    }
    // The nothrow form turns a failed allocation into a null pointer, so it gets its own return
    // code. An exception from the constructor itself still goes to the handlers below.
    doc.reset(new (std::nothrow) platform::XmlDocument());
    if (!doc) {
      Log(kLogError, u"XMLDocument could not be created");
      return kReadNoDocument;
    }
    if (!doc->LoadXml(text)) {
      Log(kLogError, u"XML document could not be loaded. ");
      return kReadNotLoadable;
    }
    platform::XmlNode root = doc->SelectSingleNode(u"CVQRE");
    if (!root) {
      // The code is set before the throw because the handler only logs; the last line then returns
      // it unchanged.
      result = kReadNodeMissing;
      throw platform::Exception(u"node CVQRE not found.");
    }
    platform::XmlNode def = root.SelectSingleNode(u"Default");
    if (!def) {
      result = kReadNodeMissing;
      throw platform::Exception(u"node Default not found.");
    }
    // A Default node without children gives the same code as a missing one. Otherwise each field
    // would take its absent value and the read would count as a success.
    if (!def.HasChildNodes()) {
      Log(kLogError, u"no content in node Default");
      return kReadNodeMissing;
    }
    if (ReadFromXMLNode(def) != 0) {
      // kReadOk here leads to kReadFailed: the throw reaches the handler, and the last line
      // converts the code. ReadFromXMLNode has already logged the cause, so a bad value gives two
      // error lines. The fields read before it stay changed.
      result = kReadOk;
      throw platform::Exception(u"config values can not be read");
    }
    return kReadOk;
  } catch (const std::exception& e) {
    Log(kLogError, u"Error reading config from XML: " + MessageOf(e));
  } catch (...) {
    Log(kLogError, u"Error reading config from XML: unknown failure");
  }
  return result == kReadOk ? kReadFailed : result;
}

// ---- Writing, logging, merging -------------------------------------------------------------------

Integer TQREConfig::SaveToXMLString(String& xml, bool mask) {
  // Writes the record as CVQRE/Default with one element per name in kWriteOrder and returns 0. On
  // failure it returns -1 with xml empty, so a caller cannot take a partial text for a complete
  // one.
  xml.clear();
  try {
    platform::XmlDocument doc;
    platform::XmlNode def = doc.CreateRoot(u"CVQRE").AppendElement(u"Default");
    for (const TFieldDef* f : WriteOrder()) {
      // With mask, the video keys and PDF passwords become "***" even when they are empty, so the
      // output does not show whether one is set. Masked text is for display only: read back, it
      // would store "***" as the value. Without mask they are written in plain text.
      const bool secret = IsVideoKey(*f) || IsPdfPassword(*f);
      def.AppendElement(f->name, mask && secret ? String(u"***") : ValueText(*this, *f));
    }
    xml = doc.SaveXml({u"1.0", u"UCS-2", u"yes"}, true);
    return 0;
  } catch (const std::exception& e) {
    xml.clear();
    Log(kLogError, u"Error in QREConfig-SaveToXML: " + MessageOf(e));
  } catch (...) {
    xml.clear();
    Log(kLogError, u"Error in QREConfig-SaveToXML: unknown failure");
  }
  // Reached only after a failure; it records the field values that could not be written.
  LogAll();
  return -1;
}

void TQREConfig::LogAll() {
  Log(kLogDebug, u"QREConfig:");
  for (const TFieldDef* f : LogOrder()) {
    // kLogOrder does not name the PDF passwords; this check keeps them out of the log even if one
    // is added there.
    if (IsPdfPassword(*f)) continue;
    String line = f->name;
    // Pads the name so that the "= " signs line up: "Projectname" has 11 characters and a width of
    // 23, so 12 blanks follow. "SavePDFChangesNoCommenting" fills its 26 exactly and gets none.
    // The comparison is needed because the subtraction is unsigned and would wrap to a huge count
    // for a longer name.
    if (line.size() < static_cast<size_t>(f->logWidth)) line.append(f->logWidth - line.size(), u' ');
    line += u"= ";
    if (IsVideoKey(*f)) {
      // Unlike the masked XML, an empty key stays blank here, so the log shows whether a key is
      // set but not its value.
      if (!(this->*std::get<String TQREConfig::*>(f->member)).empty()) line += u"***";
    } else {
      line += ValueText(*this, *f);
    }
    Log(kLogDebug, line);
  }
  Log(kLogDebug, u"-------------------------");
}

// Copies the fields of other that differ from their base value; a field equal to its base counts
// as unset and this record keeps its own. An empty text therefore never replaces a filled one.
// AllowPrint has base false, so only a true is taken over; CloseVideoAfterPlayback has base true,
// so only a false is.
void TQREConfig::TakeOver(const TQREConfig& other) {
  for (const TFieldDef& f : kFields) {
    std::visit(
        [&](auto member) {
          const auto& theirs = other.*member;
          using T = std::decay_t<decltype(theirs)>;
          T base{};
          if constexpr (std::is_same_v<T, String>) {
            // A reset record holds a random name here, so no fixed value can mark the field as
            // unset. Comparing with a newly drawn name means the other record's path is taken over
            // in practically every case.
            if (member == &TQREConfig::ExtractExePath) base = GetRandomExtractExePath();
          } else {
            base = TakeOverBase<T>(f);
          }
          if (theirs != base) this->*member = theirs;
        },
        f.member);
  }
}

// ---- Enciphered values -----------------------------------------------------------------------------

platform::SecureString TQREConfig::DecodeConfig(const String& value) {
  // An empty value needs no password, so the deployment setting is not touched and nothing is
  // logged.
  if (value.empty()) return platform::SecureString();
  try {
    platform::SecureString password = ConfigPassword();
    platform::SecureString base64(HexToStr(value));
    const platform::AnsiString cipherText = platform::Utf16ToWin1252(base64.str());
    return platform::SecureString(AESDecrypt(cipherText, password.str()));
  } catch (const std::exception& e) {
    Log(kLogError, u"Error dec native.AES-128 Error: " + MessageOf(e));
  } catch (...) {
    Log(kLogError, u"Error dec native.AES-128 Error: unknown failure");
  }
  return platform::SecureString();
}

// Encrypts the text, widens the cipher text from Windows-1252 to UTF-16 and writes it as
// hexadecimal digits, the form DecodeConfig takes. Unlike DecodeConfig it catches nothing, so a
// missing key or a failed encryption reaches the caller as an exception if the called functions
// throw. An empty value is encrypted like any other.
String TQREConfig::EncodeConfig(const String& value) {
  platform::SecureString password = ConfigPassword();
  const platform::AnsiString cipherText = AESEncrypt(value, password.str());
  return StrToHex(platform::Win1252ToUtf16(cipherText));
}

}  // namespace brv

// TQREConfig: the project configuration of a media container, the record of typed settings that the
// authoring tool stores as XML in the container and the player reads once while it opens it.
//
// Contract:
// - A new record holds empty texts, zeros and false; ResetData gives every field its reset value and
//   a fresh random ExtractExePath. ReadFromXMLString always starts with ResetData.
// - Reading, writing, logging and merging never raise: they return the documented result codes and
//   log the cause through the global log. EncodeConfig passes on the cipher's exception.
// - The XML text is outside input: it is parsed with the hardened document model of
//   platform/XmlDocument.h (no DTD, no entities, no network or file access, size and depth limits).
// - VideoEncryptionKey and OwnVideoEncryptionKey stay enciphered in the record; only DecodeConfig
//   gives their clear text, for the moment of use. Neither they nor the three PDF passwords are ever
//   logged.
// - The record has no lock; it belongs to the user-interface thread.
#pragma once

#include "platform/Secure.h"
#include "platform/Types.h"
#include "platform/XmlDocument.h"

namespace brv {

using platform::Integer;
using platform::String;
using platform::TDateTime;

class TQREConfig {
 public:
  // The fields, in their order of declaration.
  String Projectname;
  String Productname;
  String BasePath;
  String StartFile;
  String VideoStartFile;
  bool IsVideoProject = false;
  bool CloseVideoAfterPlayback = false;
  bool DisableVideoMenu = false;
  bool DisableVideoTimeline = false;
  Integer PublishCount = 0;
  bool IsMultiPlatformProject = false;
  bool IsMacPlatform = false;
  Integer MacBrvMacFilePath = 0;
  String MacExeStartParam;
  bool MacHideApps = false;
  bool UseSmallPlayer = false;
  bool PublishEXENotPackVideoFiles = false;
  bool PublishEXEExtractToCurrent = false;
  bool PublishEXEExtractToMyDocs = false;
  bool PublishAsZipFile = false;
  Integer PlayerSizeType = 0;
  Integer PlayerWidth = 0;
  Integer PlayerHeight = 0;
  bool AllowPrint = false;
  bool UseAdvancedMenu = false;
  String Languages;
  String DefaultLanguage;
  bool ShowSplash = false;
  bool IsForDeployment = false;
  bool UseAlwaysRelative = false;
  bool ConvertAllHyperlinks = false;
  bool UseControlBar = false;
  Integer ControlBarPosition = 0;
  bool ExtractAll = false;
  String ExtractExePath;
  bool MaintainOriginalPath = false;
  String ExeStartParam;
  bool ExeExtractAllFiles = false;
  bool ExeDeleteAllFiles = false;
  bool ExeRunUnprotected = false;
  String PDFOpenPassword;
  String PDFOwnerPassword;
  String PDFUserPassword;
  bool PDFAllowPrinting = false;
  bool PDFExtractAllFiles = false;
  bool PDFAllowFormFilling = false;
  bool PDFMenubar = false;
  bool PDFRotateView = false;
  bool PDFZoom = false;
  bool PDFFind = false;
  bool PDFSearchPane = false;
  bool PDFPageLayout = false;
  bool PDFPageNavigation = false;
  bool PDFBookmarks = false;
  bool PDFBookmarksOnOpen = false;
  bool PDFThumbnails = false;
  bool PDFThumbnailsOnOpen = false;
  bool UseVXPDFViewer = false;
  bool PDFStartFromInstFolder = false;
  bool PDFSelect = false;
  bool PDFStartInFullscreenMode = false;
  bool PDFShowCloseButton = false;
  bool UseCustomIcon = false;
  String SplashImageFile;
  String IconImageFile;
  bool ExtractToRamDisk = false;
  bool EnableOtherPanes = false;
  bool SnapShotTool = false;
  bool ShowProgressWindow = false;
  bool RegisterDLLOCX = false;
  bool AllowDisplayVirtualFiles = false;
  bool EveryFileInItsOwnDKF = false;
  bool CompatibilityMode = false;
  String AppVersion;
  Integer GeneratorMajorVersion = 0;
  Integer GeneratorMinorVersion = 0;
  Integer VXModule = 0;
  TDateTime LastModifyDate = 0;
  TDateTime CreationDate = 0;
  bool SavePDFChanges = false;
  bool SavePDFChangesNoCommenting = false;
  String VideoEncryptionKey;
  bool UseOwnVideoEncryptionKey = false;
  String OwnVideoEncryptionKey;
  String VideoCodecLink;
  String VideoCodecName;
  String VideoStreamingStartURL;
  bool IsSubProject = false;
  String MasterProjectPath;
  String SubprojectFiles;
  String SubprojectPlatforms;
  bool PPTAllowSave = false;
  bool PPTExtractAll = false;
  bool PPTStartPresentation = false;
  bool PPTAllowPPTViewer = false;
  String PPTViewerDownloadURL;
  bool ExcelAllowSave = false;
  bool ExcelExtractAll = false;
  bool ExcelAllowXLSViewer = false;
  String ExcelViewerDownloadURL;
  bool WordAllowSave = false;
  bool WordExtractAll = false;
  bool WordAllowDOCViewer = false;
  String WordViewerDownloadURL;
  bool OfficeAllowMultipleInstances = false;
  bool IsBRL6Project = false;

  // Result codes of ReadFromXMLString.
  static constexpr Integer kReadOk = 0;
  static constexpr Integer kReadEmptyText = 1;
  static constexpr Integer kReadNoDocument = 2;
  static constexpr Integer kReadNotLoadable = 3;
  static constexpr Integer kReadNodeMissing = 4;
  static constexpr Integer kReadFailed = -1;

  // Resets the record and reads the XML text: 0 read; 1 empty text; 2 no XML document; 3 text not
  // loadable; 4 "CVQRE" or "Default" missing, or "Default" empty; -1 values not readable or another
  // failure. Never raises.
  Integer ReadFromXMLString(const String& text);
  // Reads every field from the "Default" element in the fixed reading order; 0, or -1 when a
  // conversion error ended the read (earlier fields read, the rest as they were). Never raises.
  Integer ReadFromXMLNode(const platform::XmlNode& defaultNode);
  // Every field to its reset value, then a fresh random ExtractExePath (logged as a debug line).
  void ResetData();
  // A new random folder name of 19, 25 or 31 base-62 characters.
  static String GetRandomExtractExePath();

  // The record as XML ("UCS-2" declaration, indented). With mask, the five secret fields are written
  // as "***". 0 written; -1 failed (xml empty, the failure and the whole record logged).
  Integer SaveToXMLString(String& xml, bool mask);
  // Logs every field but the PDF passwords as debug lines; the video keys masked.
  void LogAll();
  // Copies every field of other that differs from its default into this record.
  void TakeOver(const TQREConfig& other);
  // The clear text of a value enciphered by EncodeConfig under the deployment's configuration key;
  // empty when it does not decipher. Never raises.
  platform::SecureString DecodeConfig(const String& value);
  // The value enciphered under the configuration key, as hexadecimal text of the Base64 cipher text.
  String EncodeConfig(const String& value);
};

}  // namespace brv

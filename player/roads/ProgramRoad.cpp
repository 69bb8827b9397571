/*
 * Extracts entries of the open container into the virtual zone or a real folder and starts
 * programs from there as the state's one watched process. The public actions come in pairs, for a
 * parameter line and for a ready list; both forms wrap their arguments in an ArgumentMaker, which
 * is called only when the program's real folder is known. Movie requests are checked first and
 * then join the common path through FileAction. The methods share FState: the open table with its
 * current record, the files to remove, the extracted files a movie may run, and the process
 * handle.
 */
#include "player/roads/ProgramRoad.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <set>

#include "config/ExtractFolder.h"
#include "config/clQREConfig.h"
#include "foundation/KQfileSys.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"
#include "player/container/VirtualZone.h"
#include "player/container/vdbUtils.h"
#include "player/roads/BesideContainer.h"
#include "player/roads/EntryId.h"
#include "player/roads/InfoRecord.h"
#include "player/roads/ProgramStart.h"
#include "player/roads/RoadState.h"

namespace brv {

namespace {

using platform::String;
using platform::Utf16ToUtf8;

String FileNamePart(const String& path) {
  const size_t at = path.find_last_of(u"/\\");
  return at == String::npos ? path : path.substr(at + 1);
}

// The folder part without the trailing delimiter.
String FolderPart(const String& path) {
  const size_t at = path.find_last_of(u"/\\");
  return at == String::npos ? String() : path.substr(0, at);
}

// A lone delimiter is kept, so the root folder does not become an empty string; /a// becomes /a.
String WithoutTrailingDelimiter(String folder) {
  while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
  return folder;
}

String ErrorText(int error) { return platform::S(strerror(error)); }

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the lines as the text of an anchor file (zone or real).
bool WriteAnchorFile(const String& fileName, const platform::StringList& lines, bool isVirtual) {
  std::unique_ptr<platform::TStream> file = GlobalVirtualZone().CreateZoneFileStream(fileName, isVirtual);
  if (!file) return false;
  const std::string text = InfoRecordText(lines);
  file->WriteBuffer(text.data(), int32_t(text.size()));
  return true;
}

// Removes the file that the stream has written in part, when it is still that regular file.
void RemovePartialFile(platform::TStream& file, const std::string& path) {
  auto* stream = dynamic_cast<platform::TFileStream*>(&file);
  struct stat written, named;
  // Device and inode must match between the open descriptor and the name, so a file that has since
  // taken the name stays. lstat does not follow links, so a link of that name does not match
  // either.
  if (stream == nullptr || path.empty() || ::fstat(stream->Handle(), &written) != 0 || !S_ISREG(written.st_mode) ||
      ::lstat(path.c_str(), &named) != 0 || named.st_dev != written.st_dev || named.st_ino != written.st_ino)
    return;
  ::unlink(path.c_str());
}

}  // namespace

namespace {

// Each "%path%" (any case) of the argument replaced by the folder.
std::string WithPathReplaced(const std::string& arg, const std::string& replacement) {
  // Searching in a lowered copy finds the mark in any case; lowering changes A to Z only, so
  // positions hold for arg too. For /d=%PATH%/x and folder /z the mark is at 3, out becomes /d=/z,
  // from is 9 and the rest is /x. Inserted folders are not searched again.
  std::string lower = arg;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  std::string out;
  size_t from = 0;
  for (size_t at = lower.find("%path%"); at != std::string::npos; at = lower.find("%path%", from)) {
    out += arg.substr(from, at - from) + replacement;
    from = at + 6;
  }
  return out + arg.substr(from);
}

}  // namespace

std::vector<std::string> ProgramArguments(const String& sParam, const String& folder) {
  // Split first, replace second: a folder with blanks in its name then stays within one argument.
  std::vector<std::string> args = platform::SplitParameters(Utf16ToUtf8(sParam));
  const std::string replacement = Utf16ToUtf8(folder);
  for (std::string& arg : args) arg = WithPathReplaced(arg, replacement);
  return args;
}

std::vector<std::string> ProgramArguments(const platform::StringList& args, const String& folder) {
  std::vector<std::string> out;
  const std::string replacement = Utf16ToUtf8(folder);
  for (const String& arg : args) out.push_back(WithPathReplaced(Utf16ToUtf8(arg), replacement));
  return out;
}

// Programs started as processes of their own need a real path, so a zone name is resolved; without
// the zone the target is that path already.
std::string TProgramRoad::RealPath(const String& target) const {
  return FState.bUseVirtualZone ? GlobalVirtualZone().Resolve(target) : Utf16ToUtf8(target);
}

// Tries the configured subfolder first and falls back to the private base folder when that fails.
// The result ends in a slash; an empty string means that there is no folder to write to.
String TProgramRoad::ExtractionFolder(const String& logPrefix) {
  const String name = FState.oQREConfig ? platform::Trim(FState.oQREConfig->ExtractExePath) : String();
  String error;
  if (!name.empty()) {
    const std::string base = CreatePrivateExtractBase(&error);
    // Asked before the next call, which creates the folder. It only serves the logged code: -2 for
    // failure, 0 for a folder that existed, 1 for a new one.
    const bool existed = !base.empty() && IsFolder(base + "/" + Utf16ToUtf8(name));
    const std::string folder = CreatePrivateExtractFolder(name, &error);
    LogDebug(logPrefix + platform::IntToStr(folder.empty() ? -2 : existed ? 0 : 1));
    if (!folder.empty()) return platform::S(folder) + u"/";
    LogError(error);
  }
  const std::string base = CreatePrivateExtractBase(&error);
  if (base.empty()) {
    LogError(error);
    return String();
  }
  return platform::S(base) + u"/";
}

bool TProgramRoad::ExtractSingleFile(const String& sURLToExtract, const String& sDestFile, bool bExtractToRamDisk) {
  if (!FState.vdbtbl) {
    LogError(u"Can not get data stream for file.");
    return false;
  }
  // The entry first: a missing entry leaves no empty file behind.
  if (!FindEntry(UrlToEntryID(sURLToExtract), *FState.vdbtbl, FState.slPath, FState.sLastLoadedFile)) {
    LogError(u"Can not get data stream for file.");
    return false;
  }
  std::unique_ptr<platform::TStream> file = GlobalVirtualZone().CreateZoneFileStream(sDestFile, bExtractToRamDisk);
  if (!file) {
    LogError(u"Can not create real/virtual file");
    return false;
  }
  try {
    // Reads from the record that FindEntry has just made current in the shared table, so no other
    // lookup may come between the two.
    CopyFieldToStream(*FState.vdbtbl, u"Val", *file);
  } catch (const std::exception& e) {
    // A damaged entry or a full disk: no part of the entry stays behind as if it were the file.
    LogError(u"Can not write the file " + Quoted(sDestFile), e);
    // Needs the stream still open, as the comparison with the file on disk uses its descriptor.
    RemovePartialFile(*file, bExtractToRamDisk ? GlobalVirtualZone().Resolve(sDestFile) : Utf16ToUtf8(sDestFile));
    return false;
  }
  LogDebug(u"File written.");
  return true;
}

// Missing anchor files do not stop the start: each failure is logged and the result is true
// regardless. The files are listed for removal only under ExeDeleteAllFiles.
bool TProgramRoad::WriteExeAnchorFiles(const String& sDir) {
  const String dir = AddTrailingBackslash(sDir);
  const bool exeDeleteAll = FState.oQREConfig && FState.oQREConfig->ExeDeleteAllFiles;
  platform::StringList sl;
  GetInfoAsXML(FState, sl);
  if (WriteAnchorFile(dir + u"vx-config.xml", sl, FState.bUseVirtualZone)) {
    if (exeDeleteAll) FState.slFilesToRemove.push_back(dir + u"vx-config.xml");
  } else {
    LogError(u"Can not create vx-config.xml");
  }
  GetInfoAsIni(FState, sl);
  if (WriteAnchorFile(dir + u"vx-config.txt", sl, FState.bUseVirtualZone)) {
    if (exeDeleteAll) FState.slFilesToRemove.push_back(dir + u"vx-config.txt");
  } else {
    LogError(u"Can not create vx-config.txt");
  }
  return true;
}

// False stands for a switched-off option as well as for a failure; the caller lists the icon for
// removal only on true.
bool TProgramRoad::SaveIconAsFile(const String& sFilename) {
  if (!FState.oQREConfig || !FState.oQREConfig->UseCustomIcon) return false;
  LogDebug(u"extract icon file " + Quoted(sFilename) +
           (FState.bUseVirtualZone ? u" in virtual zone..." : u" in real file system..."));
  std::string icon;
  if (FState.sIconFile.empty() || !platform::ReadWholeFile(Utf16ToUtf8(FState.sIconFile), icon)) {
    LogError(u"extracted icon file not found: " + FState.sIconFile);
    return false;
  }
  std::unique_ptr<platform::TStream> file = GlobalVirtualZone().CreateZoneFileStream(sFilename, FState.bUseVirtualZone);
  if (!file) return false;
  file->WriteBuffer(icon.data(), int32_t(icon.size()));
  return true;
}

// Takes over the new handle and closes the one before it. A failed start passes 0, so the state
// then shows no process instead of an earlier one. The comparison avoids closing the very handle
// that is stored.
void TProgramRoad::KeepProcess(intptr_t handle) {
  if (FState.hProcess != 0 && FState.hProcess != handle) platform::CloseProcessHandle(FState.hProcess);
  FState.hProcess = handle;
}

bool TProgramRoad::PlayerShellExecute(const String& sCommand, const std::vector<std::string>& args,
                                      const String& sDefaultPath) {
  LogDebug(u"execute command " + Quoted(FileNamePart(sCommand)));
  int error = 0;
  const platform::ProcessHandle h = StartProgramFile(Utf16ToUtf8(sCommand), args, Utf16ToUtf8(sDefaultPath), error);
  KeepProcess(h);
  if (h == 0) LogError(u"Can not start " + Quoted(sCommand) + u": " + ErrorText(error));
  return h != 0;
}

bool TProgramRoad::PlayerShellExecuteForPDF(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  String params;
  // Joined with blanks for the log only; the start gets argv itself, where an argument with blanks
  // stays whole.
  for (size_t i = 1; i < argv.size(); ++i) params += (i > 1 ? u" " : u"") + platform::S(argv[i]);
  LogDebug(u"execute command " + Quoted(FileNamePart(platform::S(argv[0]))) + u" parameters are: " + params);
  int error = 0;
  const platform::ProcessHandle h = StartCommand(argv, Utf16ToUtf8(FolderPart(FState.sDataBaseFile)), error);
  KeepProcess(h);
  if (h == 0) LogError(u"Can not start " + Quoted(platform::S(argv[0])) + u": " + ErrorText(error));
  return h != 0;
}

// Unlike the PDF start, this one takes its working folder from the caller and leaves the
// parameters out of the log.
bool TProgramRoad::PlayerShellExecuteForVideo(const std::vector<std::string>& argv, const String& sPath) {
  if (argv.empty()) return false;
  LogDebug(u"execute command " + Quoted(FileNamePart(platform::S(argv[0]))));
  int error = 0;
  const platform::ProcessHandle h = StartCommand(argv, Utf16ToUtf8(sPath), error);
  KeepProcess(h);
  if (h == 0) LogError(u"Can not start " + Quoted(platform::S(argv[0])) + u": " + ErrorText(error));
  return h != 0;
}

bool TProgramRoad::doFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile,
                                const String& sParam, int iFileAction, bool bWriteExeAnchor) {
  return FileAction(sURL, sURLtoLoad, sTargetfile, [&sParam](const String& folder) { return ProgramArguments(sParam, folder); },
                    iFileAction, bWriteExeAnchor);
}

bool TProgramRoad::doFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile,
                                const platform::StringList& args, int iFileAction, bool bWriteExeAnchor) {
  return FileAction(sURL, sURLtoLoad, sTargetfile, [&args](const String& folder) { return ProgramArguments(args, folder); },
                    iFileAction, bWriteExeAnchor);
}

// How the action number steers the steps: 3 starts an existing file and extracts nothing; 1
// extracts, starts and lists for removal; 2 does the same without a start; 4 extracts and starts
// but does not list; 6 is 1 with the changed name; other numbers extract only. The result tells of
// a written file, and of a start if one was due, so 3 gives false even when the program runs.
bool TProgramRoad::FileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile,
                              const ArgumentMaker& makeArgs, int iFileAction, bool bWriteExeAnchor) {
  const TQREConfig* config = FState.oQREConfig;
  bool result = false;
  String target = sTargetfile;
  bool extracted = false;
  try {
    // 1. The target file.
    if (iFileAction == 3) {
      target = sURLtoLoad;
    } else {
      if (target.empty() && FState.bUseVirtualZone) target = FState.sDKFPath + FileNamePart(sURLtoLoad);
      if (target.empty()) target = ExtractionFolder(u"ProvDir returns ") + FileNamePart(sURLtoLoad);
    }
    // 3. A blank before the extension for a zone start.
    if (iFileAction == 6 && !(config && config->CompatibilityMode)) {
      // Comes before the removal list and the extraction, so that both use the changed name.
      target = InsertBlankBeforeExtension(target);
      LogDebug(u"Rename file to " + Quoted(target));
    }
    // 4. Anchor files beside the program.
    if (bWriteExeAnchor) WriteExeAnchorFiles(FolderPart(target));
    // 5. Files that go when the window closes.
    if (iFileAction == 1 || iFileAction == 2 || iFileAction == 6) FState.slFilesToRemove.push_back(target);
    // 6. Extraction.
    if (iFileAction != 3) {
      if (!FState.bUseVirtualZone) {
        const std::string folder = Utf16ToUtf8(FolderPart(target));
        if (!folder.empty() && !IsFolder(folder)) {
          if (platform::MakeFolders(folder, 0700)) {
            LogDebug(u"SubDir needed and successfully created.");
          } else {
            LogWarn(u"SubDir needed but could not be created.");
          }
        }
      }
      result = ExtractSingleFile(sURLtoLoad, target, FState.bUseVirtualZone);
      extracted = result;
      // RunExtracted later searches this list, so it takes real paths and only files that were
      // written in full.
      if (result) FState.extractedFiles.push_back(RealPath(target));
    }
  } catch (const std::exception& e) {
    LogError(u"Error on dealing with external file " + sURL, e);
    return false;
  }
  // 7.
  if (FState.StopProgress) FState.StopProgress();
  // 8. The start; a file that was not written is never started.
  const bool starts = iFileAction == 1 || iFileAction == 3 || iFileAction == 4 || iFileAction == 6;
  if (!starts || (iFileAction != 3 && !extracted)) return result;
  try {
    // For 3 the caller's path is used as a real one and is not looked up in the zone.
    const std::string real = iFileAction == 3 ? Utf16ToUtf8(target) : RealPath(target);
    const String realFolder = WithoutTrailingDelimiter(FolderPart(platform::S(real)));
    const std::vector<std::string> args = makeArgs(realFolder);
    bool started;
    // With MaintainOriginalPath the program's working folder is the folder of GetModulePath
    // instead of the default of PlayerShellExecute.
    if (config && config->MaintainOriginalPath) {
      LogDebug(u"Run in org path");
      started = PlayerShellExecute(platform::S(real), args, FolderPart(GetModulePath()));
    } else {
      LogDebug(u"Run not in org path...");
      started = PlayerShellExecute(platform::S(real), args);
    }
    // A program that could not start fails the road as the start would have on Windows.
    if (!started) result = false;
  } catch (const std::exception& e) {
    LogError(u"Error starting external file " + sURL, e);
    return false;
  }
  return result;
}

// Lets a movie start only what this run has extracted: the name is matched against extractedFiles,
// without regard to case, and the path comes from that list, not from the request.
void TProgramRoad::RunExtracted(const String& name, const ArgumentMaker& makeArgs) {
  const String trimmed = platform::Trim(name);
  // A delimiter or a colon would make the name a path, a drive or an address, so such names are
  // not searched at all and end in the log line below.
  const bool plainName = !trimmed.empty() && trimmed.find_first_of(u"/\\:") == String::npos;
  if (plainName) {
    // From the newest back: of two extracted files with the same name the later one is started.
    for (auto it = FState.extractedFiles.rbegin(); it != FState.extractedFiles.rend(); ++it) {
      const String real = platform::S(*it);
      if (!platform::SameText(FileNamePart(real), trimmed)) continue;
      if (FState.StopProgress) FState.StopProgress();
      const std::vector<std::string> args = makeArgs(FolderPart(real));
      const TQREConfig* config = FState.oQREConfig;
      if (config && config->MaintainOriginalPath) {
        LogDebug(u"Run in org path");
        PlayerShellExecute(real, args, FolderPart(GetModulePath()));
      } else {
        LogDebug(u"Run not in org path...");
        PlayerShellExecute(real, args);
      }
      return;
    }
  }
  LogError(u"RUN refused: " + Quoted(name) + u" is no file extracted by this run");
}

bool TProgramRoad::DoMovieFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile,
                                     const String& sParam, int iFileAction) {
  return MovieFileAction(sURL, sURLtoLoad, sTargetfile,
                         [&sParam](const String& folder) { return ProgramArguments(sParam, folder); }, iFileAction, nullptr);
}

bool TProgramRoad::DoMovieFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile,
                                     const platform::StringList& args, int iFileAction, String* extractedFile) {
  return MovieFileAction(sURL, sURLtoLoad, sTargetfile,
                         [&args](const String& folder) { return ProgramArguments(args, folder); }, iFileAction,
                         extractedFile);
}

bool TProgramRoad::MovieFileAction(const String& sURL, const String& sURLtoLoad, const String& sTargetfile,
                                   const ArgumentMaker& makeArgs, int iFileAction, String* extractedFile) {
  // A run request extracts nothing, hence false whatever becomes of the start.
  if (iFileAction == 3) {
    RunExtracted(sURLtoLoad, makeArgs);
    return false;
  }
  const String entry = platform::Trim(sURLtoLoad);
  const String relative = EntryIdToRelPath(UrlToEntryID(entry));
  const String lower = platform::LowerCase(entry);
  if (relative.empty() || lower.rfind(u"http://", 0) == 0 || lower.rfind(u"https://", 0) == 0 ||
      lower.rfind(u"ftp://", 0) == 0) {
    LogError(u"Entry action refused: " + Quoted(sURLtoLoad) + u" names no entry of the container");
    return false;
  }
  // Without a target the folders of the entry are dropped: docs\a.exe is written as a.exe. A given
  // target keeps its subfolders but is refused when it yields no relative path.
  String targetRelative = FileNamePart(relative);
  if (!sTargetfile.empty()) {
    targetRelative = EntryIdToRelPath(platform::Trim(sTargetfile));
    if (targetRelative.empty()) {
      LogError(u"Entry action refused: target " + Quoted(sTargetfile) + u" is outside the extraction folder");
      return false;
    }
  }
  const String folder = FState.bUseVirtualZone ? AddTrailingBackslash(FState.sDKFPath) : ExtractionFolder(u"ProvDir returns ");
  if (folder.empty()) return false;
  const bool extracted = FileAction(sURL, entry, folder + targetRelative, makeArgs, iFileAction, false);
  // Written only on success, so the caller's string stays as it was after a refusal, a failed
  // extraction or a failed start.
  if (extracted && extractedFile) *extractedFile = platform::S(RealPath(folder + targetRelative));
  return extracted;
}

bool TProgramRoad::doExtractAllAndStartFile(const String& sFileToStart, const String& sTargetDir, const String& sParam,
                                            const String& sEnding, int iInstallPDFControlMode) {
  return ExtractAllAndStart(sFileToStart, sTargetDir, [&sParam](const String& folder) { return ProgramArguments(sParam, folder); },
                            sEnding, iInstallPDFControlMode);
}

bool TProgramRoad::doExtractAllAndStartFile(const String& sFileToStart, const String& sTargetDir,
                                            const platform::StringList& args, const String& sEnding,
                                            int iInstallPDFControlMode) {
  return ExtractAllAndStart(sFileToStart, sTargetDir, [&args](const String& folder) { return ProgramArguments(args, folder); },
                            sEnding, iInstallPDFControlMode);
}

bool TProgramRoad::ExtractAllEntriesForOffice(const String& sTargetFolder, bool useVirtualZone) {
  if (!FState.vdbtbl) return false;
  // Stands in the place of the state's removal list and is dropped on return, so these files are
  // not listed for removal here.
  platform::StringList notListed;
  return ExtractAllEntries(AddTrailingBackslash(sTargetFolder), String(), *FState.vdbtbl, notListed, useVirtualZone, false,
                           String(), false, false);
}

bool TProgramRoad::ExtractAllAndStart(const String& sFileToStart, const String& sTargetDir, const ArgumentMaker& makeArgs,
                                      const String& sEnding, int iInstallPDFControlMode) {
  (void)iInstallPDFControlMode;  // the reader needs no installation here
  const TQREConfig* config = FState.oQREConfig;
  if (!FState.vdbtbl || !config) return false;
  // 1. The folder.
  String folder = sTargetDir.empty() ? ExtractionFolder(u"ProvDir for extall returns ") : AddTrailingBackslash(sTargetDir);
  if (folder.empty()) return false;
  // Has no trailing delimiter, since it serves as the %path% text, as working folder and as the
  // prefix whose length ExtractBesideContainer cuts off.
  const String realFolder = WithoutTrailingDelimiter(platform::S(RealPath(folder)));
  const String ext = platform::LowerCase(GetFileExtWithoutDot(sFileToStart));
  // A bat file is started like an exe but gets neither anchor files nor a changed start name.
  const bool program = ext == u"exe" || ext == u"bat";
  const String iconFolder = config->MaintainOriginalPath ? AddTrailingBackslash(FolderPart(GetModulePath())) : folder;
  bool iconWritten = false;
  // Only an explicit target in the real file system takes this way, where each name is checked
  // before the first write.
  if (!FState.bUseVirtualZone && !sTargetDir.empty()) {
    // The container's own folder (a project that runs unprotected).
    if (!ExtractBesideContainer(realFolder, sEnding, ext == u"exe", program && !config->MaintainOriginalPath)) return false;
    // The icon was dealt with inside that call, so step 8 skips it, except under
    // MaintainOriginalPath: then the call was told to leave it out, as it belongs in another
    // folder.
    iconWritten = true;
  } else {
    // 3. Anchor files for a program.
    if (ext == u"exe") WriteExeAnchorFiles(folder);
    // 4. Every entry.
    if (!ExtractAllEntries(folder, sEnding, *FState.vdbtbl, FState.slFilesToRemove, FState.bUseVirtualZone,
                           config->RegisterDLLOCX, sFileToStart, !config->CompatibilityMode, config->ExeDeleteAllFiles)) {
      return false;
    }
  }
  // 5. The start program's name in the zone.
  String startFile = sFileToStart;
  // Has to agree with the name under which the extraction wrote the program, which was given the
  // same compatibility setting.
  if (FState.bUseVirtualZone && !config->CompatibilityMode && ext == u"exe") startFile = InsertBlankBeforeExtension(startFile);
  // 6.
  if (FState.StopProgress) FState.StopProgress();
  const String startPath = folder + EntryIdToRelPath(startFile);
  // 7. Documents.
  if (!program) {
    // The PDF already lies in the folder, so true asks for the file there instead of an entry.
    // Other documents are left extracted and count as success.
    if (ext == u"pdf" && StartPDFViewerForFile) return StartPDFViewerForFile(startPath, true);
    return true;
  }
  // 8. Programs, with the custom icon.
  if (!(iconWritten && !config->MaintainOriginalPath) && SaveIconAsFile(iconFolder + u"Icon.ico") &&
      config->ExeDeleteAllFiles) {
    FState.slFilesToRemove.push_back(iconFolder + u"Icon.ico");
  }
  const std::vector<std::string> args = makeArgs(realFolder);
  const String realStart = platform::S(RealPath(startPath));
  if (config->MaintainOriginalPath) {
    LogDebug(u"Run in org path");
    return PlayerShellExecute(realStart, args, FolderPart(GetModulePath()));
  }
  LogDebug(u"Run not in org path.");
  return PlayerShellExecute(realStart, args, realFolder);
}

}  // namespace brv

namespace brv {

bool TProgramRoad::ExtractBesideContainer(const String& realFolder, const String& sEnding, bool anchors, bool icon) {
  const TQREConfig* config = FState.oQREConfig;
  TBesideContainer beside(Utf16ToUtf8(realFolder), Utf16ToUtf8(FState.sDKFName));
  platform::StringList ids;
  if (!ListExtractableEntries(*FState.vdbtbl, sEnding, ids)) return false;
  // names holds everything to be checked, while ids stays the entries alone, since anchor files
  // and icon are not looked up in the table.
  platform::StringList names = ids;
  if (anchors) names.insert(names.end(), {u"vx-config.xml", u"vx-config.txt"});
  // Narrowed before the check, so that an icon that would not be written cannot cause a refusal.
  icon = icon && config->UseCustomIcon && !FState.sIconFile.empty();
  if (icon) names.push_back(u"Icon.ico");
  // Everything is checked before anything is written.
  std::set<std::string> planned;
  bool refused = false;
  for (const String& name : names) {
    String why;
    if (!beside.Check(name, why)) {
      LogError(u"Refused to write beside the container: " + why);
      // The loop goes on after a refusal so that the log names each refused file, not just the
      // first.
      refused = true;
    } else {
      std::string real = beside.RealPath(name);
      // Cuts the folder and its delimiter: with /m/a the path /m/a/docs/x.pdf loses 5 characters
      // and is planned as docs/x.pdf.
      planned.insert(real.substr(Utf16ToUtf8(realFolder).size() + 1));
    }
  }
  if (refused) return false;
  if (!beside.Begin(planned)) {
    LogError(u"Can not write the list " + Quoted(platform::S(beside.ListName())) + u" beside the container");
    return false;
  }
  auto written = [&](const String& name) {
    if (config->ExeDeleteAllFiles) FState.slFilesToRemove.push_back(platform::S(beside.RealPath(name)));
  };
  auto writeText = [&](const String& name, const std::string& text) {
    std::unique_ptr<platform::TStream> file = beside.Create(name);
    if (!file) return false;
    file->WriteBuffer(text.data(), int32_t(text.size()));
    written(name);
    return true;
  };
  if (anchors) {
    platform::StringList sl;
    GetInfoAsXML(FState, sl);
    // An anchor file that cannot be created is only logged, whereas a failing entry below ends the
    // whole extraction.
    if (!writeText(u"vx-config.xml", InfoRecordText(sl))) LogError(u"Can not create vx-config.xml");
    GetInfoAsIni(FState, sl);
    if (!writeText(u"vx-config.txt", InfoRecordText(sl))) LogError(u"Can not create vx-config.txt");
  }
  for (const String& id : ids) {
    // FindEntry also makes the record current for CopyFieldToStream below, so it has to run for
    // each id right before the copy.
    const bool found = FindEntry(id, *FState.vdbtbl, FState.slPath, FState.sLastLoadedFile);
    std::unique_ptr<platform::TStream> file = found ? beside.Create(id) : nullptr;
    if (!file) {
      LogError(u"Can not create file " + Quoted(id) + u" beside the container");
      return false;
    }
    CopyFieldToStream(*FState.vdbtbl, u"Val", *file);
    written(id);
  }
  if (icon) {
    std::string bytes;
    // An unreadable icon is passed over and does not change the result.
    if (platform::ReadWholeFile(Utf16ToUtf8(FState.sIconFile), bytes)) writeText(u"Icon.ico", bytes);
  }
  return true;
}

}  // namespace brv

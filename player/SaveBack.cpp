/*
 * Decides whether edited Office files go back into the container, and either starts the save
 * thread or posts WM_CLOSE itself. SaveBackOfficeFile is the way in; for a single changed document
 * it first runs SaveAsNewDKF, which through CopyAndReopen may switch the shared TFormMain state
 * (database, table, file name and folder) to a copy. The thread answers through the event loop:
 * WmShowProgressSave drives the progress window and WmSaveFinished asks for the close. Edits that
 * found no way into a container end in KeepEditedFiles.
 */
#include "player/SaveBack.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBTable.h"
#include "foundation/KQfileSys.h"
#include "foundation/inicv.h"
#include "platform/Desktop.h"
#include "platform/Text.h"
#include "platform/UserInterface.h"
#include "player/ContainerSearch.h"
#include "player/PlayerApp.h"
#include "player/container/PlayerLog.h"
#include "player/ExitStatus.h"
#include "player/PlayerText.h"
#include "player/container/VirtualZone.h"
#include "player/container/vdbUtils.h"

namespace brv {

namespace fs = std::filesystem;
using platform::S;
using platform::Utf16ToUtf8;

namespace {

// The extension of the name without its dot; empty when it has none.
String ExtensionOf(const String& path) {
  const String name = NameOfPath(path);
  const size_t dot = name.find_last_of(u'.');
  // A dot in first place starts a hidden name and no extension, so ".docx" gives an empty result,
  // as does a name that ends in its dot.
  return dot == String::npos || dot == 0 ? String() : name.substr(dot + 1);
}

void ErrorBox(Integer text, bool unattended) {
  if (!unattended) platform::ShowTopMostBox(PlayerText(text), PlayerText(1227), platform::UiIcon::Error);
}

}  // namespace

String GetOfficeExtensionSuffix(const String& fileName) {
  String name = NameOfPath(fileName);
  const size_t dot = name.find_last_of(u'.');
  if (dot == String::npos) return String();
  name.resize(dot);
  const String inner = platform::UpperCase(ExtensionOf(name));
  if (inner.empty()) return String();
  // The colons on both sides force a match of the whole extension: "DOC" is looked up as ":DOC:"
  // and is not found, although "DOCX" contains it.
  static const String kOffice = u":PPT:PPTX:PPTM:XLSX:XLSM:DOCX:DOCM:";
  return kOffice.find(u":" + inner + u":") != String::npos ? u"." + inner : String();
}

// Inside the zone a path is a virtual name, so it must be resolved before plain file calls can
// reach the bytes; without the zone only the encoding changes.
std::string TSaveBack::RealPath(const String& path) const {
  return FApp.Form().bUseVirtualZone ? GlobalVirtualZone().Resolve(path) : Utf16ToUtf8(path);
}

void TSaveBack::SaveBackOfficeFile() {
  TFormMain& f = FApp.Form();
  // Stays false on each path that starts no thread, and the end of the method then posts WM_CLOSE.
  // With a new thread the close waits for its end message, because the thread is still using the
  // table.
  bool started = false;
  if (f.bUseVirtualZone && f.bOfficeProjectSaveBack && f.iDBOpenMode != 1) {
    if (f.saveThread) {
      LogWarn(u"Thread already running...");
    } else if (HasParam(u"testdrive")) {
      LogWarn(u"File " + Quoted(f.sDKFPath) + u" is in deploy folder(Testdrive). Saving is not possible...");
      ErrorBox(1431, Unattended);
    } else if (f.vdbtbl) {
      LogDebug(u"ok... File " + Quoted(f.sDKFPath) + u" is not in deploy folder.");
      LogDebug(u"starting save thread...");
      if (f.bOfficeProjectExtractAll) {
        LogDebug(u"Save back all files...");
        platform::StringList ids;
        if (!ReadAllEntryIDs(ids, String())) LogError(u"Failed to read file list");
        // Resolved here, before the thread starts: the thread checks its files with a plain stat
        // and knows nothing of the zone.
        const String folder = S(RealPath(FolderWithSlash(f.sOfficeProjectExtractedFilePath)));
        f.saveThread = std::make_unique<TSaveThread>(FApp.Loop(), *f.vdbtbl, std::move(ids), folder, Replace);
        started = true;
      } else {
        LogDebug(u"save back single file...");
        // The checksum is kept in a signed field; the cast restores its unsigned value, so that a
        // stored -2 is logged as 4294967294 and can be compared by eye with the new one.
        LogDebug(u"Old CRC32 is :" + platform::IntToStr(int64_t(uint32_t(f.iOfficefile_crc32))));
        const String real = S(RealPath(f.sOfficeProjectExtractedFilePath));
        const Cardinal crc = Crc32OfFile(real);
        LogDebug(u"CRC32 of " + Quoted(f.sOfficeProjectExtractedFilePath) + u" is " + platform::IntToStr(int64_t(crc)));
        if (crc != uint32_t(f.iOfficefile_crc32)) {
          LogDebug(u"CRC32 values are different -> save file");
          // True means only that saving may go on, with or without a copy. The table is tested
          // again and dereferenced after the call because CopyAndReopen may have replaced or
          // closed it.
          if (SaveAsNewDKF() && f.vdbtbl) {
            f.saveThread = std::make_unique<TSaveThread>(FApp.Loop(), *f.vdbtbl, f.sOfficeProjectFileName, real, Replace);
            started = true;
          } else {
            LogError(u"Do not contine; something went wrong in SaveAsNewDKF()!");
            KeepEditedFiles({real});
          }
        } else {
          LogDebug(u"CRC32 values are equal, no save needed...");
        }
      }
    }
  }
  if (!started) {
    LogDebug(u"do not save...");
    FApp.Loop().PostMessage(WM_CLOSE);
  }
}

// Returns true when the edits may go into whichever container is open afterwards: the same one if
// no copy is configured, nobody can be asked, the user declines or picks the open file, else the
// copy. Cancelling the dialog or a failed copy gives false, and the caller then keeps the edits
// outside the container.
bool TSaveBack::SaveAsNewDKF() {
  TFormMain& f = FApp.Form();
  LogDebug(u"SaveAsNewDKF() called...");
  const String suffix = GetOfficeExtensionSuffix(f.sDataBaseFile);
  LogDebug(u"Org extension is: " + Quoted(suffix));
  if (!f.oQREConfig.EveryFileInItsOwnDKF) {
    LogDebug(u"No new file name possible");
    return true;
  }
  if (Unattended) {
    LogDebug(u"Closing on a signal: the document goes back into the open container");
    return true;
  }
  if (platform::ShowTopMostBox(PlayerText(1995), PlayerText(1992), platform::UiIcon::Question,
                               platform::UiButtons::YesNo) != platform::IDYES) {
    LogDebug(u"User does not want to same file to a new file name");
    return true;
  }
  const String ext = ExtensionOf(f.sDataBaseFile);
  platform::FileDialogRequest dialog;
  dialog.title = PlayerText(1994);
  dialog.filter = u"Brelvane Database(*." + ext + u")|*." + ext;
  dialog.initialFolder = Utf16ToUtf8(FolderWithSlash(f.sDataBaseFile));
  dialog.overwritePrompt = true;
  dialog.pathMustExist = true;
  // The dialog shows the real file system.
  GlobalVirtualZone().DisableVirtualZone();
  String name = S(platform::CurrentUserInterface()->SaveFileDialog(dialog));
  GlobalVirtualZone().ReEnableVirtualZone();
  if (name.empty()) {
    LogDebug(u"User clicked on cancel");
    return false;
  }
  std::error_code ec;
  const bool exists = fs::exists(Utf16ToUtf8(name), ec);
  // An existing file is taken exactly as chosen; only a new name is completed. With
  // Report.docx.brvword open, "Copy" becomes "Copy.DOCX.brvword", "Copy.docx" becomes
  // "Copy.docx.brvword", and "Copy.brvword" stays as it is.
  if (!exists) {
    const String chosenExt = platform::LowerCase(ExtensionOf(name));
    if (chosenExt.empty()) {
      LogDebug(u"No ext there, old: " + name);
      LogDebug(u"add " + suffix + u"." + ext);
      name += suffix + u"." + ext;
    } else if (chosenExt != u"brvfile" && chosenExt != u"brvpdf" && chosenExt != u"brvexcel" && chosenExt != u"brvppt" &&
               chosenExt != u"brvword") {
      LogDebug(u"Part of ext there, old: " + name);
      LogDebug(u"add ." + ext);
      name += u"." + ext;
    }
  }
  // Compares the files themselves and not the spelling, so a link to the open container counts as
  // the same file. Without this, the rename in CopyAndReopen could replace the container the
  // player still holds open. A name that does not exist yet falls through to the copy.
  if (fs::equivalent(Utf16ToUtf8(name), Utf16ToUtf8(f.sDataBaseFile), ec) && !ec) {
    LogDebug(u"User selected the same file as already open. Skip copying...");
    return true;
  }
  if (CopyAndReopen(name)) return true;
  ErrorBox(1981, Unattended);
  return false;
}

bool TSaveBack::CopyAndReopen(const String& newName) {
  TFormMain& f = FApp.Form();
  const std::string target = Utf16ToUtf8(newName);
  // The copy goes to a temporary name in the target's folder: the chosen name stays untouched and the
  // original open until the copy is complete and known to open.
  std::string temporary = target + ".XXXXXX";
  // mkstemp creates the file and writes the unique name back into the string. Being in the
  // target's own folder, it can later be renamed without crossing file systems.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    LogError(u"File copy " + Quoted(f.sDataBaseFile) + u" to " + Quoted(newName) + u" failed!");
    return false;
  }
  ::close(fd);
  bool ok = CopyContainerFile(f.sDataBaseFile, S(temporary));
  if (ok) {
    std::unique_ptr<vdb::TVDBDatabase> db;
    std::unique_ptr<vdb::TVDBTable> table;
    ok = OpenDatabaseAndTable(S(temporary), db, table, false, true, u"check");
    // Closed whether or not the trial opening worked, so that no handle is left on the temporary
    // file when it is renamed or removed.
    CloseDatabaseAndTable(db, table);
    if (!ok) LogError(u"New Database cannot be opened...");
  } else {
    LogError(u"File copy " + Quoted(f.sDataBaseFile) + u" to " + Quoted(newName) + u" failed!");
  }
  if (ok) {
    // A journal left beside the chosen name belongs to the file being replaced, never to the copy.
    std::error_code ec;
    fs::remove(target + "-journal", ec);
    // The rename puts the finished copy in place in one step, so nobody finds a half-written
    // container under the chosen name. It comes after the journal's removal, so that the copy
    // never stands beside a foreign journal.
    ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) LogError(u"File copy " + Quoted(f.sDataBaseFile) + u" to " + Quoted(newName) + u" failed!");
  }
  // Up to here the original is still open and the form's fields are untouched, so a failure needs
  // no more than the removal of the temporary file.
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  LogDebug(u"Close Database...");
  const String original = f.sDataBaseFile;
  CloseDatabaseAndTable(f.vdb, f.vdbtbl);
  const bool logAll = GlobalCVIni && GlobalCVIni->Dbg && GlobalCVIni->Dbg->GetAsBoolean();
  if (OpenMediaContainer(newName, f.vdb, f.vdbtbl, f.oQREConfig, logAll, false, true, 2, String())) {
    // The index choice is kept on the table object, so it has to be made again after each
    // reopening.
    if (f.vdbtbl) f.vdbtbl->SetIndexName(u"idx");
    LogDebug(u"New Database file: " + Quoted(newName));
    // The names change only after the copy has opened; if that fails they still describe the
    // original, which is reopened below.
    f.sDataBaseFile = newName;
    f.sDKFPath = FolderWithSlash(newName);
    f.sDKFName = NameOfPath(newName);
    return true;
  }
  LogError(u"New Database cannot be opened...");
  // Back to the original, so the player closes as it was.
  if (OpenMediaContainer(original, f.vdb, f.vdbtbl, f.oQREConfig, logAll, false, true, 2, String()) && f.vdbtbl) {
    f.vdbtbl->SetIndexName(u"idx");
  }
  // False even when the original is open again: the caller then reports the failure and keeps the
  // edits, and does not write them into a container the user chose to leave alone.
  return false;
}

void TSaveBack::WmShowProgressSave(WParam wParam) {
  if (FApp.Loop().GetAppIsClosing()) return;
  if (wParam == kProgressSaveShow) {
    FApp.StartProgress(PlayerText(1987));
  } else if (wParam == kProgressSaveHide) {
    FApp.StopProgress();
  }
}

void TSaveBack::WmSaveFinished(WParam wParam) {
  if (FApp.Loop().GetAppIsClosing()) return;
  LogDebug(u"Result of saving is " + platform::IntToStr(int64_t(wParam)) + u"!");
  TFormMain& f = FApp.Form();
  if (wParam == 0) {
    ErrorBox(1981, Unattended);
    if (f.saveThread) {
      // The end message is posted from inside the thread, which may still be running when it is
      // handled. Joining first makes the list of unwritten files complete and free of races.
      f.saveThread->WaitFor();
      KeepEditedFiles(f.saveThread->NotWritten());
    }
  }
  LogDebug(u"Saving thread finished. Sending WM_CLOSE...");
  FApp.Loop().PostMessage(WM_CLOSE);
}

std::string TSaveBack::KeepEditedFiles(const platform::StringList& realPaths) {
  if (realPaths.empty()) return std::string();
  const std::string base = platform::XdgDataHome() + "/brelvane";
  std::error_code ec;
  // An error here needs no check of its own, since mkdtemp below then fails too and reports it.
  fs::create_directories(base, ec);
  ::chmod(base.c_str(), 0700);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  // The time stamp has a resolution of one second; the random ending that mkdtemp fills in keeps
  // two runs within the same second apart. The new folder is open to its owner only.
  std::string folder = base + "/kept-" + stamp + "-XXXXXX";
  if (!mkdtemp(folder.data())) {
    LogError(u"The edited files could not be kept in " + Quoted(S(base)));
    SetExitFailure(kExitNotSaved, u"the edits were not written back into the container and could not be kept");
    return std::string();
  }
  for (const String& path : realPaths) {
    const std::string from = Utf16ToUtf8(path);
    const std::string to = folder + "/" + fs::path(from).filename().string();
    fs::rename(from, to, ec);
    // A rename cannot cross file systems, and the zone may lie on another one than the data
    // folder, so a copy is the second try. It resets ec, which means the check below reports a
    // file only when both ways failed.
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) LogError(u"File " + Quoted(path) + u" could not be kept.");
  }
  LogWarn(u"The edited files were not written back; they are kept in " + Quoted(S(folder)));
  // Keeping the files still counts as a failure of the run, because the container lacks the edits;
  // the exit status tells this to whoever started the player.
  SetExitFailure(kExitNotSaved, u"the edits were not written back into the container; they are kept in " + Quoted(S(folder)));
  return folder;
}

}  // namespace brv

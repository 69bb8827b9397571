/*
 * Works out which container file the player should open. FindContainerCandidate tries a requested
 * name, then the path stored in a video file, then files beside the program that share its name;
 * ContainerForChosenFile does the lookup for a file picked by the user, and TSelectDKFDialog does
 * the picking. Existence checks go through TContainerFiles, but a video file's bytes are read
 * straight from disk. The helpers that read or search report failure as an empty string.
 */
#include "player/ContainerSearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <set>

#include "foundation/KQfileSys.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"

namespace brv {

using platform::S;
using platform::Utf16ToUtf8;

// Anything stat can reach that is not a folder counts, so a link to a file passes and a dangling
// link does not.
bool TContainerFiles::FileExists(const String& fileName) {
  struct stat st {};
  return !fileName.empty() && stat(Utf16ToUtf8(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
bool TContainerFiles::IsReadOnly(const String& fileName) { return IsFileReadOnly(fileName); }
bool TContainerFiles::ClearReadOnly(const String& fileName) { return ClearReadOnlyAttribute(fileName); }
// The brv:: qualifier picks the free function; without it the call would find this member and
// recurse without end.
bool TContainerFiles::CanOpenForWriting(const String& fileName) { return brv::CanOpenForWriting(fileName); }

TContainerFiles& RealContainerFiles() {
  static TContainerFiles files;
  return files;
}

// The order matters: FindContainerCandidate keeps the last type that exists, so with both a
// .brvfile and a .brvexe beside the program the .brvexe is taken.
const std::vector<String>& ContainerTypes() {
  static const std::vector<String> types = {u".brvfile",  u".brvswf",  u".brvpdf", u".brvppt",
                                            u".brvexcel", u".brvword", u".brvexe"};
  return types;
}

// Keeps the slash so that a name can be appended directly: /opt/player/show gives /opt/player/. A
// bare name gives an empty folder.
String FolderWithSlash(const String& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == String::npos ? String() : path.substr(0, slash + 1);
}

String NameOfPath(const String& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == String::npos ? path : path.substr(slash + 1);
}

// Puts the current folder in front without resolving dots or links. If that folder cannot be read,
// the path comes back unchanged.
String MakeAbsolute(const String& path) {
  if (path.empty() || path[0] == u'/') return path;
  std::array<char, 4096> cwd{};
  if (!getcwd(cwd.data(), cwd.size())) return path;
  String folder = S(cwd.data());
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  return folder + path;
}

// The path sits in a fixed field of 128 bytes at offset 36: up to 64 UTF-16 units, low byte first,
// ended by a zero unit or by the end of the field. The file must therefore hold at least 164
// bytes, however short the path is.
String ReadContainerPathFromVideoFile(const String& referenceFile, TContainerFiles& files) {
  if (!files.FileExists(referenceFile)) {
    LogWarn(u"file " + Quoted(referenceFile) + u" was not found...");
    return String();
  }
  constexpr std::streamoff kPathOffset = 36;
  constexpr size_t kPathBytes = 128;
  std::ifstream in(Utf16ToUtf8(referenceFile), std::ios::binary);
  std::array<char, kPathBytes> bytes{};
  if (!in || !in.seekg(kPathOffset) || !in.read(bytes.data(), kPathBytes) || in.gcount() != std::streamsize(kPathBytes)) {
    LogError(u"Error while reading brvvideo file " + Quoted(referenceFile));
    return String();
  }
  String path;
  for (size_t i = 0; i + 1 < kPathBytes; i += 2) {
    // Without the uint8_t casts a byte from 0x80 up could be sign-extended and spoil the other
    // half. The bytes 41 01 give 0x0141.
    const char16_t unit = char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
    if (unit == 0) break;
    // The file was written on Windows: its folders are separated by backslashes.
    path.push_back(unit == u'\\' ? u'/' : unit);
  }
  LogDebug(u"dkf path read from vxvideo file is " + Quoted(path));
  return path;
}

// Returns the index of the first argument that is neither a switch nor a switch's value; 0 means
// none, as index 0 is the program itself. For player -l log.txt show.brvexe, -l skips log.txt and
// the result is 3. With mustExist, names of absent files are passed over.
size_t LoneFileArgument(const std::vector<std::string>& argv, TContainerFiles& files, bool mustExist) {
  static const std::set<std::string> kValueSwitches = {"-l",   "-delaydelete", "-ipdf", "-f",   "-vxvideo",
                                                       "-video", "-load",      "-ex",   "-exp", "-exs"};
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!arg.empty() && arg[0] == '-') {
      if (kValueSwitches.count(arg)) ++i;
      continue;
    }
    if (!mustExist || files.FileExists(S(arg))) return i;
  }
  return 0;
}

namespace {

// A file with the path's name in the program's folder, or empty.
String InProgramFolder(const String& path, const String& programFolder, TContainerFiles& files) {
  const String there = programFolder + NameOfPath(path);
  return files.FileExists(there) ? there : String();
}

}  // namespace

String FindContainerCandidate(const String& requested, const String& sVideoFile, const String& programPath,
                              TContainerFiles& files) {
  String candidate = requested;
  if (!candidate.empty()) {
    LogDebug(u"Requesting database " + Quoted(candidate) + u"...");
    if (!files.FileExists(candidate)) {
      LogWarn(u"Requested database " + Quoted(candidate) + u" does not exists.");
      // Clearing the name lets the video file and then the program's folder be tried.
      candidate.clear();
    }
  }
  const String programFolder = FolderWithSlash(programPath);
  if (candidate.empty() && !sVideoFile.empty()) {
    const String path = ReadContainerPathFromVideoFile(sVideoFile, files);
    if (!path.empty()) {
      // A relative path is taken from the video file's folder, not from the current one.
      candidate = path[0] == u'/' ? path : FolderWithSlash(sVideoFile) + path;
      LogDebug(u"Path from vxvideo file is " + Quoted(candidate) + u".");
      if (!files.FileExists(candidate)) {
        // Only the last part of the stored path is used: /data/a/Show.brvfile is looked for as
        // Show.brvfile beside the program.
        const String there = InProgramFolder(path, programFolder, files);
        if (!there.empty()) {
          candidate = there;
          LogDebug(u"Databse file " + Quoted(candidate) +
                   u" is in wrong directory, but assuming this is the correct file...");
        } else {
          LogError(u"Path form vxvideo file is invalid!");
        }
      }
    } else {
      LogWarn(u"empty path in vxvideo file");
    }
  }
  if (candidate.empty()) {
    String base = programPath;
    const size_t dot = base.find_last_of(u'.');
    // The dot must lie inside the file name and not at its start. /opt/app/player.bin loses its
    // ending, while /opt/my.app/player and /opt/.player stay whole.
    if (dot != String::npos && dot > programFolder.size()) base.resize(dot);
    for (const String& type : ContainerTypes()) {
      if (files.FileExists(base + type)) candidate = base + type;
    }
  }
  LogWarn(u"Database to open is " + Quoted(candidate) + u"...");
  return candidate;
}

String ContainerForChosenFile(const String& chosen, String& sVideoFile, const String& programFolder,
                              TContainerFiles& files) {
  // The ending .vxvideo has 8 characters and is compared without regard to letter case. Any other
  // file is returned as chosen, with no check that it exists.
  if (chosen.size() < 8 || platform::LowerCase(chosen.substr(chosen.size() - 8)) != u".vxvideo") return chosen;
  // Set before the lookup, so the caller has the video file's name even when no container is found
  // and the result is empty.
  sVideoFile = chosen;
  const String path = ReadContainerPathFromVideoFile(chosen, files);
  String file = path.empty() ? String() : (path[0] == u'/' ? path : FolderWithSlash(chosen) + path);
  LogDebug(u"brvfile path from brvvideo file is " + Quoted(path));
  if (!path.empty() && files.FileExists(file)) {
    LogDebug(u"Found coresponding brvfile file " + Quoted(file));
    return file;
  }
  const String there = path.empty() ? String() : InProgramFolder(path, programFolder, files);
  if (!there.empty()) {
    LogDebug(u"Databse file " + Quoted(there) + u" is in wrong directory, but assuming this is the correct file...");
    return there;
  }
  LogError(u"cannot get brvfile file from brvvideo file...");
  return String();
}

TSelectDKFDialog::TSelectDKFDialog(platform::WindowRef owner, bool bResHasVideoPlayer, bool bResHasPDFViewer,
                                   bool bResHasFlash, bool bResHasVirtualZone) {
  String list = u"*.brvexe;*.brvppt;*.brvexcel;*.brvword";
  // Plain .brvfile containers are offered only when all four components are present; the types
  // below need just one each.
  if (bResHasPDFViewer && bResHasVideoPlayer && bResHasFlash && bResHasVirtualZone) list += u";*.brvfile";
  if (bResHasPDFViewer) list += u";*.brvpdf";
  if (bResHasFlash) list += u";*.brvswf";
  if (bResHasVideoPlayer) list += u";*.vxvideo";
  // The part before the bar is the label shown to the user, the part after it the patterns that
  // are matched; both carry the same list.
  filter_ = u"Brelvane Database(" + list + u")|" + list;
  request_.filter = filter_;
  request_.owner = owner;
  request_.fileMustExist = true;
}

void TSelectDKFDialog::SetPath(const String& path) { request_.initialFolder = Utf16ToUtf8(path); }

void TSelectDKFDialog::ShowModal() {
  // The dialog has no parent window.
  request_.owner = nullptr;
  // Overwritten on each call, so a cancelled dialog leaves no earlier choice behind.
  selected_ = S(platform::CurrentUserInterface()->OpenFileDialog(request_));
}

}  // namespace brv

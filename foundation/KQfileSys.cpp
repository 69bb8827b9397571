/*
 * Connects the foundation to the operating system: file checks, per-user registration of file
 * types and URL schemes, command-line lookup, processes, version texts and CRC-32. Texts stay
 * UTF-16 inside and become UTF-8 through Path on their way to system calls. Most failures come
 * back as false, zero or an empty text; the registration and extraction routines throw internally,
 * catch at their own end and write one error line. The debug sink and the resource reader are
 * shared by the whole process, each behind its own mutex, and take effect only once installed.
 * Registration writes the registry keys before the desktop files, so a failure midway leaves the
 * earlier steps in place.
 */
#include "foundation/KQfileSys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include "foundation/ErrorHook.h"
#include "platform/Desktop.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace brv {

using platform::S;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

namespace {

std::mutex gSinkMutex;
std::function<void(const String&)> gDebugSink;
std::mutex gResourceMutex;
ResourceReader gResourceReader;

// The sink is copied under the lock and called after its release, so a sink may itself log or
// install another sink without deadlocking on the mutex. A sink that has just been replaced can
// therefore still receive a call already under way.
void Debug(const String& text) {
  std::function<void(const String&)> sink;
  {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    sink = gDebugSink;
  }
  if (sink) sink(text);
}

void ErrorLine(const String& text) { ReportErrorLine(text); }

// An error line with the exception, as the log writes one.
void ErrorLine(const String& text, const std::exception& e) {
  ReportErrorLine(text + u" Error: " + platform::ExceptionMessage(e));
}

String Quoted(const String& s) { return u"\"" + s + u"\""; }

std::string Path(const String& s) { return Utf16ToUtf8(s); }

bool IsDelimiter(char16_t c) { return c == u'/' || c == u'\\'; }

// Both delimiters count, so "/a/b\c.txt" gives "c.txt"; a path that ends in a delimiter gives an
// empty text.
String FileNamePart(const String& path) {
  size_t i = path.size();
  while (i > 0 && !IsDelimiter(path[i - 1])) --i;
  return path.substr(i);
}

// Tries to take a write lock without waiting. The lock belongs to this open file description, not
// to the process, so it also conflicts with a lock held through another open of the same file in
// this program. The descriptor must be open for writing, and the zeroed structure matters because
// this kind of lock requires l_pid to be 0.
bool LockWholeFile(int fd) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A length of 0 reaches to the end of the file, however far it grows.
  fl.l_len = 0;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Entry i is the effect of pushing byte i through eight steps of the reflected CRC-32 polynomial.
// For i = 128, seven shifts leave 1 and the eighth step gives 0xEDB88320. Being constexpr, the
// table is ready before any code runs.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Characters allowed in a registered extension or URL scheme (they become MIME names and globs).
bool IsPlainName(const String& s) {
  // Callers put the text into registry key paths and file globs, so a '\', '/' or '*' here would
  // change which key or which files are meant.
  if (s.empty() || s.size() > 64) return false;
  for (char16_t c : s) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
              c == u'-' || c == u'+' || c == u'.';
    if (!ok) return false;
  }
  return true;
}

// A desktop-file name part: other characters become '-'.
std::string FileNameSafe(const String& s) {
  std::string out;
  for (char16_t c : s) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
              c == u'.' || c == u'-';
    // Letters are lowered by adding 32 and each refused UTF-16 unit gives one '-', so "My App"
    // becomes "my-app".
    out.push_back(ok ? static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c) : '-');
  }
  return out;
}

// The Exec value of a desktop entry: the quoted program, then the command's arguments with "%1"
// turned into the field code. Raises when a part cannot be written in a desktop entry.
std::string ExecLine(const String& exePath, const String& command, const char* fieldCode) {
  std::string exec = platform::QuoteExecArgument(Path(exePath));
  // The path is tested separately, so the check does not depend on what quoting makes of an empty
  // text.
  if (Path(exePath).empty() || exec.empty()) throw platform::Exception("The program path cannot be registered");
  for (const std::string& arg : platform::SplitParameters(Path(command))) {
    // Only an argument that is exactly "%1" is replaced, and the field code is added without
    // quotes because desktop entries do not allow field codes inside a quoted argument. With the
    // field code "%f", the command "-play %1" adds " -play %f" to the program.
    if (arg == "%1") {
      exec += std::string(" ") + fieldCode;
      continue;
    }
    // An empty argument is not plain, since unquoted it would vanish from the line; '%' is missing
    // from the list, so it too goes through quoting.
    bool plain = !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789-_./=:,+@") == std::string::npos;
    std::string quoted = plain ? arg : platform::QuoteExecArgument(arg);
    if (quoted.empty()) throw platform::Exception("The command cannot be registered");
    exec += " " + quoted;
  }
  return exec;
}

// Sets the value with the empty name, which is the key's default value, and closes the key again,
// so a caller that wants to write more to the same key must reopen it. The type is tested before
// the text, so ReadString is called only on a string value.
void WriteDefault(platform::TRegistry& reg, const String& key, const String& value) {
  if (!reg.OpenKey(u"\\" + key, true)) {
    throw platform::ERegistryException(u"Cannot open the key " + key);
  }
  // An unchanged value is not written again: the user's settings file is rewritten only on a change.
  if (!reg.ValueExists(u"") || reg.GetDataType(u"") != platform::RegType::Sz || reg.ReadString(u"") != value) {
    reg.WriteString(u"", value);
  }
  reg.CloseKey();
}

// The message uses errno, so this must directly follow the operation it judges; a system call in
// between could replace the reason.
void RaiseUnlessWritten(bool ok, const char* what) {
  if (!ok) throw platform::Exception(S(std::string("Cannot write the ") + what + ": " + std::strerror(errno)));
}

}  // namespace

// An empty function switches the debug output off.
void SetFileHelperDebugSink(std::function<void(const String&)> sink) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  gDebugSink = std::move(sink);
}

// ---- Paths and files ----------------------------------------------------------------------------

String AddTrailingBackslash(const String& path) {
  // The character added is '/', and surrounding blanks are removed first: " /a " gives "/a/". An
  // empty text stays empty, so a missing folder never turns into the root folder.
  String t = platform::Trim(path);
  if (t.empty() || t.back() == u'/') return t;
  return t + u"/";
}

// Removes a symbolic link itself, not its target; a directory is refused by unlink and gives
// false.
bool RemoveFile(const String& fileName) { return !fileName.empty() && ::unlink(Path(fileName).c_str()) == 0; }

String GetFileExtWithoutDot(const String& path) {
  // Looking only at the last path part keeps a dot in a folder name from counting. "a.tar.gz"
  // gives "gz"; "name." and "name" both give an empty text.
  String name = FileNamePart(path);
  size_t dot = name.rfind(u'.');
  return dot == String::npos ? String() : name.substr(dot + 1);
}

String GetFileNameWithoutExt(const String& path) {
  // Cuts at the last dot, so "a.tar.gz" gives "a.tar" and ".profile" gives an empty text.
  String name = FileNamePart(path);
  size_t dot = name.rfind(u'.');
  return dot == String::npos ? name : name.substr(0, dot);
}

// A file that cannot be examined counts as read-only. Otherwise only the owner's write bit
// decides, which does not tell whether this process may write.
bool IsFileReadOnly(const String& fileName) {
  struct stat st;
  if (fileName.empty() || ::stat(Path(fileName).c_str(), &st) != 0) return true;
  return (st.st_mode & S_IWUSR) == 0;
}

bool ClearReadOnlyAttribute(const String& fileName) {
  struct stat st;
  if (fileName.empty() || ::stat(Path(fileName).c_str(), &st) != 0) return false;
  // The mask drops the file type bits and keeps the permissions and special bits, so mode 0444
  // becomes 0644.
  return ::chmod(Path(fileName).c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool CanOpenForWriting(const String& fileName) {
  if (fileName.empty()) return false;
  // Without O_CREAT a missing file gives false instead of being created as a side effect of the
  // test.
  int fd = ::open(Path(fileName).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  // The answer holds only for this moment: the lock is given up again before the caller gets the
  // result.
  bool free = LockWholeFile(fd);
  ::close(fd);  // closing drops the lock
  return free;
}

bool IsFileFreeForExclusiveUse(const String& fileName) {
  struct stat st;
  // The type is tested before anything is opened, because merely opening a device can have an
  // effect.
  if (fileName.empty() || ::stat(Path(fileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return CanOpenForWriting(fileName);
}

String GetModulePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminating zero and cuts silently, so a completely filled buffer is treated
  // as a truncated path and refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return String();
  String path = Utf8ToUtf16(std::string_view(buf, static_cast<size_t>(n)));
  return path.size() < 2048 ? path : String();
}

// Several ids share one folder, and an unknown id gives an empty text. Known folders come back
// ending in '/', ready for a file name to be appended.
String GetSpecialFolderPath(Integer csidl) {
  std::string folder;
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: folder = platform::XdgUserDir("DESKTOP", "Desktop"); break;
    case CSIDL_PERSONAL: folder = platform::XdgUserDir("DOCUMENTS", "Documents"); break;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA: folder = platform::XdgDataHome(); break;
    case CSIDL_COMMON_APPDATA: {
      auto dirs = platform::XdgDataDirs();
      folder = dirs.empty() ? std::string("/usr/share") : dirs.front();
      break;
    }
    case CSIDL_PROFILE: {
      folder = platform::GetEnv("HOME");
      break;
    }
    default: return String();
  }
  return AddTrailingBackslash(Utf8ToUtf16(folder));
}

// Accepts three forms: an extension with its dot, a MIME type containing '/', or otherwise the id
// of a desktop entry. Verbs other than "open" or an empty one give an empty text.
String GetAssociatedExecutable(const String& assoc, const String& verb) {
  if (assoc.empty() || !(verb.empty() || verb == u"open")) return String();
  std::string a = Path(assoc);
  std::string desktopId;
  if (a[0] == '.') {
    // The "x" supplies a stem, so ".abc" is looked up as the file name "x.abc".
    std::string mime = platform::MimeTypeForFileName("x" + a);
    if (!mime.empty()) desktopId = platform::DefaultApplicationFor(mime);
  } else if (a.find('/') != std::string::npos) {
    desktopId = platform::DefaultApplicationFor(a);
  } else {
    desktopId = a;
  }
  std::string entry = platform::FindDesktopEntry(desktopId);
  if (entry.empty()) return String();
  return Utf8ToUtf16(platform::DesktopEntryProgram(entry));
}

void SetResourceReader(ResourceReader reader) {
  std::lock_guard<std::mutex> lock(gResourceMutex);
  gResourceReader = std::move(reader);
}

// The reader runs on a copy outside the lock, so a slow one does not hold up SetResourceReader.
// Without a reader the result is false.
bool ReadResource(const String& resName, const String& resType, Bytes& data) {
  ResourceReader reader;
  {
    std::lock_guard<std::mutex> lock(gResourceMutex);
    reader = gResourceReader;
  }
  return reader && reader(resName, resType, data);
}

bool ExtractResourceToFile(const String& resName, const String& resType, const String& fileName) {
  Debug(u"Extract ressource " + Quoted(resName));
  try {
    Bytes data;
    // The resource is read before the file is opened, so a missing resource does not truncate an
    // existing file.
    if (!ReadResource(resName, resType, data)) throw platform::Exception(u"Resource " + resName + u" not found");
    // O_NOFOLLOW makes the open fail when the last path part is a symbolic link. Mode 0700 lets
    // the owner run the extracted file, but applies only when the file is newly created.
    int fd = ::open(Path(fileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) platform::RaiseLastOSError("open " + Path(fileName));
    if (platform::WriteFully(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      // close may overwrite errno, so the reason of the failed write is kept across it for the
      // message.
      int err = errno;
      ::close(fd);
      errno = err;
      platform::RaiseLastOSError("write " + Path(fileName));
    }
    // Some file systems report a delayed write error only at close, so success is not claimed
    // before it.
    if (::close(fd) != 0) platform::RaiseLastOSError("close " + Path(fileName));
    return true;
  } catch (const std::exception& e) {
    ErrorLine(u"Error creating file " + Quoted(fileName) + u" from resource " + Quoted(resName), e);
    return false;
  }
}

// ---- Registration -------------------------------------------------------------------------------

namespace {

// The player's icon in the desktop's icon theme, carried by every desktop entry it writes.
constexpr char kPlayerIconName[] = "brelvane";
constexpr char kPlayerIconSvg[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">\n"
    "  <rect x=\"4\" y=\"6\" width=\"40\" height=\"36\" rx=\"5\" fill=\"#2b5d8a\"/>\n"
    "  <rect x=\"9\" y=\"11\" width=\"30\" height=\"20\" rx=\"2\" fill=\"#e8f0f7\"/>\n"
    "  <path d=\"M20 15 L30 21 L20 27 Z\" fill=\"#2b5d8a\"/>\n"
    "  <rect x=\"9\" y=\"34\" width=\"30\" height=\"4\" rx=\"2\" fill=\"#9cc3e3\"/>\n"
    "</svg>\n";

}  // namespace

void RegisterFileExtension(const String& ext, const String& progId, const String& exePath, const String& description,
                           Integer iconIndex, const String& commandSuffix) {
  Debug(u"register " + ext + u" extension...");
  try {
    // Checked before the first key is written, so an invalid type leaves nothing behind. The
    // extension comes without its dot, which is added below.
    if (!IsPlainName(ext) || progId.empty()) throw platform::Exception(u"Invalid file type " + ext);
    platform::TRegistry reg;
    reg.SetRootKey(platform::HKEY_CURRENT_USER);
    const String classes = u"Software\\Classes\\";
    const String icon = exePath + u"," + platform::IntToStr(iconIndex);
    // The extension's key only names the progId; description, icon and open command hang below the
    // progId's own key, so several extensions can share them.
    WriteDefault(reg, classes + u"." + ext, progId);
    WriteDefault(reg, classes + u"." + ext + u"\\" + progId + u"\\ShellNew", u"");
    WriteDefault(reg, classes + progId, description);
    WriteDefault(reg, classes + progId + u"\\DefaultIcon", icon);
    // The suffix is appended directly to the quoted program, so it must bring its own leading
    // blank; RegisterUrlProtocol adds one itself.
    WriteDefault(reg, classes + progId + u"\\shell\\open\\command", Quoted(exePath) + commandSuffix);

    const std::string mime = "application/x-" + FileNameSafe(ext);
    // The desktop entry and the default application must use this same id, or the desktop would
    // look for an entry that does not exist. The progId "Abc.File" gives
    // "brelvane-abc.file.desktop".
    const std::string id = "brelvane-" + FileNameSafe(progId) + ".desktop";
    platform::DesktopEntry entry{id, Path(description.empty() ? progId : description),
                                 ExecLine(exePath, commandSuffix, "%f"), {mime}, kPlayerIconName};
    // The desktop's tools are slow: they run only when a file has actually changed.
    bool packageChanged = false, entryChanged = false, defaultChanged = false;
    RaiseUnlessWritten(platform::InstallThemeIcon(kPlayerIconName, kPlayerIconSvg), "icon");
    RaiseUnlessWritten(platform::WriteMimePackage("brelvane-" + FileNameSafe(ext), mime, Path(description),
                                                  "*." + Path(ext), &packageChanged),
                       "MIME package");
    RaiseUnlessWritten(platform::WriteDesktopEntry(entry, &entryChanged), "desktop entry");
    RaiseUnlessWritten(platform::SetDefaultApplication(mime, id, &defaultChanged), "default application");
    // Runs after all the files are written, so the databases are rebuilt once and from the
    // complete set.
    if (packageChanged || entryChanged || defaultChanged) platform::RefreshDesktopDatabases();
  } catch (const std::exception& e) {
    ErrorLine(u"failed to register file extension ", e);
  }
}

void RegisterUrlProtocol(const String& scheme, const String& exePath, const String& params, Integer iconIndex) {
  Debug(u"register " + scheme + u" protocol...");
  try {
    if (!IsPlainName(scheme)) throw platform::Exception(u"Invalid protocol " + scheme);
    platform::TRegistry reg;
    reg.SetRootKey(platform::HKEY_CURRENT_USER);
    const String key = u"Software\\Classes\\" + scheme;
    WriteDefault(reg, key, u"URL:" + scheme + u" Protocol");
    // WriteDefault has closed the key, so it is opened again. The empty value "URL Protocol" is
    // what marks a class key as a URL scheme.
    if (!reg.OpenKey(u"\\" + key, true)) throw platform::ERegistryException(u"Cannot open the key " + key);
    reg.WriteString(u"URL Protocol", u"");
    reg.CloseKey();
    WriteDefault(reg, key + u"\\shell\\open\\command", Quoted(exePath) + u" " + params);
    WriteDefault(reg, key + u"\\DefaultIcon", exePath + u"," + platform::IntToStr(iconIndex));

    // Desktops find the handler of a scheme through this pseudo MIME type; it matches no files, so
    // no MIME package is needed. The entry uses "%u", the field code for a URL, where file types
    // use "%f".
    const std::string mime = "x-scheme-handler/" + FileNameSafe(scheme);
    const std::string id = "brelvane-" + FileNameSafe(scheme) + "-handler.desktop";
    platform::DesktopEntry entry{id, "URL:" + Path(scheme) + " Protocol", ExecLine(exePath, params, "%u"), {mime},
                                 kPlayerIconName};
    RaiseUnlessWritten(platform::InstallThemeIcon(kPlayerIconName, kPlayerIconSvg), "icon");
    RaiseUnlessWritten(platform::WriteDesktopEntry(entry), "desktop entry");
    RaiseUnlessWritten(platform::SetDefaultApplication(mime, id), "default application");
  } catch (const std::exception& e) {
    ErrorLine(u"failed to register protocol ", e);
  }
}

// ---- Command line -------------------------------------------------------------------------------

String GetParamValue(const String& name, const String& def) {
  // Later switches win: "-a x -a y" gives "y" for "a". The following argument is taken as it is,
  // even if it looks like a switch itself, so "-a -b" gives "-b".
  String result = def;
  std::vector<std::string> args = platform::ProcessArguments();
  const std::string sw = "-" + Path(name);
  // Parameters 1 to count-1: a switch in the last place has no value.
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == sw) result = Utf8ToUtf16(args[i + 1]);
  }
  return result;
}

// Unlike GetParamValue, this also finds a switch in the last place. The comparison is exact,
// including case.
bool HasParam(const String& name) {
  std::vector<std::string> args = platform::ProcessArguments();
  const std::string sw = "-" + Path(name);
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == sw) return true;
  }
  return false;
}

// Tokens count from 0, the program itself, and keep their quote characters. For the line app "a b"
// c, token 1 is "a b" with its quotes, because the blank inside them does not end it. Runs of
// blanks produce no empty tokens, and a number past the end gives an empty text.
String GetCommandLineToken(Integer n) {
  if (n < 0) return String();
  String line = Utf8ToUtf16(platform::RawCommandLine());
  bool quoting = false;
  bool open = false;
  Integer index = -1;
  String token;
  for (char16_t c : line) {
    if (c == u' ' && !quoting) {
      if (open && index == n) break;
      open = false;
      continue;
    }
    if (!open) {
      open = true;
      ++index;
    }
    // Either quote character toggles the same flag, and it does so before the character is added
    // to the token.
    if (c == u'"' || c == u'\'') quoting = !quoting;
    if (index == n) token.push_back(c);
  }
  return platform::Trim(token);
}

// ---- Processes and the shell --------------------------------------------------------------------

THandle ShellExecuteProcess(const String& fileName, const String& params, const String& directory, Integer showCmd) {
  (void)showCmd;
  // The error code is not passed on, so a caller can judge the start only by the returned handle.
  int error = 0;
  return platform::SpawnProcess(Path(fileName), platform::SplitParameters(Path(params)), Path(directory), error);
}

void ShellOpen(const String& target) {
  std::string t = Path(target);
  // A leading '-' would be read as an option by the opening tool, so such a target is refused.
  if (t.empty() || t[0] == '-') {
    ErrorLine(u"Cannot open " + Quoted(target));
    return;
  }
  std::string xdgOpen = platform::FindSystemTool("xdg-open");
  if (!xdgOpen.empty()) {
    platform::SpawnDetached(xdgOpen, {t});
    return;
  }
  // Used only when xdg-open is not found; gio needs the word "open" as its first argument.
  std::string gio = platform::FindSystemTool("gio");
  if (!gio.empty()) platform::SpawnDetached(gio, {"open", t});
}

// Trimming comes first so that the check for a leading '-' sees the text that is really passed on.
void ShellOpenTrimmed(const String& target) { ShellOpen(platform::Trim(target)); }

// Gives the process a first wait to end by itself and terminates it only if it is still running.
// True means that the termination request succeeded; a process that had already ended gives false
// and an error line.
bool KillProcess(THandle hProcess) {
  if (hProcess == 0) {
    Debug(u"no process to terminate...");
    return false;
  }
  try {
    switch (platform::WaitForProcess(hProcess, 500)) {
      case platform::WaitResult::Timeout: {
        Debug(u"Process is still running...");
        int error = 0;
        if (!platform::TerminateProcess(hProcess, error)) {
          ErrorLine(u"TerminateProcess failed with error code " + platform::IntToStr(error));
          return false;
        }
        Debug(u"TerminateProcess succeeded");
        // The outcome of this second wait is not looked at, so true does not prove that the
        // process is gone.
        platform::WaitForProcess(hProcess, 5000);
        return true;
      }
      case platform::WaitResult::Ended:
        // The exit code here and in the next case is fixed wording, not a value read from the
        // system.
        ErrorLine(u"WaitForSingleObject failed (exit code: 0)");
        return false;
      default:
        ErrorLine(u"WaitForSingleObject failed (exit code: 4294967295)");
        return false;
    }
  } catch (const std::exception& e) {
    ErrorLine(u"Exception in KillProcess():", e);
    return false;
  }
}

// The host name serves as the domain. Both outputs are set only when both lookups succeed, so
// after false the caller's texts are unchanged.
bool GetProcessUser(Cardinal pid, String& user, String& domain) {
  std::string u;
  if (pid == 0 || !platform::ProcessUserName(static_cast<pid_t>(pid), u)) return false;
  std::string d = platform::HostName();
  if (d.empty()) return false;
  user = Utf8ToUtf16(u);
  domain = Utf8ToUtf16(d);
  return true;
}

// Returns the first listed process whose executable name matches and whose user and host equal
// those of this process, or 0 when there is none.
Cardinal FindProcessOfSameUser(const String& exeName) {
  String hostUser, hostDomain;
  GetProcessUser(static_cast<Cardinal>(::getpid()), hostUser, hostDomain);
  Debug(u"host username:" + hostUser);
  Debug(u"host domain:" + hostDomain);
  // Whole executable names, compared without regard to case (callers pass upper-case names).
  const String wanted = platform::WideUpperCase(exeName);
  for (const platform::ProcessEntry& p : platform::ListProcesses()) {
    size_t slash = p.exePath.find_last_of('/');
    std::string base = slash == std::string::npos ? p.exePath : p.exePath.substr(slash + 1);
    if (wanted.empty() || platform::WideUpperCase(Utf8ToUtf16(base)) != wanted) continue;
    String user, domain;
    GetProcessUser(static_cast<Cardinal>(p.pid), user, domain);
    Debug(u"entry username:" + user);
    Debug(u"entry domain:" + domain);
    String pidText = platform::IntToStr(p.pid);
    // If both user lookups failed, two empty names would compare equal; the test for an empty user
    // prevents that match.
    if (!user.empty() && user == hostUser && domain == hostDomain) {
      Debug(u"same user, return pid: " + pidText);
      return static_cast<Cardinal>(p.pid);
    }
    Debug(u"user does not fit for pid: " + pidText);
  }
  return 0;
}

// ---- Operating system ---------------------------------------------------------------------------

namespace {
// Major and minor of the kernel release ("6.1.0-18-amd64" gives 6 and 1).
bool KernelVersion(int& major, int& minor, std::string& release) {
  struct utsname u;
  if (::uname(&u) != 0) return false;
  // Set before the numbers are parsed, so GetWindowsVersionName can still show the release when
  // they cannot be read.
  release = u.release;
  return std::sscanf(u.release, "%d.%d", &major, &minor) == 2;
}
}  // namespace

String GetOSVersionText() {
  int major = 0, minor = 0;
  std::string release;
  if (!KernelVersion(major, minor, release)) return u"Unknown Version";
  return S("Version: " + std::to_string(major) + "." + std::to_string(minor));
}

// Gives the distribution's display name from the os-release file, trying /etc before /usr/lib. If
// neither yields a name, the result is "Linux", followed by the kernel release when it is known.
String GetWindowsVersionName() {
  int major = 0, minor = 0;
  std::string release;
  if (KernelVersion(major, minor, release)) {
    Debug(S("OS version is " + std::to_string(major) + "." + std::to_string(minor)));
  }
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::string text;
    if (!platform::ReadWholeFile(file, text, 1u << 16)) continue;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      // 12 is the length of "PRETTY_NAME=".
      std::string v = line.substr(12);
      // The minimum of two keeps a single quote character from counting as both the opening and
      // the closing one.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      std::string out;
      for (size_t i = 0; i < v.size(); ++i) {
        // A backslash is dropped and the character after it is kept literally, so \" becomes a
        // plain quote; a backslash at the very end stays.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out.push_back(v[i]);
      }
      if (!out.empty()) return Utf8ToUtf16(out);
    }
  }
  return release.empty() ? String(u"Linux") : S("Linux " + release);
}

// ---- CRC-32 -------------------------------------------------------------------------------------

Cardinal Crc32Update(Cardinal crc, const void* buffer, Integer length) {
  // Works on the raw register: the caller starts with 0xFFFFFFFF and inverts the final value, as
  // Crc32OfFile does. Data can thus be passed in pieces, and an empty piece changes nothing.
  if (length < 1 || !buffer) return crc;
  const auto* p = static_cast<const uint8_t*>(buffer);
  // The register's low byte, mixed with the input byte, selects the table entry. From 0xFFFFFFFF,
  // the byte 0xFF selects entry 0, which is 0, and leaves 0x00FFFFFF.
  for (Integer i = 0; i < length; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// An empty file leaves the register at 0xFFFFFFFF, which inverts to 0, the same value a failure
// leaves in crc. Only the returned flag tells the two apart.
bool Crc32OfFile(const String& fileName, Cardinal& crc) {
  crc = 0;
  int fd = fileName.empty() ? -1 : ::open(Path(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    ErrorLine(u"Cannot read " + Quoted(fileName) + u" for its CRC-32");
    return false;
  }
  std::vector<uint8_t> block(65536);
  Cardinal reg = 0xFFFFFFFFu;
  while (true) {
    ssize_t n = ::read(fd, block.data(), block.size());
    // A signal can interrupt the read before any data arrives; that is no error, so the same read
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      ErrorLine(u"Cannot read " + Quoted(fileName) + u" for its CRC-32");
      return false;
    }
    if (n == 0) break;
    reg = Crc32Update(reg, block.data(), static_cast<Integer>(n));
  }
  ::close(fd);
  crc = ~reg;
  return true;
}

// Returns 0 for an unreadable file as well as for an empty one; use the two-argument form where
// the difference matters.
Cardinal Crc32OfFile(const String& fileName) {
  Cardinal crc = 0;
  Crc32OfFile(fileName, crc);
  return crc;
}

}  // namespace brv

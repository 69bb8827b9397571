// KQfileSys: the foundation's helpers that touch files, the registry, the command line, other
// processes and the operating system, plus CRC-32.
//
// All of them run on the calling thread and keep no state. They return flags or empty texts and
// raise nothing; failures go to the error hook (foundation/ErrorHook.h), progress lines to the
// debug sink below, both dropped while nothing is installed. Paths are UTF-16 texts with '/' as the
// folder delimiter; the name helpers also accept '\' so that paths written Windows-style split alike.
//
// Started programs get an argument vector (posix_spawn), never a shell line. A URL or file handed
// over by the desktop arrives as one argument and is untrusted input for the program.
#pragma once

#include <functional>

#include "platform/Process.h"
#include "platform/Types.h"

namespace brv {

using platform::Bytes;
using platform::Cardinal;
using platform::Integer;
using platform::String;

// Debug lines of these helpers (the log's Debug kind); the log installs it, nullptr removes it.
void SetFileHelperDebugSink(std::function<void(const String&)> sink);

// ---- Paths and files ----------------------------------------------------------------------------

// The trimmed path with the folder delimiter '/' appended, unless it is empty or ends with one.
String AddTrailingBackslash(const String& path);
bool RemoveFile(const String& fileName);
// The text after the last '.' of the file-name part; empty when the name has none.
String GetFileExtWithoutDot(const String& path);
// The file-name part cut before its last '.'; the whole name when it has none.
String GetFileNameWithoutExt(const String& path);
// Read-only means the owner may not write; a file whose attributes cannot be read counts as read-only.
bool IsFileReadOnly(const String& fileName);
// Gives the owner the write right, keeping the other mode bits; whether that succeeded.
bool ClearReadOnlyAttribute(const String& fileName);
// Whether the existing file opens for reading and writing with no other holder of a byte-range lock
// (an exclusive open-file-description lock over the whole file is taken and dropped at once).
bool CanOpenForWriting(const String& fileName);
bool IsFileFreeForExclusiveUse(const String& fileName);
// The full path of the running program; empty when it cannot be read or is 2048 units or longer.
String GetModulePath();

// Special folders by their Windows CSIDL number, mapped to XDG folders.
inline constexpr Integer CSIDL_DESKTOP = 0x0000;
inline constexpr Integer CSIDL_PERSONAL = 0x0005;
inline constexpr Integer CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr Integer CSIDL_APPDATA = 0x001A;
inline constexpr Integer CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr Integer CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr Integer CSIDL_PROFILE = 0x0028;
// The folder with a trailing '/'; empty for an unknown number.
String GetSpecialFolderPath(Integer csidl);
// The program the desktop opens a file type with: assoc is an extension with its dot, a MIME type,
// or a desktop entry id; verb empty or "open". Empty when there is none.
String GetAssociatedExecutable(const String& assoc, const String& verb);

// The program's resources: the reader is installed by whoever holds them (embedded at build time).
using ResourceReader = std::function<bool(const String& resName, const String& resType, Bytes& data)>;
void SetResourceReader(ResourceReader reader);
// The bytes of a resource; false when no reader is installed or the reader has no such resource.
bool ReadResource(const String& resName, const String& resType, Bytes& data);
// Writes the resource to the file (replaced when it exists; created private to the user, mode 0700,
// so an extracted program can run). False with an error line when the resource or the file fails.
bool ExtractResourceToFile(const String& resName, const String& resType, const String& fileName);

// ---- Registration for the current user ----------------------------------------------------------

// Registers a file type: the registry keys under HKEY_CURRENT_USER "Software\Classes" (the program
// path quoted in the command), and for the desktop a MIME type "application/x-<ext>" in a
// shared-mime-info package, a desktop entry "brelvane-<progId>.desktop" running the program with
// the command's arguments ("%1" becomes the file), made the default for the type.
void RegisterFileExtension(const String& ext, const String& progId, const String& exePath, const String& description,
                           Integer iconIndex, const String& commandSuffix);
// Registers a URL protocol: the registry keys, and a desktop entry "brelvane-<scheme>-handler.desktop"
// for "x-scheme-handler/<scheme>" ("%1" becomes the URL, one argument), made the default.
void RegisterUrlProtocol(const String& scheme, const String& exePath, const String& params, Integer iconIndex);

// ---- Command line -------------------------------------------------------------------------------

// The parameter after the last "-" + name (exact, case-sensitive); def when there is none.
String GetParamValue(const String& name, const String& def);
bool HasParam(const String& name);
// The n-th token (from 0) of the raw command line: blanks separate outside quotes, '"' and '\''
// both toggle quoting and stay in the token; trimmed; empty when there are fewer tokens.
String GetCommandLineToken(Integer n);

// ---- Processes and the shell --------------------------------------------------------------------

using THandle = platform::ProcessHandle;
// Starts the program with the parameters split into arguments (blanks separate, double quotes
// group); directory empty for the current one; showCmd has no meaning here. The caller owns the
// handle (platform::CloseProcessHandle); 0 when nothing was started.
THandle ShellExecuteProcess(const String& fileName, const String& params, const String& directory, Integer showCmd);
// Opens a file or URL with the desktop's default program; a target beginning with '-' is refused.
void ShellOpen(const String& target);
void ShellOpenTrimmed(const String& target);
// Ends a child that still runs after 500 ms and waits for its end. False for handle 0, for a
// process that has already ended, and when ending it fails. The handle stays open.
bool KillProcess(THandle hProcess);
// The account running a process: user name and the host name as its domain.
bool GetProcessUser(Cardinal pid, String& user, String& domain);
// The id of a running process of the same user whose whole executable file name equals exeName
// without regard to case (never a part of the name); 0 when none.
Cardinal FindProcessOfSameUser(const String& exeName);

// ---- Operating system ---------------------------------------------------------------------------

// "Version: " + the kernel's major.minor; "Unknown Version" when it cannot be read.
String GetOSVersionText();
// The operating system's name (os-release PRETTY_NAME, else "Linux " + kernel release).
String GetWindowsVersionName();

// ---- CRC-32 (IEEE 802.3 / zlib, reflected polynomial 0xEDB88320) --------------------------------

// The register after feeding the bytes; no pre- or post-inversion; length < 1 leaves it unchanged.
Cardinal Crc32Update(Cardinal crc, const void* buffer, Integer length);
// The CRC-32 of the whole file; 0 for an empty file and for one that cannot be read.
Cardinal Crc32OfFile(const String& fileName);
// The same, telling an unreadable file (false, with an error line) from an empty one.
bool Crc32OfFile(const String& fileName, Cardinal& crc);

}  // namespace brv

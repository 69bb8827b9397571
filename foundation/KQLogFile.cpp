/*
 * Builds the date and index parts of log file names, prepares log folders, and opens, writes,
 * lists and removes the files themselves through POSIX calls. Text arrives as UTF-16 and goes
 * through one conversion helper before it reaches the system. An open file lives in a handle that
 * owns a descriptor and its lock; the other functions keep no state between calls. Opening comes
 * before writing, since a closed handle refuses the write.
 */
#include "foundation/KQLogFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "foundation/KQfile.h"
#include "foundation/KQfileSys.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace brv {

namespace {

String Pad(int value, int digits) { return IntToStrZeroPad(value, digits); }

std::string Utf8(const String& s) { return platform::Utf16ToUtf8(s); }

bool IsBlank(const String& s) { return platform::Trim(s).empty(); }

// A folder that is ours alone: created 0700 when missing, then checked through a descriptor opened
// without following links.
bool EnsurePrivateFolder(const std::string& path) {
  // An existing entry is accepted here because the checks on the opened descriptor below decide
  // whether it may be used.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 077) == 0;
  close(fd);
  return ok;
}

}  // namespace

String LogFileDatePart(int rollingMode, TDateTime now, const String& dateFormat, TDateTime& nextSwitch) {
  platform::DateParts p = platform::DecodeDateTime(now);
  String ymd = Pad(p.year, 4) + u"-" + Pad(p.month, 2) + u"-" + Pad(p.day, 2);
  switch (rollingMode) {
    case kRollHourly:
      nextSwitch = StartOfNextHour(now);
      return ymd + u" " + Pad(p.hour, 2) + u"h";
    case kRollDaily:
      nextSwitch = StartOfNextDay(now);
      return ymd;
    case kRollWeekly: {
      int isoYear = 0;
      // The year comes from the week helper, not from p.year, because a week around New Year can
      // belong to the neighbouring year: in ISO numbering 30 December 2024 gives "2025 w01".
      int week = platform::WeekOfTheYear(now, isoYear);
      nextSwitch = StartOfNextWeek(now);
      return Pad(isoYear, 4) + u" w" + Pad(week, 2);
    }
    case kRollMonthly:
      nextSwitch = StartOfNextMonth(now);
      return Pad(p.year, 4) + u"-" + Pad(p.month, 2);
    default:
      nextSwitch = 0;
      if (IsBlank(dateFormat)) return String();
      return platform::FormatDateTime(dateFormat, now);
  }
}

String LogFileIndexPart(int index) {
  if (index == -1) return String();
  static const char16_t kDigits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
  String out = u".";
  // Four digits hold 0 to 1679615 (36^4 - 1); a larger index wraps, so 1679616 gives ".0000"
  // again. Index 37 gives ".0011", and -2 gives ".000_" because the remainder keeps its sign.
  int64_t weight = 36 * 36 * 36;
  for (int i = 0; i < 4; ++i) {
    int64_t d = (static_cast<int64_t>(index) / weight) % 36;
    out += (d >= 0 && d <= 35) ? kDigits[d] : u'_';
    weight /= 36;
  }
  return out;
}

String AddTrailingPathDelim(const String& path) { return AddTrailingBackslash(path); }

bool ForceLogFolder(const String& folder) { return platform::MakeFolders(Utf8(folder), 0755); }

String PrivateFallbackLogFolder() {
  std::string base = platform::TempDirectory() + "/brelvane-" + std::to_string(geteuid());
  // The parent is checked first: O_NOFOLLOW guards just the last path component, so the check of
  // "log" relies on a private base.
  if (!EnsurePrivateFolder(base)) return String();
  std::string log = base + "/log";
  if (!EnsurePrivateFolder(log)) return String();
  return platform::Utf8ToUtf16(log + "/");
}

bool LogFileExists(const String& path) {
  struct stat st;
  // lstat looks at the entry itself, so a dangling link also counts as existing.
  return lstat(Utf8(path).c_str(), &st) == 0;
}

TLogFileHandle::~TLogFileHandle() { Close(); }

bool TLogFileHandle::Open(const String& path, bool& created) {
  Close();
  std::string p = Utf8(path);
  created = false;
  int fd = open(p.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL makes `created` true just when this call made the file; if another process creates it
    // between the two opens, this one fails.
    fd = open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  if (fd < 0) return false;
  struct stat st;
  struct flock lock = {};
  // l_start and l_len stay 0, which covers the file to its end however far it grows. F_OFD_SETLK
  // fails at once instead of waiting.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    created = false;
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

bool TLogFileHandle::Write(const std::string& bytes) {
  if (fd_ < 0) return false;
  struct stat st;
  // The size must be read before writing, as it is the cut-back point. O_APPEND then puts the next
  // line at the shortened end.
  const bool sized = fstat(fd_, &st) == 0;
  if (platform::WriteFully(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) return true;
  // Cut off the part of the line that did get written, so that the next line starts clean.
  if (sized && ftruncate(fd_, st.st_size) != 0) return false;
  return false;
}

void TLogFileHandle::Close() {
  if (fd_ >= 0) close(fd_);  // closing the description releases its lock
  fd_ = -1;
  path_.clear();
}

std::vector<TLogFileRecord> ListLogFiles(const String& folder, const String& header, const String& ending) {
  std::vector<TLogFileRecord> out;
  std::string dir = Utf8(folder);
  if (dir.empty()) return out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  std::string h = Utf8(header), e = Utf8(ending);
  while (struct dirent* ent = readdir(d)) {
    std::string name = ent->d_name;
    // The length test comes first so that header and ending cannot overlap and the subtraction
    // below cannot wrap. With both empty, every name matches.
    if (name.size() < h.size() + e.size() || name.compare(0, h.size(), h) != 0 ||
        name.compare(name.size() - e.size(), e.size(), e) != 0)
      continue;
    struct stat st;
    // An entry that vanished since readdir fails here and is skipped.
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    TLogFileRecord r;
    r.Name = platform::Utf8ToUtf16(name);
    r.Modified = platform::UnixToLocalDateTime(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec / 1000000));
    r.Size = st.st_size;
    out.push_back(std::move(r));
  }
  closedir(d);
  return out;
}

bool RemoveLogFile(const String& path) { return unlink(Utf8(path).c_str()) == 0; }

}  // namespace brv

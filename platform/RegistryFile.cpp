// Wine's text .reg format and the file-backed hive.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace platform {

namespace {

// Converts registry trees to and from text and keeps one such tree per file in memory.
// FormatRegText walks the tree from the root down and picks for a value the readable form only if
// it reads back to the same bytes, else hex; ParseRegText joins continued hex lines and rebuilds
// the tree line by line. FileHive ties both to the disk: Read and Modify first call Refresh, which
// parses the file again only when its identity has changed. Modify also holds a lock file, works
// on a clone and replaces the cached tree only after the new text has been written.
constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// 64 * 2^20 = 67,108,864 bytes, the limit handed to ReadWholeFile.
constexpr size_t kMaxHiveBytes = 64u << 20;

// ---- Writing ------------------------------------------------------------------------------------

void AppendHex4(std::string& out, unsigned v) {
  // Writes exactly four digits, because Unescape takes up to four. With fewer, a following hex
  // digit would be drawn into the escape: U+0001 before "2" gives \x00012, which reads back as
  // U+0001 and "2".
  static const char* digits = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(v >> shift) & 0xF]);
}

// Escapes a UTF-16 text for a quoted string or a key line; printable text stays UTF-8.
std::string Escape(std::u16string_view text, bool keyLine) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    Char c = text[i];
    switch (c) {
      case u'\\': out += "\\\\"; continue;
      case u'"': out += "\\\""; continue;
      case u'\n': out += "\\n"; continue;
      case u'\r': out += "\\r"; continue;
      case u'\t': out += "\\t"; continue;
      case u'\0': out += "\\0"; continue;
      default: break;
    }
    // In a key line a bare ']' would end the path early. Quoted strings end at '"' instead, so
    // brackets stay as they are there.
    if (keyLine && (c == u'[' || c == u']')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      continue;
    }
    bool highSurrogate = c >= 0xD800 && c <= 0xDBFF;
    // A surrogate pair has to be converted as one unit of text. A lone surrogate has no valid
    // UTF-8 form, so it is kept as an escape such as \xd800.
    bool paired = highSurrogate && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF && !paired)) {
      out += "\\x";
      AppendHex4(out, c);
      continue;
    }
    if (paired) {
      out += Utf16ToUtf8(text.substr(i, 2));
      ++i;
    } else {
      out += Utf16ToUtf8(text.substr(i, 1));
    }
  }
  return out;
}

void AppendHexData(std::string& out, const Bytes& data) {
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xF]);
  }
}

// SZ-like data that is whole UTF-16 units ending in exactly one terminating zero can be written as
// a quoted string; anything else is kept byte for byte as hex.
bool IsPlainText(const RegValue& v) {
  // Bytes 41 00 00 00 pass as "A", and 00 00 passes as the empty text. 41 00 alone fails for lack
  // of a terminator, and so does a text with a zero unit in the middle; reading either back from
  // quotes would change its bytes.
  if (v.data.size() < 2 || v.data.size() % 2 != 0) return false;
  size_t units = v.data.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    bool zero = v.data[2 * i] == 0 && v.data[2 * i + 1] == 0;
    if (zero != (i == units - 1)) return false;
  }
  return true;
}

// Each branch either writes a short form that restores the exact bytes and returns, or leaves the
// switch for the general hex(type) form at the end. A DWord that does not hold 4 bytes thus
// becomes hex(4):, and a multi-string becomes hex(7):.
void AppendValue(std::string& out, const String& name, const RegValue& v) {
  if (name.empty()) {
    out += "@=";
  } else {
    out += "\"" + Escape(name, false) + "\"=";
  }
  char tag[32];
  switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      if (IsPlainText(v)) {
        if (v.type == RegType::ExpandSz) out += "str(2):";
        out += "\"" + Escape(RegValueText(v), false) + "\"\n";
        return;
      }
      break;
    case RegType::DWord:
      if (v.data.size() == 4) {
        // The bytes are little-endian: 01 02 00 00 gives dword:00000201. The top byte is cast
        // before its shift so that it cannot run into the sign bit of an int.
        std::snprintf(tag, sizeof tag, "dword:%08x\n",
                      static_cast<unsigned>(v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                                            (static_cast<uint32_t>(v.data[3]) << 24)));
        out += tag;
        return;
      }
      break;
    case RegType::Binary:
      out += "hex:";
      AppendHexData(out, v.data);
      out += "\n";
      return;
    default:
      break;
  }
  std::snprintf(tag, sizeof tag, "hex(%x):", static_cast<unsigned>(v.type));
  out += tag;
  AppendHexData(out, v.data);
  out += "\n";
}

// Writes a key's own values before its sub-keys, because a value line belongs to the last key line
// above it. The path is already escaped when it is passed down.
void AppendKey(std::string& out, const RegKeyNode& node, const std::string& path, long long stamp) {
  for (const auto& child : node.keys) {
    // The separator is two backslashes in the file, since Unescape turns each pair into one before
    // SplitKeyPath splits the path: Software\X is written as [Software\\X].
    std::string childPath = path.empty() ? Escape(child->name, true) : path + "\\\\" + Escape(child->name, true);
    out += "\n[" + childPath + "] " + std::to_string(stamp) + "\n";
    for (const auto& [name, value] : child->values) AppendValue(out, name, value);
    AppendKey(out, *child, childPath, stamp);
  }
}

// ---- Reading ------------------------------------------------------------------------------------

[[noreturn]] void Bad(size_t line, const char* what) {
  throw ERegistryException(S("Registry file is damaged in line " + std::to_string(line) + ": " + what));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an escaped text from pos up to the closing character; pos ends after it.
String Unescape(std::string_view s, size_t& pos, char close, size_t line) {
  String out;
  std::string run;
  // Plain bytes are collected and converted together, so a multi-byte UTF-8 character is never
  // cut. The run must be flushed before an escape adds its unit, or the order of the text would
  // change.
  auto flush = [&] {
    out += Utf8ToUtf16(run);
    run.clear();
  };
  while (true) {
    if (pos >= s.size()) Bad(line, "unterminated text");
    char c = s[pos++];
    if (c == close) break;
    if (c != '\\') {
      run.push_back(c);
      continue;
    }
    if (pos >= s.size()) Bad(line, "unterminated escape");
    char e = s[pos++];
    flush();
    switch (e) {
      case 'n': out.push_back(u'\n'); break;
      case 'r': out.push_back(u'\r'); break;
      case 't': out.push_back(u'\t'); break;
      case '0': out.push_back(u'\0'); break;
      case 'x': {
        unsigned v = 0;
        int n = 0;
        while (n < 4 && pos < s.size() && HexDigit(s[pos]) >= 0) {
          v = v * 16 + static_cast<unsigned>(HexDigit(s[pos++]));
          ++n;
        }
        if (n == 0) Bad(line, "bad \\x escape");
        out.push_back(static_cast<Char>(v));
        break;
      }
      // Covers \\, \", \[ and \]: the character stands for itself and, being consumed here, cannot
      // act as the closing one.
      default: run.push_back(e); break;
    }
  }
  flush();
  return out;
}

// Accepts blanks around the bytes and a comma after the last one; an empty list gives empty data.
// Each byte needs two digits, so "1,02" is rejected.
Bytes ParseHexList(std::string_view s, size_t line) {
  Bytes out;
  size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    if (pos >= s.size()) break;
    int hi = HexDigit(s[pos]);
    int lo = pos + 1 < s.size() ? HexDigit(s[pos + 1]) : -1;
    if (hi < 0 || lo < 0) Bad(line, "bad hex data");
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    pos += 2;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    if (pos < s.size()) {
      if (s[pos] != ',') Bad(line, "bad hex data");
      ++pos;
    }
  }
  return out;
}

RegValue ParseData(std::string_view s, size_t line) {
  if (!s.empty() && s[0] == '"') {
    size_t pos = 1;
    String text = Unescape(s, pos, '"', line);
    return MakeSzValue(text);
  }
  if (s.rfind("str(", 0) == 0) {
    size_t close = s.find("):\"");
    if (close == std::string_view::npos) Bad(line, "bad str() value");
    unsigned type = 0;
    for (size_t i = 4; i < close; ++i) {
      int d = HexDigit(s[i]);
      // The test runs before the multiplication, so type stays at or below 0xFFFFF and cannot
      // overflow.
      if (d < 0 || type > 0xFFFF) Bad(line, "bad str() type");
      type = type * 16 + static_cast<unsigned>(d);
    }
    size_t pos = close + 3;
    // The text is stored with one terminating zero; for a multi-string "a\0b\0" that zero is the
    // list's final one.
    return MakeSzValue(Unescape(s, pos, '"', line), static_cast<RegType>(type));
  }
  if (s.rfind("dword:", 0) == 0) {
    std::string_view digits = s.substr(6);
    // At most eight digits fit into 32 bits. Shorter numbers are accepted: dword:1f is 31.
    if (digits.empty() || digits.size() > 8) Bad(line, "bad dword");
    uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) Bad(line, "bad dword");
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return MakeDWordValue(v);
  }
  if (s.rfind("hex:", 0) == 0) return MakeBinaryValue(ParseHexList(s.substr(4), line));
  if (s.rfind("hex(", 0) == 0) {
    size_t close = s.find("):");
    if (close == std::string_view::npos || close == 4) Bad(line, "bad hex() value");
    unsigned type = 0;
    for (size_t i = 4; i < close; ++i) {
      int d = HexDigit(s[i]);
      if (d < 0 || type > 0xFFFF) Bad(line, "bad hex() type");
      type = type * 16 + static_cast<unsigned>(d);
    }
    return RegValue{static_cast<RegType>(type), ParseHexList(s.substr(close + 2), line)};
  }
  Bad(line, "unknown value form");
}

}  // namespace

// The text contains the current time, so the same tree gives different texts at different moments.
// Compare trees, as Modify does, to find out whether something has changed.
std::string FormatRegText(const RegKeyNode& root, std::string_view relativeTo) {
  std::string out(kHeader);
  out += "\n;; All keys relative to ";
  out += relativeTo;
  out += "\n\n#arch=win64\n";
  const long long stamp = static_cast<long long>(std::time(nullptr));
  // Values of the root key itself go under an empty key line, which reads back as the root.
  if (!root.values.empty()) {
    out += "\n[] " + std::to_string(stamp) + "\n";
    for (const auto& [name, value] : root.values) AppendValue(out, name, value);
  }
  AppendKey(out, root, "", stamp);
  return out;
}

std::unique_ptr<RegKeyNode> ParseRegText(std::string_view text) {
  auto root = std::make_unique<RegKeyNode>();
  // Empty text is an empty hive, while any other text must begin with the header line.
  if (text.empty()) return root;
  size_t pos = 0;
  size_t lineNo = 0;
  RegKeyNode* current = nullptr;
  bool headerSeen = false;
  while (pos < text.size()) {
    // Join continuation lines (a trailing '\' continues hex data on the next line).
    std::string line;
    // Errors in a joined value name the line where the value starts, not the continuation line.
    size_t firstLine = lineNo + 1;
    while (true) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = text.substr(pos, end - pos);
      pos = end + 1;
      ++lineNo;
      if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
      if (!line.empty()) {
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      }
      bool hexValue = !line.empty() || part.find("=hex") != std::string_view::npos;
      // Only hex data may continue. On the last line of the text there is nothing to join, so the
      // backslash stays and ParseHexList raises on it.
      if (hexValue && !part.empty() && part.back() == '\\' && pos < text.size()) {
        part.remove_suffix(1);
        line += part;
        continue;
      }
      line += part;
      break;
    }
    if (!headerSeen) {
      if (line != kHeader) Bad(firstLine, "not a registry file");
      headerSeen = true;
      continue;
    }
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l[0] == ';' || l[0] == '#') continue;
    if (l[0] == '[') {
      size_t p = 1;
      // Reading stops at the closing ']', so the time stamp after it is ignored.
      String path = Unescape(l, p, ']', firstLine);
      // Nodes are owned through unique_ptr, so this pointer stays valid while later key lines make
      // the vectors of keys grow.
      current = &root->FindOrAddPath(SplitKeyPath(path));
      continue;
    }
    if (!current) Bad(firstLine, "value outside a key");
    String name;
    size_t p = 0;
    if (l[0] == '@') {
      p = 1;
    } else if (l[0] == '"') {
      p = 1;
      name = Unescape(l, p, '"', firstLine);
    } else {
      Bad(firstLine, "bad value name");
    }
    if (p >= l.size() || l[p] != '=') Bad(firstLine, "missing '='");
    std::string_view data = l.substr(p + 1);
    // An unquoted "-" removes a value set by an earlier line of the same key.
    if (data == "-") {
      current->RemoveValue(name);
      continue;
    }
    current->SetValue(name, ParseData(data, firstLine));
  }
  if (!headerSeen) Bad(1, "not a registry file");
  return root;
}

namespace {

// Tells whether the file is still the one that was loaded, without reading it. A size of -1 means
// that stat failed; two such identities are equal, so the empty tree for a missing file is reused
// as well.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// Owns one descriptor and closes it on every way out, exceptions included. For the lock file,
// closing also releases the flock. Copying is disabled because two owners would close the same
// number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whether two trees hold the same keys and values in the same order, with the same spelling.
bool SameTree(const RegKeyNode& a, const RegKeyNode& b) {
  if (a.name != b.name || a.values != b.values || a.keys.size() != b.keys.size()) return false;
  for (size_t i = 0; i < a.keys.size(); ++i) {
    if (!SameTree(*a.keys[i], *b.keys[i])) return false;
  }
  return true;
}

[[noreturn]] void RaiseIo(const std::string& what, const std::string& path) {
  // Saved first, because building the message may change errno. Call this directly after the
  // failed operation.
  int err = errno;
  throw ERegistryException(S(what + " \"" + path + "\": " + std::strerror(err)));
}

// The mutex orders threads that share this object, and the lock file orders writers in other
// processes or other FileHive objects. cache_ and cacheId_ belong together and are touched only
// with the mutex held.
class FileHive : public RegistryHive {
 public:
  FileHive(std::string path, bool writable) : path_(std::move(path)), writable_(writable) {
    // Goes only into a ';' line of the file, which the parser skips.
    relativeTo_ = writable_ ? "\\\\User" : "\\\\Machine";
  }
  bool IsWritable() const override { return writable_; }

  void Read(const std::function<void(const RegKeyNode&)>& fn) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Refresh();
    // fn gets the cached tree itself, not a copy. References into it must not be kept after Read
    // returns, since a later Refresh or Modify may replace the tree.
    fn(*cache_);
  }

  void Modify(const std::function<bool(RegKeyNode&)>& fn) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!writable_) throw ERegistryException("The registry hive is read-only");
    // The folder has to exist before the lock is taken, because the lock file lies in it.
    std::string dir = FolderOf(path_);
    if (!MakeFolders(dir, 0700)) RaiseIo("Cannot create the folder", dir);
    // The lock is on a separate file because the hive file is replaced by each write; a lock on it
    // would stay with the old file. The lock file is left in place so that all writers meet on the
    // same one.
    std::string lockPath = path_ + ".lock";
    Fd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lockFd.get() < 0) RaiseIo("Cannot open the lock file", lockPath);
    // A signal may interrupt the wait with EINTR, in which case it is simply started again.
    while (::flock(lockFd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) RaiseIo("Cannot lock", lockPath);
    }
    // Must come after the lock is held: a tree loaded earlier could lack another process's change,
    // and writing it back would lose that change.
    Refresh();
    // fn works on a clone, so if it throws or returns false, or if the write fails, the cached
    // tree still matches the file.
    auto work = cache_->Clone();
    // A change that leaves the tree as it is (such as setting a value to what it already holds)
    // does not rewrite the file: every write costs a sync.
    if (!fn(*work) || SameTree(*work, *cache_)) return;
    std::string text = FormatRegText(*work, relativeTo_);
    if (!WriteFileAtomically(path_, text, 0600)) RaiseIo("Cannot write", path_);
    cache_ = std::move(work);
    // Taken while the lock is still held, so no other Modify can come between the write and this
    // stat. The next Read can then use the tree without parsing the file.
    cacheId_ = Identity();
  }

 private:
  FileIdentity Identity() const {
    FileIdentity id;
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) {
      id.dev = st.st_dev;
      id.ino = st.st_ino;
      id.size = st.st_size;
      id.mtime = st.st_mtim;
    }
    return id;
  }

  // Reloads the file when it changed since the last load; raises when it cannot be read or parsed.
  void Refresh() {
    // The identity is taken before the content is read. If the file is replaced in between, the
    // newer content is stored under the older identity and the next call loads it again; the other
    // order could keep stale content.
    FileIdentity id = Identity();
    if (cache_ && id == cacheId_) return;
    if (id.size < 0) {
      cache_ = std::make_unique<RegKeyNode>();
      cacheId_ = id;
      return;
    }
    std::string text;
    if (!ReadWholeFile(path_, text, kMaxHiveBytes)) {
      // The file was there for stat but has gone since, so it counts as a missing file.
      if (errno == ENOENT) {
        cache_ = std::make_unique<RegKeyNode>();
        cacheId_ = FileIdentity{};
        return;
      }
      RaiseIo("Cannot read", path_);
    }
    // Dropped before parsing: if ParseRegText raises, cache_ stays null and the next call tries
    // the file again instead of serving the old tree.
    cache_.reset();
    cache_ = ParseRegText(text);
    cacheId_ = id;
  }

  std::string path_;
  bool writable_;
  std::string relativeTo_;
  // Recursive, so that a callback may call Read on the same hive. Within Modify such a Read sees
  // the stored tree, not the changes made to the clone so far.
  std::recursive_mutex mutex_;
  std::unique_ptr<RegKeyNode> cache_;
  FileIdentity cacheId_;
};

}  // namespace

// Nothing is opened here; the file is first touched by Read or Modify, so a damaged or unreadable
// file shows up only then.
std::shared_ptr<RegistryHive> MakeFileHive(std::string path, bool writable) {
  return std::make_shared<FileHive>(std::move(path), writable);
}

}  // namespace platform

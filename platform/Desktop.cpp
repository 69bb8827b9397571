/*
 * Reads and writes the files by which an XDG desktop ties file types to programs. Writers store an
 * entry, icon, MIME package or default under folders taken from the environment and report through
 * changed whether the file differed. RefreshDesktopDatabases then runs the system's update tools,
 * at once or, while a DesktopRefreshBatch lives, when the last batch ends; a mutex guards the
 * batch count and pending flag. Look-ups go from file name to MIME type, to default entry id, to
 * entry path, and from there to a program or full command line.
 */
#include "platform/Desktop.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/System.h"

namespace platform {

namespace {

std::string Home() {
  std::string home = GetEnv("HOME");
  return home.empty() ? std::string("/tmp") : home;
}

// A relative value counts as unset, so the result does not depend on the current directory.
std::string AbsoluteEnv(const char* name, const std::string& fallback) {
  std::string v = GetEnv(name);
  return !v.empty() && v[0] == '/' ? v : fallback;
}

// Splits a colon-separated variable, dropping relative and empty parts and trailing slashes:
// "/usr/share/:rel" gives just "/usr/share". The fallback applies only when the variable is empty
// or unset, so a list of relative paths alone gives an empty result. The order is kept, as callers
// search the folders in turn.
std::vector<std::string> AbsoluteList(const char* name, const std::string& fallback) {
  std::string v = GetEnv(name);
  if (v.empty()) v = fallback;
  std::vector<std::string> out;
  std::stringstream ss(v);
  std::string part;
  while (std::getline(ss, part, ':')) {
    while (part.size() > 1 && part.back() == '/') part.pop_back();
    if (!part.empty() && part[0] == '/') out.push_back(part);
  }
  return out;
}

// Covers element text and double-quoted attributes. An apostrophe stays as it is, so the result
// must not go into a single-quoted attribute.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Carriage returns are trimmed too, so files with CRLF line ends parse like others.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The value of key in the [Desktop Entry] group of a desktop file, with the string escapes undone.
std::string DesktopValue(const std::string& text, const std::string& key) {
  std::stringstream ss(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(ss, line)) {
    line = Trim(line);
    if (!line.empty() && line[0] == '[') {
      // Other groups, such as those for extra actions, may hold the same keys, so only lines under
      // this exact header count.
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || Trim(line.substr(0, eq)) != key) continue;
    std::string raw = Trim(line.substr(eq + 1)), out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char e = raw[++i];
        // An unknown escape yields the character itself, which also turns a double backslash into
        // one. A lone backslash at the end of the value is kept.
        out.push_back(e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
      } else {
        out.push_back(raw[i]);
      }
    }
    return out;
  }
  return std::string();
}

bool GlobMatches(const std::string& pattern, const std::string& name, bool caseSensitive) {
  auto lower = [](std::string s) {
    // Only ASCII letters are folded, so the bytes of UTF-8 names stay intact whatever the locale.
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  std::string p = caseSensitive ? pattern : lower(pattern);
  std::string n = caseSensitive ? name : lower(name);
  // The databases hold mostly "*.ext" and literal names; other patterns are matched literally.
  if (p.size() > 1 && p[0] == '*' && p.find_first_of("*?[", 1) == std::string::npos) {
    std::string tail = p.substr(1);
    return n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0;
  }
  return p == n;
}

// Writes text to path unless the file already holds exactly that text; *changed tells which.
bool WriteIfDifferent(const std::string& path, const std::string& text, unsigned mode, bool* changed) {
  std::string current;
  // Reading one byte more than the text holds is enough to tell a longer file from an equal one.
  const bool same = ReadWholeFile(path, current, text.size() + 1) && current == text;
  // This is set before the write, so changed can be true although the function returns false;
  // callers must check both.
  if (changed) *changed = !same;
  return same || WriteFileAtomically(path, text, mode);
}

}  // namespace

std::string XdgDataHome() { return AbsoluteEnv("XDG_DATA_HOME", Home() + "/.local/share"); }
std::string XdgConfigHome() { return AbsoluteEnv("XDG_CONFIG_HOME", Home() + "/.config"); }
std::vector<std::string> XdgDataDirs() { return AbsoluteList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"); }
std::vector<std::string> XdgConfigDirs() { return AbsoluteList("XDG_CONFIG_DIRS", "/etc/xdg"); }

// Looks for the XDG_name_DIR line in user-dirs.dirs, strips the quotes and replaces a leading
// $HOME, so "$HOME/Docs" becomes the home folder plus "/Docs". A value that is still not absolute
// is passed over. When no line serves, the result is fallback under the home folder.
std::string XdgUserDir(const std::string& name, const std::string& fallback) {
  std::string text;
  if (ReadWholeFile(XdgConfigHome() + "/user-dirs.dirs", text, 1u << 16)) {
    std::stringstream ss(text);
    std::string line, key = "XDG_" + name + "_DIR=";
    while (std::getline(ss, line)) {
      if (line.rfind(key, 0) != 0) continue;
      std::string v = line.substr(key.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (v.rfind("$HOME", 0) == 0) v = Home() + v.substr(5);
      if (!v.empty() && v[0] == '/') return v;
    }
  }
  return Home() + "/" + fallback;
}

std::string QuoteExecArgument(const std::string& arg) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash; '%' is doubled. The value
  // escaping of the desktop file then doubles every backslash once more.
  std::string quoted = "\"";
  for (unsigned char c : arg) {
    // A control character makes the whole result empty. That cannot be mistaken for an empty
    // argument, which gives a pair of quotes.
    if (c < 0x20 || c == 0x7F) return std::string();
    if (c == '\\') {
      // Four backslashes are written for one: DesktopValue halves them to two, and SplitExecValue
      // reduces those to the one that was meant.
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted.push_back('%');
    quoted.push_back(static_cast<char>(c));
  }
  return quoted + "\"";
}

// Splits an Exec value into arguments after DesktopValue has undone its escapes. Quoted and
// unquoted pieces that touch form one argument, and a backslash escapes only inside quotes. Field
// codes stay in place for DesktopEntryCommand to expand.
std::vector<std::string> SplitExecValue(const std::string& exec) {
  std::vector<std::string> out;
  std::string current;
  bool inQuotes = false, hasToken = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (inQuotes) {
      if (c == '\\' && i + 1 < exec.size()) {
        current.push_back(exec[++i]);
      } else if (c == '"') {
        inQuotes = false;
      } else {
        current.push_back(c);
      }
    } else if (c == '"') {
      // hasToken is set by the quote itself, so "" still yields an empty argument.
      inQuotes = hasToken = true;
    } else if (c == ' ' || c == '\t') {
      if (hasToken) out.push_back(current);
      current.clear();
      hasToken = false;
    } else {
      current.push_back(c);
      hasToken = true;
    }
  }
  // An unclosed quote voids the whole value; callers take the empty list as no command.
  if (inQuotes) return {};
  if (hasToken) out.push_back(current);
  return out;
}

// Writes the fields as given, without escaping, so exec must already be in desktop file form, with
// its arguments passed through QuoteExecArgument. NoDisplay keeps the entry out of menus while it
// still serves its MIME types.
bool WriteDesktopEntry(const DesktopEntry& entry, bool* changed) {
  std::string dir = XdgDataHome() + "/applications";
  if (!MakeFolders(dir, 0700)) return false;
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + entry.name +
                     "\nExec=" + entry.exec + "\nTerminal=false\nNoDisplay=true\nMimeType=";
  for (const std::string& m : entry.mimeTypes) text += m + ";";
  text += "\n";
  if (!entry.icon.empty()) text += "Icon=" + entry.icon + "\n";
  return WriteIfDifferent(dir + "/" + entry.id, text, 0644, changed);
}

bool InstallThemeIcon(const std::string& name, const std::string& svg, bool* changed) {
  const std::string dir = XdgDataHome() + "/icons/hicolor/scalable/apps";
  if (!MakeFolders(dir, 0755)) return false;
  return WriteIfDifferent(dir + "/" + name + ".svg", svg, 0644, changed);
}

bool WriteMimePackage(const std::string& package, const std::string& mimeType, const std::string& comment,
                      const std::string& globPattern, bool* changed) {
  std::string dir = XdgDataHome() + "/mime/packages";
  if (!MakeFolders(dir, 0700)) return false;
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" + XmlEscape(mimeType) + "\">\n"
      "    <comment>" + XmlEscape(comment) + "</comment>\n"
      "    <glob pattern=\"" + XmlEscape(globPattern) + "\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  return WriteIfDifferent(dir + "/" + package + ".xml", text, 0644, changed);
}

// Copies mimeapps.list line by line and sets desktopId for mimeType in both the default and the
// added group. Other lines keep their content and order. A missing file leaves the text empty, so
// both groups are created from nothing.
bool SetDefaultApplication(const std::string& mimeType, const std::string& desktopId, bool* changed) {
  std::string dir = XdgConfigHome();
  if (!MakeFolders(dir, 0700)) return false;
  std::string path = dir + "/mimeapps.list";
  std::string text;
  ReadWholeFile(path, text, 4u << 20);
  std::stringstream in(text);
  std::string line, out, group;
  bool wroteDefault = false, wroteAdded = false;
  // Adds the entry to a group that ends without having one. The two flags ensure that each entry
  // is written once even when a group header is repeated.
  auto closeGroup = [&] {
    if (group == "[Default Applications]" && !wroteDefault) {
      out += mimeType + "=" + desktopId + "\n";
      wroteDefault = true;
    }
    if (group == "[Added Associations]" && !wroteAdded) {
      out += mimeType + "=" + desktopId + ";\n";
      wroteAdded = true;
    }
  };
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (!t.empty() && t[0] == '[') {
      // This must run before group changes, because it tests the group that is ending and its line
      // has to land above the new header.
      closeGroup();
      group = t;
      out += line + "\n";
      continue;
    }
    size_t eq = t.find('=');
    bool ours = eq != std::string::npos && Trim(t.substr(0, eq)) == mimeType &&
                (group == "[Default Applications]" || group == "[Added Associations]");
    if (ours) {
      // Replaced in place, so that setting the same default again leaves the file as it is.
      if (group == "[Default Applications]" && !wroteDefault) {
        out += mimeType + "=" + desktopId + "\n";
        wroteDefault = true;
      } else if (group == "[Added Associations]" && !wroteAdded) {
        out += mimeType + "=" + desktopId + ";\n";
        wroteAdded = true;
      }
      // Further lines for the same type in these groups are dropped, so one entry remains in each.
      continue;
    }
    out += line + "\n";
  }
  // The last group has no header after it to close it. The two lines below then create any group
  // the file lacked.
  closeGroup();
  if (!wroteDefault) out += "[Default Applications]\n" + mimeType + "=" + desktopId + "\n";
  if (!wroteAdded) out += "[Added Associations]\n" + mimeType + "=" + desktopId + ";\n";
  // The user's file keeps its mode (other programs of the desktop may rely on reading it).
  unsigned mode = 0600;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  return WriteIfDifferent(path, out, mode, changed);
}

namespace {

std::mutex gRefreshMutex;
int gRefreshBatches = 0;
bool gRefreshPending = false;

// Each tool runs when installed, for at most 30 seconds; the two work on different folders and run
// side by side.
void RunRefreshTools() {
  std::vector<ProcessHandle> running;
  auto start = [&running](const char* tool, const std::vector<std::string>& args) {
    std::string path = FindSystemTool(tool);
    // A missing tool or a failed start is passed over, as the refresh reports no result to its
    // caller.
    if (path.empty()) return;
    int error = 0;
    if (ProcessHandle h = SpawnProcess(path, args, "", error)) running.push_back(h);
  };
  start("update-mime-database", {XdgDataHome() + "/mime"});
  start("update-desktop-database", {"-q", XdgDataHome() + "/applications"});
  // Waiting begins only after both tools were started; waiting inside start would run them one
  // after the other.
  for (ProcessHandle h : running) {
    WaitForProcess(h, 30000);
    CloseProcessHandle(h);
  }
}

}  // namespace

void RefreshDesktopDatabases() {
  {
    std::lock_guard<std::mutex> lock(gRefreshMutex);
    if (gRefreshBatches > 0) {
      // The request is only noted here, and the destructor of the last batch carries it out.
      // Several requests in one batch thus cost a single run.
      gRefreshPending = true;
      return;
    }
  }
  // The tools run outside the lock, so other threads can open or close batches during the wait.
  RunRefreshTools();
}

DesktopRefreshBatch::DesktopRefreshBatch() {
  std::lock_guard<std::mutex> lock(gRefreshMutex);
  ++gRefreshBatches;
}

DesktopRefreshBatch::~DesktopRefreshBatch() {
  bool run = false;
  {
    std::lock_guard<std::mutex> lock(gRefreshMutex);
    // Batches may nest or overlap: with two alive, the first to end leaves the count at 1 and runs
    // nothing. The pending flag is cleared under the same lock, so one request is not served
    // twice.
    run = --gRefreshBatches == 0 && gRefreshPending;
    if (run) gRefreshPending = false;
  }
  if (run) RunRefreshTools();
}

// Matches the last path component against the globs2 lists, the user's folder first and then the
// system ones. The file itself is not opened, and the result is empty when no pattern matches.
std::string MimeTypeForFileName(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  std::vector<std::string> dirs{XdgDataHome()};
  for (const std::string& d : XdgDataDirs()) dirs.push_back(d);
  std::string best;
  // Starting below zero lets a pattern of weight 0 win when nothing else matches.
  int bestWeight = -1;
  size_t bestLength = 0;
  for (const std::string& d : dirs) {
    std::string text;
    if (!ReadWholeFile(d + "/mime/globs2", text, 16u << 20)) continue;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
      if (line.empty() || line[0] == '#') continue;
      // weight:type:pattern[:flags]
      size_t a = line.find(':');
      size_t b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      int weight = std::atoi(line.substr(0, a).c_str());
      std::string type = line.substr(a + 1, b - a - 1);
      std::string rest = line.substr(b + 1);
      size_t c = rest.find(':');
      std::string pattern = rest.substr(0, c);
      // Matching ignores case unless the flags after the pattern contain cs.
      bool cs = c != std::string::npos && rest.find("cs", c) != std::string::npos;
      if (!GlobMatches(pattern, name, cs)) continue;
      // At equal weight the longer pattern wins: for "a.tar.gz", "*.tar.gz" beats "*.gz". When the
      // lengths are equal too, the earlier line stays.
      if (weight > bestWeight || (weight == bestWeight && pattern.size() > bestLength)) {
        best = type;
        bestWeight = weight;
        bestLength = pattern.size();
      }
    }
    // Weights are compared only within one folder, so a match in an earlier folder beats a heavier
    // one in a later folder.
    if (!best.empty()) break;  // the user's database comes first
  }
  return best;
}

std::string FindDesktopEntry(const std::string& desktopId) {
  // A slash would let the id name a file outside the applications folders.
  if (desktopId.empty() || desktopId.find('/') != std::string::npos) return std::string();
  std::vector<std::string> dirs{XdgDataHome()};
  for (const std::string& d : XdgDataDirs()) dirs.push_back(d);
  for (const std::string& d : dirs) {
    std::string path = d + "/applications/" + desktopId;
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  return std::string();
}

// Searches the mimeapps.list files from the user's configuration down to the system data folders
// and returns the first id that is installed.
std::string DefaultApplicationFor(const std::string& mimeType) {
  std::vector<std::string> lists{XdgConfigHome() + "/mimeapps.list"};
  for (const std::string& d : XdgConfigDirs()) lists.push_back(d + "/mimeapps.list");
  lists.push_back(XdgDataHome() + "/applications/mimeapps.list");
  for (const std::string& d : XdgDataDirs()) lists.push_back(d + "/applications/mimeapps.list");
  for (const std::string& path : lists) {
    std::string text;
    if (!ReadWholeFile(path, text, 4u << 20)) continue;
    std::stringstream ss(text);
    std::string line;
    bool inDefaults = false;
    while (std::getline(ss, line)) {
      line = Trim(line);
      if (!line.empty() && line[0] == '[') {
        inDefaults = line == "[Default Applications]";
        continue;
      }
      size_t eq = line.find('=');
      if (!inDefaults || eq == std::string::npos || Trim(line.substr(0, eq)) != mimeType) continue;
      std::stringstream ids(line.substr(eq + 1));
      std::string id;
      while (std::getline(ids, id, ';')) {
        id = Trim(id);
        // An id whose entry cannot be found is skipped, so a default left behind by a removed
        // program gives way to the next id or list.
        if (!FindDesktopEntry(id).empty()) return id;
      }
    }
  }
  return std::string();
}

std::string DesktopEntryProgram(const std::string& desktopEntryPath) {
  std::string text;
  if (!ReadWholeFile(desktopEntryPath, text, 1u << 20)) return std::string();
  std::vector<std::string> args = SplitExecValue(DesktopValue(text, "Exec"));
  if (args.empty()) return std::string();
  return FindProgram(args[0]);
}

// Builds the argument list for opening target with the entry's program. Field codes are expanded
// after splitting, so spaces in the target or the name cannot break an argument in two. The list
// is empty when the file, its Exec value or the program cannot be found.
std::vector<std::string> DesktopEntryCommand(const std::string& desktopEntryPath, const std::string& target) {
  std::string text;
  if (!ReadWholeFile(desktopEntryPath, text, 1u << 20)) return {};
  std::vector<std::string> exec = SplitExecValue(DesktopValue(text, "Exec"));
  if (exec.empty()) return {};
  std::vector<std::string> out{FindProgram(exec[0])};
  if (out[0].empty()) return {};
  bool targetPlaced = false;
  for (size_t i = 1; i < exec.size(); ++i) {
    const std::string& arg = exec[i];
    if (arg == "%i") {
      std::string icon = DesktopValue(text, "Icon");
      // %i on its own becomes two arguments, or none when the entry has no icon.
      if (!icon.empty()) out.insert(out.end(), {"--icon", icon});
      continue;
    }
    if (arg == "%F" || arg == "%U" || arg == "%f" || arg == "%u") {
      // The target is passed once as an argument of its own; later standalone file codes vanish.
      if (!targetPlaced) out.push_back(target);
      targetPlaced = true;
      continue;
    }
    std::string expanded;
    bool dropped = false;
    for (size_t k = 0; k < arg.size(); ++k) {
      // A percent sign at the very end has no code after it and is kept literally.
      if (arg[k] != '%' || k + 1 == arg.size()) {
        expanded.push_back(arg[k]);
        continue;
      }
      char code = arg[++k];
      switch (code) {
        case '%': expanded.push_back('%'); break;
        case 'f': case 'F': case 'u': case 'U':
          // A code inside a longer argument is replaced in place: "--file=%f" with target "/a"
          // gives "--file=/a".
          expanded += target;
          targetPlaced = true;
          break;
        case 'c': expanded += DesktopValue(text, "Name"); break;
        case 'k': expanded += desktopEntryPath; break;
        default: dropped = true; break;  // deprecated or unknown codes expand to nothing
      }
    }
    // An argument made up only of dropped codes disappears, while one written as "" in the entry
    // is kept as an empty argument.
    if (!expanded.empty() || !dropped) out.push_back(expanded);
  }
  // An Exec value without any file code still receives the target, as its last argument.
  if (!targetPlaced) out.push_back(target);
  return out;
}

}  // namespace platform

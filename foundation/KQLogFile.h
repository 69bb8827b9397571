// The log's file layer: file-name parts by rolling mode, the locked log file, log folders and the
// listing of old log files.
//
// Paths are UTF-16 in the log and UTF-8 at the system edge; folders end with '/'. Nothing here throws:
// every failure is a false result (or an empty listing) that the log turns into a dropped line.
// Not thread-safe on its own; the log serialises all calls.
#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"

namespace brv {

using platform::String;
using platform::TDateTime;

// Rolling modes of the log files. Any other stored value acts as kRollByFormat.
enum TLogRollingMode : int {
  kRollByFormat = 0,
  kRollHourly = 1,
  kRollDaily = 2,
  kRollWeekly = 3,
  kRollMonthly = 4,
};

// The date part of a log file name for `now`, and the moment the next file begins (0 when the file
// never switches). dateFormat is used by mode 0 (and out-of-range modes); blank gives an empty part.
String LogFileDatePart(int rollingMode, TDateTime now, const String& dateFormat, TDateTime& nextSwitch);

// "" for index -1, otherwise "." and four base-36 digits ("0".."9", "a".."z"), most significant first;
// a digit value outside 0..35 (a negative index) is written as "_".
String LogFileIndexPart(int index);

// Appends the path delimiter '/' to a trimmed, non-empty path that lacks one.
String AddTrailingPathDelim(const String& path);

// Creates the folder with every missing parent (0755 for ordinary log folders). True when it exists
// as a folder afterwards. An empty path fails.
bool ForceLogFolder(const String& folder);

// The private fallback log folder of the user: <temporary folder>/brelvane-<uid>/log/, both levels
// created 0700 and checked to be real folders (not links) owned by the user with no group or other
// access. Empty when that cannot be ensured.
String PrivateFallbackLogFolder();

bool LogFileExists(const String& path);

// One open log file. Opened for appending without following a final link, and held with an exclusive
// open-file-description lock over the whole file, so that a file locked by another process (or by
// another open of this process) is refused instead of shared.
class TLogFileHandle {
 public:
  TLogFileHandle() = default;
  ~TLogFileHandle();
  TLogFileHandle(const TLogFileHandle&) = delete;
  TLogFileHandle& operator=(const TLogFileHandle&) = delete;

  // Opens (creating when absent). `created` tells whether the file was new. False on any failure,
  // including a lock held elsewhere; the handle then stays closed.
  bool Open(const String& path, bool& created);
  // Writes the whole buffer; false on any write error (disk full, size limit...), with the file cut
  // back to its size before the call. The file stays open.
  bool Write(const std::string& bytes);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const String& Path() const { return path_; }

 private:
  int fd_ = -1;
  String path_;
};

// A log file found by the old-log removal: name without folder, modification time, size in bytes.
struct TLogFileRecord {
  String Name;
  TDateTime Modified = 0;
  int64_t Size = 0;
};

// Regular files of `folder` whose names start with `header` and end with `ending`.
std::vector<TLogFileRecord> ListLogFiles(const String& folder, const String& header, const String& ending);

bool RemoveLogFile(const String& path);

}  // namespace brv

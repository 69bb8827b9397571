// BesideContainer: the files a project that runs unprotected (no zone) writes into its container's own
// folder, written so that no container can plant or replace a file the user relies on.
//
// A file goes below the container's folder only: its path (parts split at '/' and '\') has no part
// that starts with "." (no "..", no hidden file or folder such as ".bashrc" or ".config"), each folder
// is opened from its parent's descriptor without following a link (O_NOFOLLOW), and a file that
// exists is replaced only when this container wrote it before. The names this container wrote are
// kept beside it in "<container file>.files" (one relative path a line, replaced whole through a
// temporary name). Check every path first (Check); when all pass, Begin records them in the list and
// Create writes each. Folders are made 0700, files 0600. User-interface thread only.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/Stream.h"
#include "platform/Types.h"

namespace brv {

class TBesideContainer {
 public:
  // folder: the container's folder (real path); containerName: its file name.
  TBesideContainer(std::string folder, std::string containerName);

  // Whether relPath may be written; the reason when not.
  bool Check(const platform::String& relPath, platform::String& why) const;
  // Records the paths (checked before) in the list beside the container; false when it cannot.
  bool Begin(const std::set<std::string>& relPaths);
  // A new or emptied file at relPath for writing; nothing when it cannot be made safely.
  std::unique_ptr<platform::TStream> Create(const platform::String& relPath) const;
  // The list's file name.
  std::string ListName() const { return FContainerName + ".files"; }
  // The real path of a relative one.
  std::string RealPath(const platform::String& relPath) const;

 private:
  // The parts of relPath as UTF-8 (refused: empty, a part starting with '.', a NUL).
  bool Parts(const platform::String& relPath, std::vector<std::string>& parts) const;
  void LoadList();

  std::string FFolder;
  std::string FContainerName;
  std::set<std::string> FWritten;  // relative paths with '/' this container wrote before
};

}  // namespace brv

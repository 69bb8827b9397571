// ContainerSearch: how the start-up finds the container to open: the "-f" file (or, on this system, a
// lone file argument), the container named by a ".vxvideo" reference file, a container beside the
// program named like it, and the selection dialog.
//
// File tests go through TContainerFiles so that tests can play media that cannot be written (the
// tests run as root, who may write anything). Routines log as the start-up road does and never raise.
#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"
#include "platform/UserInterface.h"

namespace brv {

using platform::Integer;
using platform::String;

// The file tests of the search; the default works on the real file system.
class TContainerFiles {
 public:
  virtual ~TContainerFiles() = default;
  // Whether a file (not a folder) of that name exists.
  virtual bool FileExists(const String& fileName);
  virtual bool IsReadOnly(const String& fileName);
  virtual bool ClearReadOnly(const String& fileName);
  virtual bool CanOpenForWriting(const String& fileName);
};
TContainerFiles& RealContainerFiles();

// The container types searched beside the program, in order.
const std::vector<String>& ContainerTypes();

// The container path held by a ".vxvideo" reference file (bytes 36 to 163, UTF-16LE up to the first
// zero unit), made of nothing but the bytes read; empty on any failure (logged).
String ReadContainerPathFromVideoFile(const String& referenceFile, TContainerFiles& files);

// The folder of a path with its trailing '/', empty when it has none; and the name after the folder.
String FolderWithSlash(const String& path);
String NameOfPath(const String& path);
// The path made absolute against the current folder (unchanged when already absolute or empty).
String MakeAbsolute(const String& path);

// The first parameter (from 1) that is neither a switch nor a switch's value and names an existing
// file (any such parameter when mustExist is false); its index in argv, or 0 when there is none.
// Only used when "-f" is not given.
size_t LoneFileArgument(const std::vector<std::string>& argv, TContainerFiles& files, bool mustExist = true);

// The candidate of the search's first part: the "-f" file, else the container named by the reference
// file (sVideoFile), else the last existing container type beside the program (programPath without
// its extension + the type). Logs every step; the result may be empty or name no file.
String FindContainerCandidate(const String& requested, const String& sVideoFile, const String& programPath,
                              TContainerFiles& files);

// The file to open for a file chosen in the selection dialog: a ".vxvideo" file gives the container
// it names (sVideoFile becomes the chosen file); empty when it names none.
String ContainerForChosenFile(const String& chosen, String& sVideoFile, const String& programFolder,
                              TContainerFiles& files);

// The selection dialog: an open-file dialog with the container types the build can play.
class TSelectDKFDialog {
 public:
  TSelectDKFDialog(platform::WindowRef owner, bool bResHasVideoPlayer, bool bResHasPDFViewer, bool bResHasFlash,
                   bool bResHasVirtualZone);
  void SetPath(const String& path);
  void ShowModal();
  String GetSelectedFile() const { return selected_; }
  const String& Filter() const { return filter_; }

 private:
  platform::FileDialogRequest request_;
  String filter_;
  String selected_;
};

}  // namespace brv

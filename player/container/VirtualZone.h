// VirtualZone: a file area that exists only for the player and the programs it starts, and that
// leaves nothing on the disk when the player ends.
//
// One root per run, made with mkdtemp (mode 0700) in the user's private extraction base
// (config/ExtractFolder); a zone path P (say "/c/Office/a/b.docx", '/' or '\' between parts) lives
// at root + P, its parents made on demand, and Resolve(P) gives that real path to every later road
// (starts, CRC, save-back). A path with a ".." part or a NUL is refused (empty result). Files and
// folders inside are made without following links. The zone has no library and no virtual
// registry: COM registration only logs. DeleteVirtualZone removes the whole tree without following
// any link inside it, so a link to a file outside goes and that file stays.
//
// The option states (numbered 1 to 8) follow set-up, pause and resume as the zone always did;
// nothing reads them but the tests. Every operation logs its failure through the global log and
// returns its failure value. Used on the user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Stream.h"
#include "platform/Types.h"

namespace brv {

class VirtualZone {
 public:
  VirtualZone() = default;
  // Removes the tree when the zone is still set up.
  ~VirtualZone();
  VirtualZone(const VirtualZone&) = delete;
  VirtualZone& operator=(const VirtualZone&) = delete;

  bool IsVirtualZoneInitialized() const { return FInitialized; }
  // The folder the next set-up makes its root in; empty (the default): the private extraction base.
  // A folder that cannot take the root (a file, say) makes the set-up fail.
  void SetBaseFolder(std::string folder) { FBaseFolder = std::move(folder); }
  // Makes the root. allowDisplayVirtualFiles and emulateCOMServer only set the options 6, 7 and 8.
  bool InitVirtualZone(bool allowDisplayVirtualFiles, bool emulateCOMServer);
  void DisableVirtualZone();
  void ReEnableVirtualZone();
  // Removes the root with everything inside; the zone is then not set up.
  void DeleteVirtualZone();
  // Removes the root's tree from any thread (the program ends right after): nothing else changes.
  void RemoveNow();

  // A new file opened for writing (emptied when it exists): in the zone when isVirtual, else the
  // real file name. Nothing when it cannot be created.
  std::unique_ptr<platform::TStream> CreateZoneFileStream(const platform::String& fileName, bool isVirtual);
  bool CreateZoneDirectory(const platform::String& folder);
  bool RegisterVirtualCOMServer(const platform::String& executable);
  bool RegisterVirtualCOMLibrary(const platform::String& library, bool ownWay);
  // Writes the program's resource of type "BIN" to a file in the zone or the real file system.
  bool ExtractResourceToZoneFile(const platform::String& resName, const platform::String& fileName, bool isVirtual);

  // The real UTF-8 path of a zone path; empty when the zone is not set up or the path is refused.
  std::string Resolve(const platform::String& zonePath) const;
  // The root's UTF-8 path; empty when not set up.
  const std::string& Root() const { return FRoot; }
  bool IsDisabled() const { return FDisabled; }
  // The current state of option n (1 to 8).
  bool Option(int n) const { return n >= 1 && n < int(FOptions.size()) && FOptions[size_t(n)]; }

 private:
  void SetOption(int n, bool on) { FOptions[size_t(n)] = on; }

  bool FInitialized = false;
  bool FDisabled = false;
  std::string FRoot;
  std::mutex FRootMutex;  // guards FRoot's changes against RemoveNow on another thread
  std::string FBaseFolder;
  std::array<bool, 9> FOptions{};
  std::array<bool, 9> FSetUpOptions{};
};

// The player's one zone.
VirtualZone& GlobalVirtualZone();

}  // namespace brv

// Whole-file writes of the database component that never leave a target half written:
// TVDBDbFileStream, an engine stream over a file of the narrow file interface (platform/DbFile.h), and
// TVDBFileReplacement, a file written under a temporary name beside its target and put in its place
// only once complete; and OpenFileForLoad, the engine file stream the components' load operations
// read.
//
// A replacement is the one way a whole file is replaced. It follows symbolic links first (the file
// written and renamed is the link's real target; the link stays), first removes what dead processes
// left beside that target (VDBTemporaryFiles.h), and makes the temporary file under the name
// ChooseTemporaryPath gives, with the target's permission bits (and its owner and group where the
// system permits; for a target that does not exist yet, those of an optional other file). The caller
// writes it (through Stream(), or by name after CloseStream()); Commit gives it the target's
// permissions again (a writer by name may have made it anew), syncs it, takes the target (when it
// exists) exclusively, plays back a commit journal left beside the target (so that no journal plays
// into the new file), renames the temporary file over the target and syncs the folder. Until the
// rename the target is untouched; a replacement destroyed without Commit, or whose Commit raised
// before the rename, removes its temporary file and that file's journal. Past the rename the
// replacement has happened: a failed folder sync does not raise, Commit answers its errno as a
// warning for the caller to note.
//
// Errors raise EVDBException, each naming the target: 10104 "Cannot create file. FileName = %s" when
// the temporary file cannot be made or another open (of this or another process) holds the target;
// 30379 when the sync of the temporary file fails; 30378 when the rename fails; the journal's own
// codes (30380-30383) when its playback fails. The stream's short transfers show as the counts its
// callers check. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dbengine/core/VDBStreams.h"
#include "platform/DbFile.h"
#include "platform/Types.h"

namespace vdb {

class TVDBDbFileStream : public TVDBStream {
 public:
  // Takes the open file over.
  explicit TVDBDbFileStream(std::unique_ptr<platform::DbFile> file);
  ~TVDBDbFileStream() override;

  int64_t GetSize() override;
  // Raises platform::EOSError when the system refuses.
  void SetSize(int64_t newSize) override;
  // A failing transfer moves what it could (nothing for a read error).
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  // Reads count bytes at pos without moving the position; false when they are not all there.
  bool ReadAt(int64_t pos, void* buffer, int32_t count);
  // From now on the stream is its present size: it reads nothing past it, whatever the file does.
  void FixSize();

  platform::DbFile& File() { return *FFile; }

 private:
  std::unique_ptr<platform::DbFile> FFile;
  int64_t FPosition = 0;
  int64_t FFixedSize = -1;
};

// The file named by the ANSI name when given, else by the wide one, opened for reading with writing
// denied to others (the engine file stream's errors when it cannot be).
std::unique_ptr<TVDBFileStream> OpenFileForLoad(const AnsiString& fileName, const String& fileNameUnicode);

class TVDBFileReplacement {
 public:
  // shownName names the target in messages; modeSource, when the target does not exist, is the file
  // whose permission bits the new one takes.
  TVDBFileReplacement(platform::DbFileSystem& fileSystem, const std::string& targetPath, const String& shownName,
                      const std::string& modeSource = std::string());
  // The target named as the components name files: the ANSI name when given, else the wide one.
  static TVDBFileReplacement Named(platform::DbFileSystem& fileSystem, const AnsiString& fileName,
                                   const String& fileNameUnicode);
  ~TVDBFileReplacement();
  TVDBFileReplacement(const TVDBFileReplacement&) = delete;
  TVDBFileReplacement& operator=(const TVDBFileReplacement&) = delete;

  const std::string& TempPath() const { return FTempPath; }
  // The write stream over the temporary file (nullptr after CloseStream).
  TVDBDbFileStream* Stream() { return FStream.get(); }
  // Closes the stream, for a writer that opens the temporary file by its name.
  void CloseStream() { FStream.reset(); }
  // Puts the temporary file in the target's place (see above); answers 0, or the errno of a folder
  // sync that failed after the rename.
  int Commit();
  // The target with its links followed.
  const std::string& RealTarget() const { return FTargetPath; }

 private:
  void Discard() noexcept;
  // Gives the temporary file the permissions FModeSource has (when it exists).
  void KeepPermissions() const;

  platform::DbFileSystem& FFileSystem;
  std::string FTargetPath;
  std::string FModeSource;
  String FShownName;
  std::string FTempPath;
  std::unique_ptr<TVDBDbFileStream> FStream;
  bool FDone = false;
};

}  // namespace vdb

// File helpers at the operating-system edge (UTF-8 paths).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// Creates the folder and its missing parents with the given mode; true when it exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode = 0700);
// Replaces the file with data through a temporary file in the same folder (O_EXCL, fsync, rename),
// so readers see the old or the new content, never a mix. False (errno set) on failure, with the
// temporary file removed.
bool WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode = 0600);
// Reads a whole file of at most maxBytes; false when it cannot be read or is larger.
bool ReadWholeFile(const std::string& path, std::string& data, size_t maxBytes = 64u << 20);
// Reads count bytes from a descriptor, retrying after signals and short reads; fewer only at the end
// of the file. -1 (errno set) when the system fails.
ssize_t ReadFully(int fd, void* buffer, size_t count);
// Writes count bytes, retrying after signals and short writes; -1 (errno set) when the system fails,
// fewer bytes when the file takes no more.
ssize_t WriteFully(int fd, const void* buffer, size_t count);
// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace platform

// The files written beside a target and renamed over it: where they go, what they are called, and
// the clean-up of those that a dead process left.
//
// ResolveLinks follows symbolic links (also a dangling last one), so that a file written beside the
// result lands on the real target's file system and the rename replaces the target, not the link.
// ChooseTemporaryPath is the one chooser of such names: "<target>.~<8 hex digits: process id><8
// hex digits: random>", made exclusively by the caller (a name that exists is never chosen).
// RemoveDeadLeftovers deletes, beside a target, the temporary files (and the commit journals
// "<temporary>-journal") whose process is gone and that no open holds; a live process's files,
// this process's files and files of any other name are left alone.
//
// Nothing here raises; errors leave the files as they were. Any thread.
#pragma once

#include <string>

#include "platform/DbFile.h"

namespace vdb {

// The path with every symbolic link followed (at most 40 of them); the path itself when one cannot
// be read.
std::string ResolveLinks(const std::string& path);

// A name beside realTarget that does not exist now.
std::string ChooseTemporaryPath(const std::string& realTarget);

// Whether name (a file name without folder) is a temporary name ChooseTemporaryPath made for the
// target named targetName, or its journal; the process id it carries in pid.
bool IsTemporaryNameOf(const std::string& name, const std::string& targetName, int& pid);

void RemoveDeadLeftovers(platform::DbFileSystem& fileSystem, const std::string& realTarget);

}  // namespace vdb

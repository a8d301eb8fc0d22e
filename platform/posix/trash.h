// Deletion as the shell does it: into the freedesktop.org trash, or for
// good. Paths are absolute native paths without a trailing "/".
#pragma once

#include <string>

namespace zunda::posix {

// Moves a file, link or directory into the trash of its own file system:
// the home trash when it shares the file system, else the trash at the top
// of the file's mount. The .trashinfo is written first; nothing is deleted
// when no trash can take it. Returns 0 or an errno value.
int MoveToTrash(const std::string& path);

// Removes a file or link, or a directory with everything in it; links met on
// the way are removed themselves, never followed. Returns 0 or an errno value.
int RemoveForGood(const std::string& path);

// The path as the Path key of a .trashinfo writes it.
std::string PercentEncodePath(const std::string& path);

}  // namespace zunda::posix

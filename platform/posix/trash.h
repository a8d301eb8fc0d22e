// Deletion as the shell does it: into the freedesktop.org trash. Paths are
// absolute native paths without a trailing "/".
#pragma once

#include <string>

namespace zunda::posix {

// Moves the entry name of an open directory (a file, a link itself or a
// directory) into the trash of its own file system: the home trash when it
// shares the file system, else the trash at the top of the entry's mount.
// The .trashinfo is written first, with the entry's real path; nothing is
// deleted when no trash can take it. Returns 0 or an errno value.
int MoveToTrash(int dirFd, const std::string& name);

// The path as the Path key of a .trashinfo writes it.
std::string PercentEncodePath(const std::string& path);

}  // namespace zunda::posix

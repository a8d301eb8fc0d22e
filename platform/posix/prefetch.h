// What the prefetch of the current pass has read ahead of the walk.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/platform.h"

namespace zunda::posix {

// One source directory as the read-ahead found it: for each name, whether it
// is a directory and its last-write time (links followed).
struct EntryAhead {
    bool isDirectory = false;
    FileTime lastWrite = 0;
};
using DirectoryAhead = std::unordered_map<std::string, EntryAhead>;

// What was read ahead for a directory of the walk's source tree; null when
// the read-ahead has not reached it, or when the walk has gone past it.
std::shared_ptr<const DirectoryAhead> TakeReadAhead(const std::string& directory);

}  // namespace zunda::posix

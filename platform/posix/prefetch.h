// What the read-ahead of a pass has read ahead of the walk.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/listed_names.h"
#include "platform/platform.h"

namespace zunda::posix {

// One source directory as the read-ahead found it: for each name (as the
// walk's listing spells it) the attributes its listing gives, and, where it
// could be looked at (known), whether it is a directory and its last-write
// time (links followed).
struct EntryAhead {
    bool known = false;
    bool isDirectory = false;
    std::uint32_t attributes = 0;
    FileTime lastWrite = 0;
};
using DirectoryAhead = ListedNames<EntryAhead>;

// What the read-ahead read for a directory of the walk's source tree; null
// when it has not reached it, when the walk has gone past it, or when ahead
// is null or not one that this side started. Reaching a directory drops
// what was read before it.
std::shared_ptr<const DirectoryAhead> TakeReadAhead(Prefetch* ahead, const std::string& directory);

// The same for the directory held open as held: nothing when the one read
// ahead under that path was another, and no listing of it after. whole says
// whether the listing reached its end.
std::shared_ptr<const DirectoryAhead> TakeReadAheadOf(Prefetch* ahead, const std::string& directory,
                                                      const struct stat& held, bool& whole);

// The same, only when the read-ahead listed the directory to its end.
std::shared_ptr<const DirectoryAhead> TakeListing(Prefetch* ahead, const std::string& directory);

}  // namespace zunda::posix

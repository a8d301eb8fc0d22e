// Deletion as the shell does it: into the freedesktop.org trash. Paths are
// absolute native paths without a trailing "/".
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace zunda::posix {

// The trashes a run has moved entries into, their files/ and info/ held open
// so that a move costs the record and the rename, not the lookups of the
// trash's path. A held trash is checked against its path before each move:
// one removed or replaced is found and made again. Records may be written
// ahead on other threads, the moves made in order; a record whose move is
// not made is taken back.
class Trash : public std::enable_shared_from_this<Trash> {
public:
    // Moves the entry name of an open directory (a file, a link itself or a
    // directory) into the trash of its own file system: the home trash when
    // it shares the file system, else the trash at the top of the entry's
    // mount. The .trashinfo is written first, with the entry's real path;
    // nothing is deleted when no trash can take it. Returns 0 or an errno
    // value. One move at a time: they all go into one directory anyway. A
    // record written ahead for the entry is used while it is fresh (its
    // time the move's second or the one before) and the trash is still the
    // one at its path.
    // dirId is the held directory's identity, fixed while it is held.
    int Move(int dirFd, const FileIdentity& dirId, const std::string& name);
    // A record written ahead (Move then only renames the entry under its
    // name), or null. Ahead work never makes a trash: only one a move made
    // and that is still held takes records ahead. Any thread.
    std::unique_ptr<PreparedRemoval> Prepare(int dirFd, const FileIdentity& dirId, const std::string& name);

private:
    class Record;
    struct Ahead;
    struct Held {
        std::string path, filesPath;
        UniqueFd top, files, info;
        dev_t device = 0;
        ino_t topIno = 0, filesIno = 0, infoIno = 0;
        // The next suffix to try for a name already taken in this trash.
        std::unordered_map<std::string, unsigned> nextSuffix;
    };
    Held* Hold(const std::string& path);
    Held* HeldAt(const std::string& path);
    std::shared_ptr<Held> Unchecked(const std::string& path) const;
    int Into(Held& trash, int dirFd, const std::string& entry, const std::string& infoPath);
    std::shared_ptr<Ahead> TakeAhead(int dirFd, const FileIdentity& dirId, const std::string& name);
    bool MoveAhead(Ahead& ahead, int dirFd, const std::string& name);
    void Withdraw(Ahead& ahead);
    std::string Home();
    const std::string& DeletionDate();

    std::mutex mutex_;
    std::vector<std::shared_ptr<Held>> held_;
    // Records written ahead and not yet moved under, by directory and name.
    std::unordered_map<std::string, std::shared_ptr<Ahead>> ahead_;
    // The trash each mount's top was given by a move.
    std::unordered_map<std::string, std::string> topdirTrashes_;
    bool userHomeRead_ = false;
    std::string userHome_;
    // The top of the mount of the last directory moved from.
    std::string topdirOf_, topdir_, topdirTrash_;
    dev_t topdirDevice_ = 0;
    long long dateSecond_ = -1;
    std::string date_;
};

// The path as the Path key of a .trashinfo writes it.
std::string PercentEncodePath(const std::string& path);

}  // namespace zunda::posix

// The removal of an entry of a held target directory: into the trash
// (trash.h), or for good, a link removed itself and never followed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/trash.h"

namespace zunda {

namespace posix {

namespace {

// Empties an open directory without following a link anywhere. The names are
// read first, so the listing never runs while entries go.
int EmptyDirectory(int fd) {
    const int listFd = ::dup(fd);
    if (listFd < 0) return errno;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(listFd);
        return err;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.emplace_back(name, isDir);
    }
    ::closedir(dir);

    int result = 0;
    for (const auto& [name, isDir] : entries) {
        int err = 0;
        if (isDir) {
            UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.ok()) {
                err = errno;
            } else if ((err = EmptyDirectory(sub.get())) == 0 && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
                err = errno;
            }
        } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
            err = errno;
        }
        if (result == 0) result = err;
    }
    return result;
}

// Removes the entry name of an open directory: a file or link, or a
// directory with everything in it; links met on the way are removed
// themselves, never followed. Returns 0 or an errno value.
int RemoveForGood(int dirFd, const std::string& name) {
    // Most entries are files: unlinked without a look first. Where that
    // fails the entry is looked at: a directory is emptied as far as it can
    // be, even where its own parent refuses to let it go.
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) return 0;
    const int unlinked = errno;
    if (unlinked == ENOENT) return unlinked;
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return unlinked;
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) return errno;
    const int emptied = EmptyDirectory(fd.get());
    if (emptied != 0) return emptied;
    return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

}  // namespace posix

Error PosixPlatform::RemoveEntry(TargetDirectory& dir, const std::wstring& name, Removal removal) {
    std::string native;
    if (!posix::NativeName(name, native)) return Error::NotFound;
    const int fd = posix::DirFd(dir);
    const int err =
        removal == Removal::ToTrash ? trash_->Move(fd, dir.Identity(), native) : posix::RemoveForGood(fd, native);
    return posix::TreeErrorFromErrno(err);
}

std::unique_ptr<PreparedRemoval> PosixPlatform::PrepareRemoval(TargetDirectory& dir, const std::wstring& name,
                                                               Removal removal) {
    std::string native;
    if (removal != Removal::ToTrash || !posix::NativeName(name, native)) return nullptr;
    return trash_->Prepare(posix::DirFd(dir), dir.Identity(), native);
}

}  // namespace zunda

// The temporary file of a copy in its target directory: without a name
// where the file system allows, else under a name of the temporary form made
// exclusively, and put in place only while it is still the file this run
// wrote. A file without a name takes a free name at once, with no rename.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/paths.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

// Whether the name in the directory is still the file this run made.
bool StillOurs(int dirFd, const std::string& name, const FileIdentity& identity) {
    struct stat st;
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           posix::IdentityOf(st) == identity;
}

void RemoveIfOurs(int dirFd, const std::string& name, const FileIdentity& identity) {
    if (StillOurs(dirFd, name, identity)) ::unlinkat(dirFd, name.c_str(), 0);
}

// Makes a new file of a name of the temporary form, exclusively and never
// through a link; a name that is taken is never touched, another is drawn.
int CreateNamed(int dirFd, const std::wstring& forName, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = NativePath(TemporaryName(forName, posix::RandomBits(), PosixStyle()));
        const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

#if ZUNDA_LINUX && defined(O_TMPFILE)
// Gives a file without a name the name; false with errno when it cannot
// (EEXIST: the name is taken).
bool LinkAs(int fd, int dirFd, const std::string& name) {
    if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    // AT_EMPTY_PATH may need a privilege; the descriptor's own link in /proc
    // does not.
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, held.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives a file without a name one of the temporary form.
bool LinkUnnamed(int fd, int dirFd, const std::wstring& forName, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = NativePath(TemporaryName(forName, posix::RandomBits(), PosixStyle()));
        if (LinkAs(fd, dirFd, name)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Where the name is free, a file without a name takes it at once, complete:
// no temporary name and no rename. The data must be out first, so a close of
// a second descriptor asks the file system what a close would report (the
// file's own descriptor stays open for the link). Nothing when the name is
// taken (a rename replaces it) or the kernel cannot link the descriptor.
enum class Linked { Done, Taken, LostData };

Linked LinkWhereFree(int fd, int dirFd, const std::string& name) {
    const int probe = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return Linked::Taken;
    if (::close(probe) != 0) return Linked::LostData;
    return LinkAs(fd, dirFd, name) ? Linked::Done : Linked::Taken;
}
#endif

}  // namespace

Error PosixPlatform::CreateTempFile(TargetDirectory& dir, const std::wstring& forName, bool vanishing,
                                        TempFile& temp) {
    std::string native;
    if (!posix::NativeName(forName, native)) return Error::NotFound;
    const int dirFd = posix::DirFd(dir);
    std::string name;
    int fd = -1;
#if ZUNDA_LINUX && defined(O_TMPFILE)
    // No name at all until it is put in place: no other run or user file can
    // meet it, and a killed run leaves nothing behind.
    fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return posix::TreeErrorFromErrno(errno);
#endif
    // A named file would outlive a killed run.
    if (fd < 0 && vanishing) return Error::Unsupported;
    if (fd < 0) fd = CreateNamed(dirFd, forName, name);
    if (fd < 0) return posix::TreeErrorFromErrno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        if (!name.empty()) ::unlinkat(dirFd, name.c_str(), 0);
        return posix::TreeErrorFromErrno(err);
    }
    temp.file = fd;
    temp.name = FromNative(name);
    temp.identity = posix::IdentityOf(st);
    return Error::None;
}

Error PosixPlatform::PutInPlace(TargetDirectory& dir, TempFile& temp, const std::wstring& name) {
    const int dirFd = posix::DirFd(dir);
    std::string target;
    const bool named = posix::NativeName(name, target);
    std::string tempName = NativePath(temp.name);
#if ZUNDA_LINUX && defined(O_TMPFILE)
    if (named && temp.name.empty()) {
        const int fd = static_cast<int>(temp.file);
        const Linked linked = LinkWhereFree(fd, dirFd, target);
        if (linked != Linked::Taken) {
            const bool closed = Close(temp.file) == Error::None;
            temp.file = kNoFile;
            if (linked == Linked::LostData) return Error::WriteFailed;
            if (closed) return Error::None;
            // Data lost after all: the name goes back to holding nothing.
            RemoveIfOurs(dirFd, target, temp.identity);
            return Error::WriteFailed;
        }
        if (!LinkUnnamed(fd, dirFd, name, tempName)) {
            const int err = errno;
            Close(temp.file);
            temp.file = kNoFile;
            return posix::TreeErrorFromErrno(err);
        }
    }
#endif
    temp.name = FromNative(tempName);
    const bool closed = Close(temp.file) == Error::None;
    temp.file = kNoFile;
    if (!named || !closed) {
        RemoveIfOurs(dirFd, tempName, temp.identity);
        return closed ? Error::NotFound : Error::WriteFailed;
    }
    // Only the file this run wrote takes the place: a name someone else
    // put there is left alone.
    if (!StillOurs(dirFd, tempName, temp.identity)) return Error::Moved;
    if (::renameat(dirFd, tempName.c_str(), dirFd, target.c_str()) != 0) {
        const int err = errno;
        RemoveIfOurs(dirFd, tempName, temp.identity);
        return posix::TreeErrorFromErrno(err);
    }
    return Error::None;
}

void PosixPlatform::DiscardTempFile(TargetDirectory& dir, TempFile& temp) {
    if (temp.file != kNoFile) Close(temp.file);
    temp.file = kNoFile;
    if (!temp.name.empty()) RemoveIfOurs(posix::DirFd(dir), NativePath(temp.name), temp.identity);
}

}  // namespace zunda

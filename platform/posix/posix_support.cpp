/*
 * Gives the POSIX platform code its common ground: errno values become the core's errors, times
 * pass between Unix seconds and FileTime ticks, and paths are split as text. Around the system
 * calls it adds loops and fallbacks, so that a write goes on until all bytes are out and a rename
 * refuses to replace even where the kernel has no such call. Functions that return a bare -1,
 * false or null leave the reason in errno, which callers read before making another call. No state
 * is kept here apart from the descriptor inside each UniqueFd.
 */
#include "platform/posix/posix_support.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#if ZUNDA_LINUX
#include <sys/syscall.h>
#endif

#include <limits>
#include <vector>

namespace zunda::posix {

// ENOTDIR is kept apart from ENOENT: something on the way exists but is no directory. EISDIR and
// ENXIO are also what OpenRegularFile sets for a directory or a special file, so both end as
// NotFile.
Error ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return Error::None;
        case ENOENT:
            return Error::NotFound;
        case ENOTDIR:
            return Error::PathNotFound;
        case ENAMETOOLONG:
        case EINVAL:
        case ELOOP:
            return Error::InvalidName;
        case EACCES:
        case EPERM:
            return Error::AccessDenied;
        case EISDIR:
        case ENXIO:
            return Error::NotFile;
        default:
            return Error::Other;
    }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // A full disk is tried again only while closing files may still free blocks; once none
            // were waiting, the write fails.
            if (errno == EINTR || RoomAfterClosing(errno)) continue;
            return false;
        }
        if (n == 0) {
            // A write of nothing sets no errno and would repeat for ever, so it is made an error.
            errno = EIO;
            return false;
        }
        // After 4 of 10 bytes the next call starts at the fifth and asks for 6.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Stand-in where the kernel cannot refuse to replace: links for files (link
// fails on an existing name), a check before the rename for directories.
int RenameByLinkOrCheck(int fromDir, const char* from, int toDir, const char* to) {
    struct stat st;
    // The entry itself is moved, so a link is looked at and not followed.
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(fromDir, from, toDir, to, 0) == 0) {
            // Until this succeeds the file has both names. If it fails, the new name is taken away
            // again, and errno is saved first because that removal may overwrite it.
            if (::unlinkat(fromDir, from, 0) == 0) return 0;
            const int err = errno;
            ::unlinkat(toDir, to, 0);
            return err;
        }
        // Other link errors, such as a file system without hard links, go on to the check and
        // rename.
        if (errno == EEXIST) return EEXIST;
    }
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    // Only ENOENT shows that the name is free; after another error nothing is known about it, so
    // no rename is tried.
    if (errno != ENOENT) return errno;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

}  // namespace

int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
#if ZUNDA_LINUX && defined(SYS_renameat2)
    constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, fromDir, from, toDir, to, kRenameNoReplace) == 0) return 0;
    // These two can mean that the file system lacks the flag or the kernel lacks the call. Others,
    // EEXIST among them, are final answers.
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    return RenameByLinkOrCheck(fromDir, from, toDir, to);
}

FileTime FileTimeFromTimespec(const timespec& ts) {
    // A file system may hold seconds far beyond what a FileTime can (tmpfs
    // takes the year 60,000): such a time stays at the edge, where it has no
    // file age, instead of wrapping round to some ordinary date.
    constexpr std::int64_t kMax = std::numeric_limits<FileTime>::max();
    // The second taken off leaves room for the fraction: the limit is 910692730084, and adding up
    // to 9999999 ticks to it stays below kMax.
    constexpr std::int64_t kMaxSeconds = kMax / kTicksPerSecond - kEpochDifference - 1;
    constexpr std::int64_t kMinSeconds = -kMax / kTicksPerSecond - kEpochDifference + 1;
    const auto seconds = static_cast<std::int64_t>(ts.tv_sec);
    if (seconds > kMaxSeconds) return kMax;
    if (seconds < kMinSeconds) return std::numeric_limits<FileTime>::min();
    // One tick is 100 ns, so a remainder is dropped: 250 ns after the start of 1970 gives
    // 116444736000000002.
    return (seconds + kEpochDifference) * kTicksPerSecond + ts.tv_nsec / 100;
}

std::int64_t UnixSeconds(FileTime time) {
    std::int64_t seconds = time / kTicksPerSecond;
    // Division rounds towards zero, so a negative remainder needs one second less: -1 tick gives
    // -1 second before the epoch shift, not 0.
    if (time % kTicksPerSecond < 0) --seconds;
    return seconds - kEpochDifference;
}

timespec TimespecFromFileTime(FileTime time) {
    const std::int64_t seconds = UnixSeconds(time);
    // Rounding down keeps the fraction at 0 to 9999999 ticks, as tv_nsec may not be negative: for
    // -1 tick it is 9999999, or 999999900 ns.
    const std::int64_t ticks = time - (seconds + kEpochDifference) * kTicksPerSecond;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(ticks * 100);
    return ts;
}

bool LocalTime(std::int64_t seconds, tm& out) {
    const auto t = static_cast<time_t>(seconds);
    // A time_t narrower than 64 bits would turn a distant time into a wrong date; the round trip
    // catches it.
    if (static_cast<std::int64_t>(t) != seconds) return false;
    return ::localtime_r(&t, &out) != nullptr;
}

namespace {

// Stops at one character so that "/" survives: "/a//" gives 2, "/" and "//" give 1, an empty path
// gives 0.
std::size_t EndWithoutSlashes(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    return end;
}

}  // namespace

// "/a/b//" gives "b" and "a/" gives "a". The root gives an empty name, which FindEntry turns down.
std::string BaseName(const std::string& path) {
    const std::size_t end = EndWithoutSlashes(path);
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string::npos) return path.substr(0, end);
    if (end == 1 && path[0] == '/') return std::string();
    return path.substr(slash + 1, end - slash - 1);
}

// "/a/b//" gives "/a". Slashes before the name are stripped too, so "a//b" gives "a", and running
// out of characters means the root.
std::string DirName(const std::string& path) {
    const std::size_t end = EndWithoutSlashes(path);
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string::npos) return ".";
    std::size_t dirEnd = slash;
    while (dirEnd > 0 && path[dirEnd - 1] == '/') --dirEnd;
    return dirEnd == 0 ? "/" : path.substr(0, dirEnd);
}

// Compares byte ranges instead of using the locale, which main has set to the user's; bytes of
// non-ASCII characters stay as they are. "Ab1" becomes "aB1".
std::string FlipAsciiCase(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

UniqueFd::~UniqueFd() { reset(-1); }

// Closes the old descriptor before taking the new one, so it must not be given the one it already
// holds.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// The home directory: HOME, else the user database (a job started with an
// empty environment has no HOME); "" when neither names one.
std::string HomeDirectory() {
    const char* home = ::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are the start then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        // Doubles on ERANGE until the buffer has reached 1 MiB, so a broken entry cannot make it
        // grow without end.
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::string();
    // pw_dir points into buffer; the string returned is a copy made before the buffer goes.
    return found->pw_dir;
}

int OpenRegularFile(const std::string& path, struct stat& st) {
    auto notFile = [](const struct stat& s) {
        errno = S_ISDIR(s.st_mode) ? EISDIR : ENXIO;
        return -1;
    };
    struct stat before;
    if (::stat(path.c_str(), &before) != 0) return -1;
    if (!S_ISREG(before.st_mode)) return notFile(before);
    // O_NONBLOCK matters if a FIFO took the name since the stat: the open then does not hang.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    // Device and inode must match the first look, and st describes the open file, not whatever the
    // name leads to later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != before.st_ino || st.st_dev != before.st_dev) {
        ::close(fd);
        // Another entry took the name between the two looks.
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK stays: it does not change reads of a regular file.
    return fd;
}

}  // namespace zunda::posix

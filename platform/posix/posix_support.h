// Small pieces shared by the POSIX platform files: error mapping, whole
// writes, the no-replace rename, time conversions and path text.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

// Linux's own calls (the kernel's copy, unnamed files, opens for lookups
// only, /proc, sysfs, the no-replace rename) are used on Linux. Elsewhere,
// and in a build with ZUNDA_PLAIN_POSIX, each has its plain POSIX way or is
// Unsupported where the core copes without it; that build is how the plain
// ways are tested here.
#if defined(__linux__) && !defined(ZUNDA_PLAIN_POSIX)
#define ZUNDA_LINUX 1
#else
#define ZUNDA_LINUX 0
#endif

namespace zunda::posix {

// Opens a directory for lookups and the *at calls: where the system has an
// open for that alone, search permission is all it needs; elsewhere the
// directory must be readable too.
#if ZUNDA_LINUX && defined(O_PATH)
constexpr int kLookupOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kLookupOnly = O_SEARCH;
#else
constexpr int kLookupOnly = O_RDONLY;
#endif

// errno in the terms of the path tests.
Error ErrorFromErrno(int err);

// Writes every byte, going on after partial writes and interruptions, and
// after a full disk while files let go of are closed.
bool WriteAll(int fd, const char* data, std::size_t size);

// rename that never replaces what exists at to; 0 or errno. Relative to
// directory descriptors (AT_FDCWD for a path).
int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to);

// The listing of an open directory, which the search takes over and closes,
// with the names that match the mask (null dir: no entries, failed with the
// error its open gave).
std::unique_ptr<DirSearch> SearchOpenDirectory(DIR* dir, Error openError, const std::wstring& mask);

// The attributes a listing gives an entry by its type and name; a link, or
// an entry of no known type, by what followed is (null: it could not be
// looked at).
std::uint32_t ListedAttributes(unsigned char type, const char* name, const struct stat* followed);

// Opens a regular file for reading. A FIFO, socket or device is never
// opened: even an open that does not wait releases a waiting writer, and a
// device may act on it. The type is looked at first, and again on the open
// file in case the name changed in between. -1 and errno on failure, EISDIR
// or ENXIO for what is no regular file.
int OpenRegularFile(const std::string& path, struct stat& st);

// Seconds between 1601-01-01 and 1970-01-01, both UTC.
constexpr std::int64_t kEpochDifference = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

// Seconds out of a FileTime's range give its largest or smallest value.
FileTime FileTimeFromTimespec(const timespec& ts);
// The last-write time of a stat record.
inline timespec LastWriteOf(const struct stat& st) {
#ifdef __APPLE__
    return st.st_mtimespec;
#else
    return st.st_mtim;  // POSIX.1-2008
#endif
}
timespec TimespecFromFileTime(FileTime time);
// Whole Unix seconds of a FileTime, rounded down.
std::int64_t UnixSeconds(FileTime time);
// Local time of Unix seconds; false when it has none.
bool LocalTime(std::int64_t seconds, tm& out);

// The home directory: HOME, else the user database (a job started with an
// empty environment has no HOME); "" when neither names one.
std::string HomeDirectory();

// Name and directory of a path's last component; trailing "/" ignored.
// "a" lies in ".", "/a" in "/".
std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);

// The name with a and A swapped, and so on for every ASCII letter.
std::string FlipAsciiCase(std::string name);

// A file renamed over is freed by its last close, which may take long (its
// blocks given back): CloseLater closes such a descriptor on a thread of its
// own, at once when a few already wait. A call that found no room may find
// some once they are closed: RoomAfterClosing(errno) waits for them after
// ENOSPC or EDQUOT and says whether any were waiting, so that the call is
// worth making again.
void CloseLater(int fd);
bool RoomAfterClosing(int err);

// Makes a call that can meet a full disk (true when it did its work, else
// errno set), and once more when files let go of were still being closed.
template <typename Call>
bool WithRoomRetry(Call&& call) {
    return call() || (RoomAfterClosing(errno) && call());
}

// Closes its descriptor when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd);
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace zunda::posix

// Last-write times, the packed two-second local form of the file age, and
// the stamp a copy is given at that two-second step. The age is taken in
// local time, and a stamp set from it must give the same age back.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/text_encoding.h"

#if ZUNDA_LINUX
#include <sys/vfs.h>
#endif

namespace zunda {

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;

// Local time of a FileTime inside the packed form's years.
bool LocalInRange(FileTime time, std::int64_t& seconds, tm& local) {
    seconds = posix::UnixSeconds(time);
    if (!posix::LocalTime(seconds, local)) return false;
    const int year = local.tm_year + 1900;
    return year >= kFirstYear && year <= kLastYear;
}

}  // namespace

Error PosixPlatform::GetLastWriteTime(const std::wstring& path, FileTime& time) {
    const std::string native = NativePath(path);
    if (native.empty()) return Error::InvalidName;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return posix::ErrorFromErrno(errno);
    // A directory has no file age.
    if (S_ISDIR(st.st_mode)) return Error::NotFile;
    time = posix::FileTimeFromTimespec(posix::LastWriteOf(st));
    return Error::None;
}

bool PosixPlatform::PackFileAge(FileTime time, std::uint32_t& packed) {
    std::int64_t seconds = 0;
    tm local{};
    if (!LocalInRange(time, seconds, local)) return false;
    // A leap second counts as the last step of its minute.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    packed = static_cast<std::uint32_t>(local.tm_year + 1900 - kFirstYear) << 25 |
             static_cast<std::uint32_t>(local.tm_mon + 1) << 21 | static_cast<std::uint32_t>(local.tm_mday) << 16 |
             static_cast<std::uint32_t>(local.tm_hour) << 11 | static_cast<std::uint32_t>(local.tm_min) << 5 |
             static_cast<std::uint32_t>(second / 2);
    return true;
}

bool PosixPlatform::TwoSecondStamp(FileTime time, FileTime& stamped) {
    std::int64_t seconds = 0;
    tm local{};
    if (!LocalInRange(time, seconds, local)) return false;
    // Stepping back by the local odd second keeps every other field, so the
    // packed age of the result is the packed age of the time.
    seconds -= local.tm_sec % 2;
    stamped = (seconds + posix::kEpochDifference) * posix::kTicksPerSecond;
    return true;
}

namespace {

// Both times given as plain values: exfat-fuse takes an access time left out
// (UTIME_OMIT) as "now" for the last-write time too. The access time is
// that of the copy, as it would be without a stamp.
void StampTimes(FileTime time, timespec (&times)[2]) {
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[1] = posix::TimespecFromFileTime(time);
}

}  // namespace

Error PosixPlatform::SetTime(FileHandle file, FileTime time) {
    timespec times[2];
    StampTimes(time, times);
    return ::futimens(static_cast<int>(file), times) == 0 ? Error::None : posix::TreeErrorFromErrno(errno);
}

Error PosixPlatform::ConfirmTime(TargetDirectory& dir, const std::wstring& name, FileTime time, bool) {
    std::string native;
    if (!posix::NativeName(name, native)) return Error::InvalidName;
    const int dirFd = posix::DirFd(dir);
    const timespec wanted = posix::TimespecFromFileTime(time);
    auto holds = [&] {
        struct stat st;
        return ::fstatat(dirFd, native.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               posix::LastWriteOf(st).tv_sec == wanted.tv_sec && posix::LastWriteOf(st).tv_nsec == wanted.tv_nsec;
    };
    if (holds()) return Error::None;
    timespec times[2];
    StampTimes(time, times);
    if (::utimensat(dirFd, native.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return posix::TreeErrorFromErrno(errno);
    // A file system that keeps a time of its own whatever it is told.
    return holds() ? Error::None : Error::Unsupported;
}

namespace {

// File systems that put no time of their own on a file at its close or its
// link: there the open file's time is the time its entry will have. The
// last device found so is remembered: one file system has one kind.
bool KeepsTimeAtClose(int fd, dev_t device) {
#if ZUNDA_LINUX
    static std::atomic<std::uint64_t> trusted{0};  // the device + 1
    const std::uint64_t known = static_cast<std::uint64_t>(device) + 1;
    if (trusted.load(std::memory_order_relaxed) == known) return true;
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x01021994:  // tmpfs
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0xF2F52010:  // f2fs
            trusted.store(known, std::memory_order_relaxed);
            return true;
        default:
            return false;
    }
#else
    (void)fd;
    (void)device;
    return false;
#endif
}

}  // namespace

Error PosixPlatform::ConfirmTimeOf(FileHandle file, FileTime time) {
    const int fd = static_cast<int>(file);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !KeepsTimeAtClose(fd, st.st_dev)) return Error::Unsupported;
    const timespec wanted = posix::TimespecFromFileTime(time);
    const timespec kept = posix::LastWriteOf(st);
    return kept.tv_sec == wanted.tv_sec && kept.tv_nsec == wanted.tv_nsec ? Error::None : Error::Unsupported;
}

}  // namespace zunda

#include "platform/posix/trash.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace posix {

namespace {

constexpr std::size_t kNameMax = 255;
const std::string kInfoSuffix = ".trashinfo";

std::string Child(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The home trash: where it is ("" when nothing names a home), and whether it
// may be made there. XDG_DATA_HOME is made when missing, as the base
// directory rules ask; a home that does not exist is never made.
struct HomeTrash {
    std::string path;
    bool usable = false;
};

HomeTrash FindHomeTrash() {
    const char* data = ::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return {Child(data, "Trash"), true};
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    struct stat st;
    const bool exists = ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return {Child(home, ".local/share/Trash"), exists};
}

// The file system a path is on, or would be on once made: that of its
// nearest existing ancestor.
bool DeviceOf(std::string path, dev_t& device) {
    struct stat st;
    while (::stat(path.c_str(), &st) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || path == "/") return false;
        path = DirName(path);
    }
    device = st.st_dev;
    return true;
}

// mkdir -p with the trash's mode; true when path is then a directory.
bool MakeDirectories(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    const std::string parent = DirName(path);
    if (parent != path && !MakeDirectories(parent)) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A trash directory of our own: made when missing, a real directory (not a
// link) owned by us.
bool OwnDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The highest directory above path on the same file system; "" when path is
// itself the top of a mount.
std::string TopDirectory(const std::string& path, dev_t device) {
    std::string current = DirName(path);
    struct stat st;
    if (::stat(current.c_str(), &st) != 0 || st.st_dev != device) return std::string();
    while (current != "/") {
        const std::string parent = DirName(current);
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
        current = parent;
    }
    return current;
}

// $topdir/.Trash/$uid when the administrator's sticky .Trash is there, else
// $topdir/.Trash-$uid; "" when neither can be used.
std::string TopdirTrash(const std::string& topdir) {
    const std::string uid = std::to_string(::getuid());
    const std::string shared = Child(topdir, ".Trash");
    struct stat st;
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        const std::string mine = shared + "/" + uid;
        if (OwnDirectory(mine)) return mine;
    }
    const std::string own = Child(topdir, ".Trash-" + uid);
    return OwnDirectory(own) ? own : std::string();
}

std::string DeletionDate() {
    tm local{};
    const time_t now = ::time(nullptr);
    ::localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The n-th candidate name in the trash: the name itself, then name.2,
// name.3 ...; cut short where the .trashinfo name would be too long.
std::string CandidateName(const std::string& base, unsigned n) {
    const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
    const std::size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
    return (base.size() > room ? base.substr(0, room) : base) + suffix;
}

// Writes the .trashinfo under a free name, then renames the entry beside it
// into files/. infoPath is the Path key's value before encoding.
int TrashInto(const std::string& trash, int dirFd, const std::string& entry, const std::string& infoPath) {
    const std::string files = trash + "/files";
    const std::string info = trash + "/info";
    if (!MakeDirectories(files) || !MakeDirectories(info)) return errno != 0 ? errno : ENOTDIR;
    const std::string record = "[Trash Info]\nPath=" + PercentEncodePath(infoPath) +
                               "\nDeletionDate=" + DeletionDate() + "\n";

    for (unsigned n = 1; n < 100000; ++n) {
        const std::string name = CandidateName(entry, n);
        const std::string infoFile = info + "/" + name + kInfoSuffix;
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        const std::string stored = files + "/" + name;
        struct stat st;
        const bool taken = ::lstat(stored.c_str(), &st) == 0;
        const bool written = !taken && WriteAll(fd, record.data(), record.size());
        const bool closed = ::close(fd) == 0;
        if (taken) {
            // An entry without its record: leave both alone, take the next name.
            ::unlink(infoFile.c_str());
            continue;
        }
        if (!written || !closed) {
            ::unlink(infoFile.c_str());
            return EIO;
        }
        const int moved = RenameNoReplace(dirFd, entry.c_str(), AT_FDCWD, stored.c_str());
        if (moved == 0) return 0;
        ::unlink(infoFile.c_str());
        if (moved != EEXIST) return moved;
    }
    return EEXIST;
}

}  // namespace

std::string PercentEncodePath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~' || b == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

int MoveToTrash(int dirFd, const std::string& name) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // Where the entry really is: its Path record, and the mount it is on.
    const std::string dir = RealPathOf(dirFd);
    if (dir.empty()) return ENOENT;
    const std::string path = Child(dir, name);
    const HomeTrash home = FindHomeTrash();
    dev_t homeDevice = 0;
    if (!home.path.empty() && DeviceOf(home.path, homeDevice) && homeDevice == st.st_dev) {
        // The home trash alone serves its file system: if it cannot be made,
        // nothing is deleted.
        if (!home.usable) return ENOENT;
        if (!MakeDirectories(home.path)) return errno != 0 ? errno : ENOTDIR;
        return TrashInto(home.path, dirFd, name, path);
    }
    const std::string topdir = TopDirectory(path, st.st_dev);
    if (topdir.empty()) return EXDEV;
    // Never a trash at the root of the system: that file system is the
    // home's, or no home was found to tell.
    if (topdir == "/") return EACCES;
    const std::string trash = TopdirTrash(topdir);
    if (trash.empty()) return EACCES;
    const std::string relative = topdir == "/" ? path.substr(1) : path.substr(topdir.size() + 1);
    return TrashInto(trash, dirFd, name, relative);
}

}  // namespace posix

}  // namespace zunda

// Directories of the target tree held open, and the changes made in them:
// subdirectories opened without following a link unseen, new directories
// (the top of a target too, by its path), moves that never replace,
// listings and the attribute reset.
#include "platform/posix/target_tree.h"

#if ZUNDA_LINUX
#include <sys/random.h>
#endif

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cwctype>

#include "platform/paths.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace posix {

namespace {

constexpr int kHeldDirectory = kLookupOnly | O_DIRECTORY | O_CLOEXEC;

std::unique_ptr<TargetDirectory> HeldDirectory(int fd, std::wstring path, bool throughLink) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixTargetDirectory>(fd, std::move(path), IdentityOf(st), throughLink);
}

}  // namespace

bool NativeName(const std::wstring& name, std::string& native) {
    if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"/") != std::wstring::npos ||
        name.find(L'\0') != std::wstring::npos) {
        return false;
    }
    native = NativePath(name);
    return true;
}

Error TreeErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return Error::None;
        case ENOENT:
            return Error::NotFound;
        case EEXIST:
        case ENOTEMPTY:
            return Error::Exists;
        case ENOTDIR:
            return Error::NotDirectory;
        case EACCES:
        case EPERM:
        case EROFS:
            return Error::AccessDenied;
        case EIO:
        case ENOSPC:
        case EDQUOT:
            return Error::WriteFailed;
        default:
            return Error::Other;
    }
}

FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

#if !ZUNDA_LINUX
namespace {

bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// The name under which the directory lists the entry of that identity; ""
// when it lists none.
std::string NameOf(int dirFd, const struct stat& entry) {
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::string();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::string();
    }
    std::string found;
    while (const dirent* d = ::readdir(dir)) {
        struct stat st;
        if (IsDotName(d->d_name) || ::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (IdentityOf(st) == IdentityOf(entry)) {
            found = d->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace
#endif

std::string RealPathOf(int dirFd) {
#if !ZUNDA_LINUX
    // Climbed to the root, each directory looked up by its identity in its
    // parent's listing.
    struct stat self;
    if (::fstat(dirFd, &self) != 0) return std::string();
    std::string path;
    UniqueFd current(::openat(dirFd, ".", kHeldDirectory));
    for (int depth = 0; current.ok() && depth < 4096; ++depth) {
        UniqueFd parent(::openat(current.get(), "..", kHeldDirectory));
        struct stat up;
        if (!parent.ok() || ::fstat(parent.get(), &up) != 0) break;
        if (IdentityOf(up) == IdentityOf(self)) return path.empty() ? "/" : path;
        const std::string name = NameOf(parent.get(), self);
        if (name.empty()) break;
        path = "/" + name + path;
        self = up;
        current.reset(parent.release());
    }
    return std::string();
#else
    const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
    std::string path(4096, '\0');
    while (true) {
        const ssize_t n = ::readlink(link.c_str(), &path[0], path.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    // A directory that was removed says so; it has no path any more.
    return path.empty() || path[0] != '/' ? std::string() : path;
#endif
}

std::uint64_t RandomBits() {
    std::uint64_t bits = 0;
#if ZUNDA_LINUX
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
#else
    UniqueFd random(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (random.ok() && ::read(random.get(), &bits, sizeof bits) == static_cast<ssize_t>(sizeof bits)) return bits;
#endif
    // No entropy to be had: still unlike any other run's.
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
           (static_cast<std::uint64_t>(::getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
    return bits;
}

Error PosixTargetDirectory::LastWriteTime(const std::wstring& name, FileTime& time) {
    const std::string native = NativePath(name);
    if (native.empty()) return Error::InvalidName;
    struct stat st;
    if (::fstatat(fd(), native.c_str(), &st, 0) != 0) return ErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return Error::NotFile;
    time = FileTimeFromTimespec(posix::LastWriteOf(st));
    return Error::None;
}

DirectoryHandle::Kind PosixTargetDirectory::EntryKind(const std::wstring& name) {
    struct stat st;
    if (::fstatat(fd(), NativePath(name).c_str(), &st, 0) == 0) {
        return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::File;
    }
    return (errno == ENOENT || errno == ENOTDIR) ? Kind::Missing : Kind::Unknown;
}

namespace {

std::wstring FoldedCase(std::wstring name) {
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return name;
}

std::unique_ptr<std::unordered_set<std::string>> ReadListing(int dirFd) {
    auto names = std::make_unique<std::unordered_set<std::string>>();
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* d = ::readdir(dir)) names->insert(d->d_name);
    ::closedir(dir);
    return names;
}

}  // namespace

bool PosixTargetDirectory::HoldsName(const std::wstring& name) {
    if (caseSensitive_) return true;
    const std::string native = NativePath(name);
    struct stat st;
    if (::fstatat(fd(), native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (!listing_) {
        // The name in the other letter case not there: this directory tells
        // letter case apart. (Identities cannot settle it: a FUSE file system
        // may give each name looked up an inode of its own.)
        const std::string other = FlipAsciiCase(native);
        if (other != native && ::fstatat(fd(), other.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            caseSensitive_ = true;
            return true;
        }
        // Read once, at the first need: an entry this pass writes later for
        // another name is then missing from it, as it should be.
        listing_ = ReadListing(fd());
    }
    return listing_->count(native) > 0;
}

std::wstring PosixTargetDirectory::ListedName(const std::wstring& name) {
    // Not held under its name: the listing has been read.
    if (HoldsName(name) || !listing_) return {};
    const std::wstring folded = FoldedCase(name);
    std::wstring listed;
    for (const std::string& entry : *listing_) {
        const std::wstring wide = FromNative(entry);
        if (FoldedCase(wide) != folded) continue;
        if (!listed.empty()) return {};  // two candidates: it cannot tell
        listed = wide;
    }
    return listed;
}

bool PosixTargetDirectory::TellsCaseApart(const std::wstring& heldName) {
    HoldsName(heldName);
    return caseSensitive_;
}

void PosixTargetDirectory::NoteMove(const std::wstring& from, const std::wstring& to) {
    if (!listing_) return;
    listing_->erase(NativePath(from));
    listing_->insert(NativePath(to));
}

std::vector<FileIdentity> PosixTargetDirectory::RealPlace() {
    if (!realPlace_.empty()) return realPlace_;
    realPlace_.push_back(identity_);
    UniqueFd current(::openat(fd(), "..", kHeldDirectory));
    // The root is its own parent; the bound only guards against a file
    // system that never says so.
    for (int depth = 0; current.ok() && depth < 4096; ++depth) {
        struct stat st;
        if (::fstat(current.get(), &st) != 0) break;
        const FileIdentity id = IdentityOf(st);
        if (id == realPlace_.back()) break;
        realPlace_.push_back(id);
        current.reset(::openat(current.get(), "..", kHeldDirectory));
    }
    return realPlace_;
}

}  // namespace posix

using posix::DirFd;
using posix::NativeName;
using posix::TreeErrorFromErrno;

Error PosixPlatform::OpenTargetRoot(const std::wstring& path, std::unique_ptr<TargetDirectory>& dir) {
    const int fd = ::open(NativePath(path).c_str(), posix::kHeldDirectory);
    if (fd < 0) return TreeErrorFromErrno(errno);
    dir = posix::HeldDirectory(fd, path, false);
    return dir ? Error::None : Error::Other;
}

Error PosixPlatform::OpenSubdirectory(TargetDirectory& parent, const std::wstring& name,
                                      std::unique_ptr<TargetDirectory>& child) {
    std::string native;
    if (!NativeName(name, native)) return Error::NotFound;
    const std::wstring path = JoinPath(parent.Path(), name, Style());
    // O_NOFOLLOW with O_PATH opens a link itself, which O_DIRECTORY refuses.
    int fd = ::openat(DirFd(parent), native.c_str(), posix::kHeldDirectory | O_NOFOLLOW);
    bool throughLink = false;
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        // ELOOP, or EMLINK on some systems, for a link that O_NOFOLLOW met.
        if ((err != ENOTDIR && err != ELOOP && err != EMLINK) ||
            ::fstatat(DirFd(parent), native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            return TreeErrorFromErrno(err);
        }
        // A link: opened where it leads, for the caller to judge.
        fd = ::openat(DirFd(parent), native.c_str(), posix::kHeldDirectory);
        if (fd < 0) return TreeErrorFromErrno(errno);
        throughLink = true;
    }
    child = posix::HeldDirectory(fd, path, throughLink);
    return child ? Error::None : Error::Other;
}

Error PosixPlatform::MakeSubdirectory(TargetDirectory& parent, const std::wstring& name) {
    std::string native;
    if (!NativeName(name, native)) return Error::NotFound;
    if (posix::WithRoomRetry([&] { return ::mkdirat(DirFd(parent), native.c_str(), 0777) == 0; })) return Error::None;
    return TreeErrorFromErrno(errno);
}

std::unique_ptr<DirSearch> PosixPlatform::SearchIn(TargetDirectory& dir, const std::wstring& mask) {
    // The held descriptor needs no read permission; a listing does.
    const int fd = ::openat(DirFd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    const Error error = listing == nullptr ? posix::ErrorFromErrno(errno) : Error::None;
    if (fd >= 0 && listing == nullptr) ::close(fd);
    return posix::SearchOpenDirectory(listing, error, mask);
}

Error PosixPlatform::SetArchiveOnly(TargetDirectory& dir, const std::wstring& name) {
    std::string native;
    if (!NativeName(name, native)) return Error::NotFound;
    struct stat st;
#if ZUNDA_LINUX && defined(O_PATH)
    // The entry itself, held without opening it (a FIFO stays unopened).
    posix::UniqueFd entry(::openat(DirFd(dir), native.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.ok()) return TreeErrorFromErrno(errno);
    if (::fstat(entry.get(), &st) != 0) return TreeErrorFromErrno(errno);
#else
    if (::fstatat(DirFd(dir), native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return TreeErrorFromErrno(errno);
#endif
    // The copy replaces a link itself; its target is never made writable.
    if (S_ISLNK(st.st_mode)) return Error::None;
    const mode_t mode = (st.st_mode & 07777) | S_IWUSR;
#if ZUNDA_LINUX && defined(O_PATH)
    const std::string held = "/proc/self/fd/" + std::to_string(entry.get());
    if (::chmod(held.c_str(), mode) == 0) return Error::None;
    if (errno != ENOENT) return TreeErrorFromErrno(errno);
#endif
    // Without /proc: by name, which a swap could only turn into a failure
    // or a change of the same kind.
    if (::fchmodat(DirFd(dir), native.c_str(), mode, 0) == 0) return Error::None;
    return TreeErrorFromErrno(errno);
}

Error PosixPlatform::MoveEntry(TargetDirectory& from, const std::wstring& name, TargetDirectory& to,
                               const std::wstring& toName) {
    std::string fromNative, toNative;
    if (!NativeName(name, fromNative) || !NativeName(toName, toNative)) return Error::NotFound;
    int err = 0;
    posix::WithRoomRetry([&] {
        errno = err = posix::RenameNoReplace(DirFd(from), fromNative.c_str(), DirFd(to), toNative.c_str());
        return err == 0;
    });
    if (err == 0 && &from == &to) static_cast<posix::PosixTargetDirectory&>(from).NoteMove(name, toName);
    return TreeErrorFromErrno(err);
}

Error PosixPlatform::MakeDirectory(const std::wstring& path) {
    const std::string native = NativePath(path);
    if (native.empty()) return Error::InvalidName;
    return posix::WithRoomRetry([&] { return ::mkdir(native.c_str(), 0777) == 0; }) ? Error::None
                                                                                    : TreeErrorFromErrno(errno);
}

}  // namespace zunda

// Paths and what stands at them: full-path expansion, attribute bits,
// identities and directory listings. Links are followed, as the core's path
// tests expect of Windows.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

// Takes exactly "." and ".."; a name such as "..." or ".a" fails at the third test.
bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// A name beginning with "." is hidden, as ls shows it; "." and ".." are not.
bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.' && !IsDotName(name.c_str()); }

// Exactly one of directory, archive or system is set. Read-only needs all three write bits clear,
// whoever runs the program: 0444 on a regular file gives archive and read-only, 0464 gives archive
// alone because the group may write.
std::uint32_t AttributesOfMode(mode_t mode) {
    std::uint32_t attributes = 0;
    if (S_ISDIR(mode)) {
        attributes |= AttrDirectory;
    } else if (S_ISREG(mode)) {
        attributes |= AttrArchive;
    } else {
        attributes |= AttrSystem;
    }
    if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= AttrReadOnly;
    return attributes;
}

// Attributes of a name in an open directory, following a link; a link whose
// target is gone is neither file nor directory.
std::uint32_t AttributesAt(int dirFd, const char* name) {
    // With flags 0 the look goes through a link to its target, so a dangling link fails here and
    // comes back as AttrSystem.
    struct stat st;
    if (::fstatat(dirFd, name, &st, 0) == 0) return AttributesOfMode(st.st_mode);
    return AttrSystem;
}

// Owns the open directory stream and closes it when it goes, which is why copying is ruled out:
// two copies would close the same stream twice. Built with a null stream it lists nothing and
// reports the open's error from the start.
class PosixDirSearch : public DirSearch {
public:
    PosixDirSearch(DIR* dir, Error openError, std::wstring mask)
        : dir_(dir), mask_(std::move(mask)), failure_(dir == nullptr ? openError : Error::None) {}
    ~PosixDirSearch() override {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    PosixDirSearch(const PosixDirSearch&) = delete;
    PosixDirSearch& operator=(const PosixDirSearch&) = delete;

    bool Next(DirEntry& entry) override {
        // A failed open looks like an empty listing here; the caller tells the two apart through
        // Failure().
        if (dir_ == nullptr) return false;
        while (true) {
            // Only errno tells the end of a listing from a failed read.
            errno = 0;
            const dirent* d = ::readdir(dir_);
            if (d == nullptr) {
                // Reached at the end as well as on an error. With errno still 0 the listing was
                // complete and failure_ stays None.
                if (failure_ == Error::None && errno != 0) failure_ = posix::ErrorFromErrno(errno);
                return false;
            }
            std::wstring name = FromNative(d->d_name);
            // "." and ".." get no special treatment: they go through the mask like the other
            // names.
            if (!MatchesMask(name, mask_)) continue;
            entry.name = std::move(name);
            // d_type settles most entries without a stat.
            struct stat st;
            // A link or an entry of unknown type needs a stat to tell what it is. It goes by the
            // open directory's descriptor, so it still finds the entry if the directory's path has
            // changed since. st is filled only when this is true, hence the null passed on
            // otherwise.
            const bool looked =
                (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) && ::fstatat(::dirfd(dir_), d->d_name, &st, 0) == 0;
            entry.attributes = posix::ListedAttributes(d->d_type, d->d_name, looked ? &st : nullptr);
            return true;
        }
    }

    Error Failure() const override { return failure_; }

private:
    DIR* dir_;
    std::wstring mask_;
    Error failure_;
};

}  // namespace

// Makes a path absolute and tidy without asking whether it exists. With /home/u as the current
// directory, "../x/./y/" becomes "/home/u/../x/./y/" and then "/home/x/y/". An empty path comes
// back empty, not as the current directory.
std::wstring PosixPlatform::FullPath(const std::wstring& path) {
    if (path.empty()) return path;
    std::wstring whole;
    if (path[0] != L'/') {
        std::string cwd(256, '\0');
        while (::getcwd(&cwd[0], cwd.size()) == nullptr) {
            // A current directory that is gone leaves the path as it is.
            if (errno != ERANGE) return path;
            // ERANGE means only that the buffer was too small: 256 bytes become 512, then 1024,
            // until the path fits.
            cwd.resize(cwd.size() * 2);
        }
        // The buffer is longer than the path, so it is cut at the terminator; the padding would
        // otherwise end up inside the name.
        cwd.resize(std::char_traits<char>::length(cwd.c_str()));
        whole = FromNative(cwd) + L"/";
    }
    whole += path;

    // Resolve by text alone: links are not looked at, ".." at the root stays
    // there, and a trailing "/" of the input is kept.
    std::vector<std::wstring> parts;
    std::size_t i = 0;
    while (i < whole.size()) {
        std::size_t j = whole.find(L'/', i);
        if (j == std::wstring::npos) j = whole.size();
        // Leading and doubled slashes give an empty part, which is dropped below just as "." is.
        const std::wstring part = whole.substr(i, j - i);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::wstring result;
    for (const auto& part : parts) result += L"/" + part;
    // No parts left means the root, which gets its single "/" here. The test is on the input's
    // last character, since the parts no longer show whether a slash ended it.
    if (result.empty() || path.back() == L'/') result += L'/';
    return result;
}

// Fails with NotFound for a link whose target is gone, because stat follows it. The output is
// written only on success.
Error PosixPlatform::GetAttributes(const std::wstring& path, std::uint32_t& attributes) {
    const std::string native = NativePath(path);
    if (native.empty()) return Error::InvalidName;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return posix::ErrorFromErrno(errno);
    attributes = AttributesOfMode(st.st_mode);
    // The hidden bit comes from the name as the path spells it, not from the link's target.
    if (IsHiddenName(posix::BaseName(native))) attributes |= AttrHidden;
    return Error::None;
}

// Same answer as GetAttributes, but looked up from the directory's open descriptor, so renaming a
// folder above it does not lead the look elsewhere.
Error PosixPlatform::GetAttributesIn(TargetDirectory& dir, const std::wstring& name, std::uint32_t& attributes) {
    std::string native;
    if (!posix::NativeName(name, native)) return Error::InvalidName;
    struct stat st;
    if (::fstatat(posix::DirFd(dir), native.c_str(), &st, 0) != 0) return posix::ErrorFromErrno(errno);
    attributes = AttributesOfMode(st.st_mode);
    if (IsHiddenName(native)) attributes |= AttrHidden;
    return Error::None;
}

Error PosixPlatform::CanOpen(const std::wstring& path, bool directory) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    // A name that is no directory then fails with ENOTDIR, reported as PathNotFound. Without this
    // flag a directory passes the test too.
    if (directory) flags |= O_DIRECTORY;
    const std::string native = NativePath(path);
    if (native.empty()) return Error::InvalidName;
    const int fd = ::open(native.c_str(), flags);
    if (fd < 0) return posix::ErrorFromErrno(errno);
    ::close(fd);
    return Error::None;
}

// Searches the parent's listing for the name byte for byte instead of asking for the path. A
// dangling link is therefore found, with AttrSystem, where GetAttributes says NotFound.
Error PosixPlatform::FindEntry(const std::wstring& path, std::uint32_t& attributes) {
    const std::string native = NativePath(path);
    const std::string name = posix::BaseName(native);
    // The root has no last component and so no listing to appear in.
    if (name.empty()) return Error::InvalidName;
    DIR* dir = ::opendir(posix::DirName(native).c_str());
    if (dir == nullptr) return posix::ErrorFromErrno(errno);
    Error error = Error::NotFound;
    while (const dirent* d = ::readdir(dir)) {
        if (name != d->d_name) continue;
        attributes = AttributesAt(::dirfd(dir), d->d_name);
        if (IsHiddenName(name)) attributes |= AttrHidden;
        error = Error::None;
        break;
    }
    ::closedir(dir);
    return error;
}

// The identity is that of the link's target, so a file and a link to it compare equal.
Error PosixPlatform::Identity(const std::wstring& path, FileIdentity& identity) {
    const std::string native = NativePath(path);
    if (native.empty()) return Error::InvalidName;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return posix::ErrorFromErrno(errno);
    identity = posix::IdentityOf(st);
    return Error::None;
}

// Gives the directory itself first, then each parent up to the root: for /a/b, where neither is a
// link, the identities of b, a and "/". It climbs by ".." from open descriptors, so after a link
// it follows the real parents and not those in the text.
Error PosixPlatform::AncestorIdentities(const std::wstring& directory, std::vector<FileIdentity>& chain) {
    chain.clear();
    const std::string native = NativePath(directory);
    if (native.empty()) return Error::InvalidName;
    posix::UniqueFd current(::open(native.c_str(), posix::kLookupOnly | O_DIRECTORY | O_CLOEXEC));
    if (!current.ok()) return posix::ErrorFromErrno(errno);
    struct stat st;
    if (::fstat(current.get(), &st) != 0) return posix::ErrorFromErrno(errno);
    chain.push_back(posix::IdentityOf(st));
    // The root is its own parent; the bound only guards against a file
    // system that never says so.
    for (int depth = 0; depth < 4096; ++depth) {
        posix::UniqueFd parent(::openat(current.get(), "..", posix::kLookupOnly | O_DIRECTORY | O_CLOEXEC));
        // A parent that cannot be opened ends the chain; what was found so far is kept and the
        // call still succeeds.
        if (!parent.ok() || ::fstat(parent.get(), &st) != 0) break;
        const FileIdentity id = posix::IdentityOf(st);
        if (id == chain.back()) break;
        chain.push_back(id);
        // release() comes first so that parent's destructor does not close the descriptor that
        // current now owns.
        current.reset(parent.release());
    }
    return Error::None;
}

// The result is not null even when the directory cannot be opened; the error waits in its
// Failure().
std::unique_ptr<DirSearch> PosixPlatform::Search(const std::wstring& directory, const std::wstring& mask) {
    const std::string native = NativePath(directory);
    if (native.empty()) return posix::SearchOpenDirectory(nullptr, Error::InvalidName, mask);
    DIR* dir = ::opendir(native.c_str());
    return posix::SearchOpenDirectory(dir, dir == nullptr ? posix::ErrorFromErrno(errno) : Error::None, mask);
}

// Listings leave out the read-only bit, which the type alone cannot tell; it is masked off for
// followed entries too, so that the same file looks alike whether or not it was looked at. FIFOs,
// sockets and devices keep the AttrSystem set at the start.
std::uint32_t posix::ListedAttributes(unsigned char type, const char* name, const struct stat* followed) {
    std::uint32_t attributes = AttrSystem;
    if (type == DT_DIR) {
        attributes = AttrDirectory;
    } else if (type == DT_REG) {
        attributes = AttrArchive;
    } else if (type == DT_LNK || type == DT_UNKNOWN) {
        // A link whose target is gone is neither file nor directory.
        attributes = followed ? AttributesOfMode(followed->st_mode) & ~AttrReadOnly : AttrSystem;
    }
    if (IsHiddenName(name)) attributes |= AttrHidden;
    return attributes;
}

std::unique_ptr<DirSearch> posix::SearchOpenDirectory(DIR* dir, Error openError, const std::wstring& mask) {
    // A null stream must not pass for a complete empty listing, so None is turned into Other. With
    // an open stream the constructor ignores this value.
    return std::make_unique<PosixDirSearch>(dir, openError == Error::None ? Error::Other : openError, mask);
}

}  // namespace zunda

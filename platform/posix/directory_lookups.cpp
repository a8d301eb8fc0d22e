// Lookups relative to a directory held open: the same answers as the
// path-based calls, with fewer walks of the path.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/prefetch.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

// Names are looked up in what the read-ahead found first; a name it did not
// see (or could not stat) is asked of the file system.
class OpenDirectoryHandle : public DirectoryHandle {
public:
    OpenDirectoryHandle(int fd, std::shared_ptr<const posix::DirectoryAhead> ahead, std::optional<FileIdentity> self)
        : fd_(fd), ahead_(std::move(ahead)), self_(self) {}

    Error LastWriteTime(const std::wstring& name, FileTime& time) override {
        if (const posix::EntryAhead* e = Ahead(name)) {
            if (e->isDirectory) return Error::NotFile;
            time = e->lastWrite;
            return Error::None;
        }
        const std::string native = NativePath(name);
        if (native.empty()) return Error::InvalidName;
        struct stat st;
        if (::fstatat(fd_.get(), native.c_str(), &st, 0) != 0) return posix::ErrorFromErrno(errno);
        if (S_ISDIR(st.st_mode)) return Error::NotFile;
        time = posix::FileTimeFromTimespec(posix::LastWriteOf(st));
        return Error::None;
    }

    Kind EntryKind(const std::wstring& name) override {
        if (const posix::EntryAhead* e = Ahead(name)) return e->isDirectory ? Kind::Directory : Kind::File;
        const std::string native = NativePath(name);
        // A name the calls cannot take is not known to be missing.
        if (native.empty()) return Kind::Unknown;
        struct stat st;
        if (::fstatat(fd_.get(), native.c_str(), &st, 0) == 0) {
            return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::File;
        }
        return (errno == ENOENT || errno == ENOTDIR) ? Kind::Missing : Kind::Unknown;
    }

    Error SelfIdentity(FileIdentity& identity) override {
        if (self_) {
            identity = *self_;
            return Error::None;
        }
        struct stat st;
        if (::fstat(fd_.get(), &st) != 0) return posix::ErrorFromErrno(errno);
        identity = posix::IdentityOf(st);
        return Error::None;
    }

    void LetGoOfAhead() override { ahead_.reset(); }

    int Fd() const { return fd_.get(); }

private:
    const posix::EntryAhead* Ahead(const std::wstring& name) const {
        const posix::EntryAhead* e = ahead_ ? ahead_->Find(name) : nullptr;
        return e != nullptr && e->known ? e : nullptr;
    }

    posix::UniqueFd fd_;
    std::shared_ptr<const posix::DirectoryAhead> ahead_;
    // Asked once at the open where the read-ahead needed it.
    std::optional<FileIdentity> self_;
};

// The directory opened as fd, found at the path native.
std::unique_ptr<DirectoryHandle> Held(int fd, const std::string& native, Prefetch* ahead) {
    // What was read ahead under this path counts only for the directory
    // opened now.
    struct stat self;
    if (ahead == nullptr || ::fstat(fd, &self) != 0)
        return std::make_unique<OpenDirectoryHandle>(fd, nullptr, std::nullopt);
    return std::make_unique<OpenDirectoryHandle>(fd, posix::TakeReadAheadOf(ahead, native, self),
                                                 posix::IdentityOf(self));
}

}  // namespace

std::unique_ptr<DirectoryHandle> PosixPlatform::OpenDirectory(const std::wstring& directory, Prefetch* ahead) {
    // Where it can, with search permission alone, as a lookup by full path.
    const std::string native = NativePath(directory);
    const int fd = ::open(native.c_str(), posix::kLookupOnly | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Platform::OpenDirectory(directory, ahead);
    return Held(fd, native, ahead);
}

std::unique_ptr<DirectoryHandle> PosixPlatform::OpenDirectoryIn(DirectoryHandle& parent, const std::wstring& name,
                                                                const std::wstring& directory, Prefetch* ahead) {
    // One lookup instead of the whole path's. A link is not followed from
    // here: it goes by the path as before, to wherever the path leads.
    auto* held = dynamic_cast<OpenDirectoryHandle*>(&parent);
    const std::string native = held != nullptr ? NativePath(name) : std::string();
    const int fd = native.empty() ? -1
                                  : ::openat(held->Fd(), native.c_str(),
                                             posix::kLookupOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return OpenDirectory(directory, ahead);
    return Held(fd, NativePath(directory), ahead);
}

}  // namespace zunda

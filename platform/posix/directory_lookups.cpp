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
    OpenDirectoryHandle(int fd, std::shared_ptr<const posix::DirectoryAhead> ahead, std::optional<FileIdentity> self,
                        bool whole)
        : fd_(fd), ahead_(std::move(ahead)), self_(self), whole_(whole && ahead_ != nullptr) {}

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

    Kind EntryKind(const std::wstring& name) override { return KindOf(name, false); }
    Kind EntryKindAsListed(const std::wstring& name) override { return KindOf(name, true); }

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

    void LetGoOfAhead() override {
        ahead_.reset();
        whole_ = false;
    }

    int Fd() const { return fd_.get(); }

private:
    Kind KindOf(const std::wstring& name, bool asListed) {
        const posix::EntryAhead* listed = ahead_ ? ahead_->Find(name) : nullptr;
        if (listed != nullptr && listed->known) return listed->isDirectory ? Kind::Directory : Kind::File;
        const std::string native = NativePath(name);
        // A name the calls cannot take is not known to be missing.
        if (native.empty()) return Kind::Unknown;
        if (asListed && listed == nullptr && ListingTellsMissing(native)) return Kind::Missing;
        struct stat st;
        if (::fstatat(fd_.get(), native.c_str(), &st, 0) == 0) {
            return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::File;
        }
        return (errno == ENOENT || errno == ENOTDIR) ? Kind::Missing : Kind::Unknown;
    }

    const posix::EntryAhead* Ahead(const std::wstring& name) const {
        const posix::EntryAhead* e = ahead_ ? ahead_->Find(name) : nullptr;
        return e != nullptr && e->known ? e : nullptr;
    }

    // A name the whole listing lacks is missing, unless another spelling
    // may name one of its entries: a folder that folds letter case (vfat,
    // exFAT, casefold folders of ext4 and tmpfs) or one whose names are not
    // all plain ASCII (a file system may take two forms of an accent, or
    // the Kelvin sign and K, for one).
    bool ListingTellsMissing(const std::string& native) {
        if (!whole_ || !IsPlainAscii(native)) return false;
        if (!spellingsLooked_) {
            spellingsLooked_ = true;
            spellingsApart_ = SpellingsApart();
        }
        return spellingsApart_;
    }

    static bool IsPlainAscii(const std::string& name) {
        for (const char c : name) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        }
        return true;
    }

    // Whether the folder tells the names of its listing from every other
    // spelling: all plain ASCII, and one of them, still there, is not found
    // in the other letter case (two looks, once a folder).
    bool SpellingsApart() const {
        std::string probe;
        for (std::size_t i = 0; i < ahead_->size(); ++i) {
            const std::string name = NativePath(ahead_->NameAt(i));
            if (!IsPlainAscii(name)) return false;
            if (probe.empty() && posix::FlipAsciiCase(name) != name) probe = name;
        }
        if (probe.empty()) return false;
        const std::string other = posix::FlipAsciiCase(probe);
        // Both spellings listed: that alone tells them apart.
        if (ahead_->Find(FromNative(other)) != nullptr) return true;
        struct stat st;
        if (::fstatat(fd_.get(), other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
        return ::fstatat(fd_.get(), probe.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    posix::UniqueFd fd_;
    std::shared_ptr<const posix::DirectoryAhead> ahead_;
    // Asked once at the open where the read-ahead needed it.
    std::optional<FileIdentity> self_;
    // The listing ahead reached its end.
    bool whole_;
    bool spellingsLooked_ = false;
    bool spellingsApart_ = false;
};

// The directory opened as fd, found at the path native.
std::unique_ptr<DirectoryHandle> Held(int fd, const std::string& native, Prefetch* ahead) {
    // What was read ahead under this path counts only for the directory
    // opened now.
    struct stat self;
    if (ahead == nullptr || ::fstat(fd, &self) != 0)
        return std::make_unique<OpenDirectoryHandle>(fd, nullptr, std::nullopt, false);
    bool whole = false;
    auto entries = posix::TakeReadAheadOf(ahead, native, self, whole);
    return std::make_unique<OpenDirectoryHandle>(fd, std::move(entries), posix::IdentityOf(self), whole);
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

// List files and the report file: read a block at a time, written whole,
// UTF-8 with every other byte escaped.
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

class PosixTextFile : public TextFile {
public:
    explicit PosixTextFile(int fd) : fd_(fd) {}
    Error Read(char* buffer, std::size_t size, std::size_t& got) override {
        got = 0;
        while (true) {
            const ssize_t n = ::read(fd_.get(), buffer, size);
            if (n >= 0) {
                got = static_cast<std::size_t>(n);
                return Error::None;
            }
            if (errno != EINTR) return posix::ErrorFromErrno(errno);
        }
    }

private:
    posix::UniqueFd fd_;
};

// The bytes as the whole of the file native, written into a new file beside
// it that then takes its name; old, when given, is the file it replaces, whose
// mode and owner the new one keeps. Nothing new is left where that fails.
Error ReplaceWhole(const std::string& native, const std::string& bytes, const struct stat* old) {
    const std::string dir = posix::DirName(native);
    const std::wstring base = FromNative(posix::BaseName(native));
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = (dir == "/" ? "" : dir) + "/" + NativePath(TemporaryName(base, posix::RandomBits(), PosixStyle()));
        posix::WithRoomRetry([&] {
            return (fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)) >= 0;
        });
        if (fd < 0 && errno != EEXIST) return posix::ErrorFromErrno(errno);
    }
    if (fd < 0) return Error::Exists;
    bool written = posix::WriteAll(fd, bytes.data(), bytes.size());
    if (written && old != nullptr) {
        // The old owner where the run may give it (root); else the new file is the run's.
        if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) {
            const int owned = ::fchown(fd, old->st_uid, old->st_gid);
            (void)owned;
        }
        written = ::fchmod(fd, old->st_mode & 07777) == 0;
    }
    written = ::close(fd) == 0 && written;
    if (written && posix::WithRoomRetry([&] { return ::rename(temp.c_str(), native.c_str()) == 0; })) {
        return Error::None;
    }
    ::unlink(temp.c_str());
    return Error::WriteFailed;
}

}  // namespace

Error PosixPlatform::OpenTextFile(const std::wstring& path, std::unique_ptr<TextFile>& file) {
    const std::string native = NativePath(path);
    if (native.empty()) return Error::InvalidName;
    struct stat st;
    const int fd = posix::OpenRegularFile(native, st);
    if (fd < 0) return posix::ErrorFromErrno(errno);
    file = std::make_unique<PosixTextFile>(fd);
    return Error::None;
}

std::wstring PosixPlatform::DecodeText(const std::string& bytes) { return FromNative(bytes); }

Error PosixPlatform::WriteTextFile(const std::wstring& path, const std::wstring& text) {
    const std::string native = NativePath(path);
    if (native.empty()) return Error::InvalidName;
    const std::string bytes = NativeText(text);
    struct stat st;
    const bool exists = ::lstat(native.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return posix::ErrorFromErrno(errno);
    // A file of one name takes the new text complete, under a name of its
    // own first: a disk that fills up leaves the old text whole, never part
    // of the new. A link, a file with other names, and one in a directory
    // that takes no new name are written where they are.
    if (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1)) {
        if (exists) {
            // Only a file that may be written is replaced.
            const int probe = ::open(native.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (probe < 0) return posix::ErrorFromErrno(errno);
            ::close(probe);
        }
        const Error replaced = ReplaceWhole(native, bytes, exists ? &st : nullptr);
        if (replaced != Error::AccessDenied || !exists) return replaced;
    }
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return posix::ErrorFromErrno(errno);
    const bool written = posix::WriteAll(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0;
    return written && closed ? Error::None : Error::WriteFailed;
}

}  // namespace zunda

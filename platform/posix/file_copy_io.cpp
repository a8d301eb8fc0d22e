// Opening, reading and writing files for a copy, the copy's temporary file
// and putting it in place, and the text of list and report files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/paths.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

// Opens a regular file for reading. A FIFO, socket or device is never
// opened: even an open that does not wait releases a waiting writer, and a
// device may act on it. The type is looked at first, and again on the open
// file in case the name changed in between.
int OpenRegularFile(const std::string& path, struct stat& st) {
    struct stat before;
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != before.st_ino || st.st_dev != before.st_dev) {
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK stays: it does not change reads of a regular file.
    return fd;
}

}  // namespace

FileHandle PosixPlatform::OpenForRead(const std::wstring& path, SourceInfo& info) {
    struct stat st;
    const int fd = OpenRegularFile(NativePath(path), st);
    if (fd < 0) return kNoFile;
    info.lastWrite = posix::FileTimeFromTimespec(st.st_mtim);
    info.haveTime = true;
    info.size = static_cast<std::uint64_t>(st.st_size);
    const bool sparse = static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
    posix::LastSource() = {fd, static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                           static_cast<unsigned>(st.st_gid), sparse};
    return fd;
}

bool PosixPlatform::Read(FileHandle file, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    while (true) {
        const ssize_t n = ::read(static_cast<int>(file), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        got = static_cast<std::size_t>(n);
        return true;
    }
}

bool PosixPlatform::Write(FileHandle file, const void* buffer, std::size_t size, std::size_t& written) {
    written = 0;
    const char* data = static_cast<const char*>(buffer);
    while (written < size) {
        const ssize_t n = ::write(static_cast<int>(file), data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool PosixPlatform::Close(FileHandle file) {
    if (static_cast<int>(file) == posix::LastSource().fd) posix::LastSource().fd = -1;
    return ::close(static_cast<int>(file)) == 0;
}

bool PosixPlatform::MakeDirectory(const std::wstring& path) { return ::mkdir(NativePath(path).c_str(), 0777) == 0; }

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

// Gives a file without a name one of the temporary form.
bool LinkUnnamed(int fd, int dirFd, const std::wstring& forName, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = NativePath(TemporaryName(forName, posix::RandomBits(), PosixStyle()));
        if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) continue;
        // AT_EMPTY_PATH may need a privilege; the descriptor's own link in
        // /proc does not.
        const std::string held = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, held.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

TreeError PosixPlatform::CreateTempFile(TargetDirectory& dir, const std::wstring& forName, bool unnamedOnly,
                                        TempFile& temp) {
    std::string native;
    if (!posix::NativeName(forName, native)) return TreeError::NotFound;
    const int dirFd = posix::DirFd(dir);
    std::string name;
    int fd = -1;
#ifdef O_TMPFILE
    // No name at all until it is put in place: no other run or user file can
    // meet it, and a killed run leaves nothing behind.
    fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return posix::TreeErrorFromErrno(errno);
#endif
    if (fd < 0 && unnamedOnly) return TreeError::Unsupported;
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
    return TreeError::None;
}

TreeError PosixPlatform::PutInPlace(TargetDirectory& dir, TempFile& temp, const std::wstring& name) {
    const int dirFd = posix::DirFd(dir);
    std::string target;
    const bool named = posix::NativeName(name, target);
    const int fd = static_cast<int>(temp.file);
    std::string tempName = NativePath(temp.name);
    if (named && temp.name.empty() && !LinkUnnamed(fd, dirFd, name, tempName)) {
        const int err = errno;
        Close(temp.file);
        temp.file = kNoFile;
        return posix::TreeErrorFromErrno(err);
    }
    temp.name = FromNative(tempName);
    const bool closed = Close(temp.file);
    temp.file = kNoFile;
    if (!named || !closed) {
        RemoveIfOurs(dirFd, tempName, temp.identity);
        return closed ? TreeError::NotFound : TreeError::WriteFailed;
    }
    // Only the file this run wrote takes the place: a name someone else
    // put there is left alone.
    if (!StillOurs(dirFd, tempName, temp.identity)) return TreeError::Moved;
    if (::renameat(dirFd, tempName.c_str(), dirFd, target.c_str()) != 0) {
        const int err = errno;
        RemoveIfOurs(dirFd, tempName, temp.identity);
        return posix::TreeErrorFromErrno(err);
    }
    return TreeError::None;
}

void PosixPlatform::DiscardTempFile(TargetDirectory& dir, TempFile& temp) {
    if (temp.file != kNoFile) Close(temp.file);
    temp.file = kNoFile;
    if (!temp.name.empty()) RemoveIfOurs(posix::DirFd(dir), NativePath(temp.name), temp.identity);
}

namespace {

class PosixTextFile : public TextFile {
public:
    explicit PosixTextFile(int fd) : fd_(fd) {}
    bool Read(char* buffer, std::size_t size, std::size_t& got) override {
        got = 0;
        while (true) {
            const ssize_t n = ::read(fd_.get(), buffer, size);
            if (n >= 0) {
                got = static_cast<std::size_t>(n);
                return true;
            }
            if (errno != EINTR) return false;
        }
    }

private:
    posix::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<TextFile> PosixPlatform::OpenTextFile(const std::wstring& path) {
    struct stat st;
    const int fd = OpenRegularFile(NativePath(path), st);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixTextFile>(fd);
}

std::wstring PosixPlatform::DecodeText(const std::string& bytes) { return FromNative(bytes); }

bool PosixPlatform::WriteTextFile(const std::wstring& path, const std::wstring& text) {
    const int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string bytes = NativeText(text);
    const bool written = posix::WriteAll(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

}  // namespace zunda

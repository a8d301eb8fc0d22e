// Opening, reading and writing files for a copy, putting the copy in place,
// moves that never replace, and the text of list and report files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

constexpr std::size_t kNameMax = 255;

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

// FNV-1a: a stable short stand-in for a name too long to take a prefix.
std::string HexHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

std::string TempNameFor(const std::string& targetName) {
    const std::string name = "." + targetName + ".zunda-tmp";
    if (name.size() <= kNameMax) return name;
    return ".zunda-tmp-" + HexHash(targetName);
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

namespace {

// The temporary name beside a target; empty when the target has no name.
std::string TempPathBeside(const std::string& native) {
    const std::size_t slash = native.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = native.substr(nameStart);
    if (name.empty()) return std::string();
    return native.substr(0, nameStart) + TempNameFor(name);
}

}  // namespace

FileHandle PosixPlatform::CreateTempBeside(const std::wstring& target, std::wstring& tempPath) {
    const std::string tempNative = TempPathBeside(NativePath(target));
    if (tempNative.empty()) return kNoFile;

    // Never through an existing name or link. A name left by a killed run is
    // removed (the link itself, if it is one) and the create tried once more.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(tempNative.c_str(), kFlags, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(tempNative.c_str()) == 0) fd = ::open(tempNative.c_str(), kFlags, 0600);
    if (fd < 0) return kNoFile;
    tempPath = FromNative(tempNative);
    return fd;
}

FileHandle PosixPlatform::CreateUnnamedBeside(const std::wstring& target) {
#ifdef O_TMPFILE
    const std::string native = NativePath(target);
    const std::size_t slash = native.rfind('/');
    if (slash + 1 == native.size() || native.empty()) return kNoFile;
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    return fd < 0 ? kNoFile : fd;
#else
    (void)target;
    return kNoFile;
#endif
}

namespace {

// Gives an open unnamed file a name; false with errno when it could not.
// Linking the descriptor itself needs a privilege; its name in /proc does not.
bool LinkUnnamed(int fd, const std::string& name) {
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
        byDescriptor = false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool PosixPlatform::PlaceUnnamed(FileHandle file, const std::wstring& target) {
    const int fd = static_cast<int>(file);
    const std::string native = NativePath(target);
    if (native.empty()) return false;
    // Where nothing stands, the file takes the name at once.
    if (LinkUnnamed(fd, native)) return true;
    if (errno != EEXIST) return false;
    // Else under its temporary name, which then replaces the target; a name
    // left by a killed run is removed first, as CreateTempBeside does.
    const std::string temp = TempPathBeside(native);
    if (temp.empty()) return false;
    bool linked = LinkUnnamed(fd, temp);
    if (!linked && errno == EEXIST && ::unlink(temp.c_str()) == 0) linked = LinkUnnamed(fd, temp);
    if (!linked) return false;
    if (::rename(temp.c_str(), native.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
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

bool PosixPlatform::PutInPlace(const std::wstring& file, const std::wstring& target) {
    // rename replaces a link itself, never what it points at.
    return ::rename(NativePath(file).c_str(), NativePath(target).c_str()) == 0;
}

bool PosixPlatform::RemoveFile(const std::wstring& path) { return ::unlink(NativePath(path).c_str()) == 0; }

bool PosixPlatform::MakeDirectory(const std::wstring& path) { return ::mkdir(NativePath(path).c_str(), 0777) == 0; }

bool PosixPlatform::MoveEntry(const std::wstring& from, const std::wstring& to) {
    return posix::RenameNoReplace(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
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

// List files and the report file: read a block at a time, written whole,
// UTF-8 with every other byte escaped.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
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
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return posix::ErrorFromErrno(errno);
    const std::string bytes = NativeText(text);
    const bool written = posix::WriteAll(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0;
    return written && closed ? Error::None : Error::WriteFailed;
}

}  // namespace zunda

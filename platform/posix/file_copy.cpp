// The files of a copy: the source opened for reading, block reads and
// writes, the close that tells whether the data got out, and the permission
// bits the copy carries over.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

Error PosixPlatform::OpenForRead(const std::wstring& path, FileHandle& file, SourceInfo& info) {
    struct stat st;
    errno = 0;
    const int fd = posix::OpenRegularFile(NativePath(path), st);
    if (fd < 0) return errno != 0 ? posix::TreeErrorFromErrno(errno) : Error::Other;
    file = fd;
    info.lastWrite = posix::FileTimeFromTimespec(posix::LastWriteOf(st));
    info.haveTime = true;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.attributes = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    info.group = static_cast<std::uint32_t>(st.st_gid);
    info.haveAttributes = true;
    info.mayHaveHoles = static_cast<std::uint64_t>(st.st_blocks) * 512 < info.size;
    return Error::None;
}

Error PosixPlatform::Read(FileHandle file, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    while (true) {
        const ssize_t n = ::read(static_cast<int>(file), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return posix::TreeErrorFromErrno(errno);
        got = static_cast<std::size_t>(n);
        return Error::None;
    }
}

Error PosixPlatform::Write(FileHandle file, const void* buffer, std::size_t size, std::size_t& written) {
    written = 0;
    const char* data = static_cast<const char*>(buffer);
    while (written < size) {
        const ssize_t n = ::write(static_cast<int>(file), data + written, size - written);
        if (n < 0) {
            if (errno == EINTR || posix::RoomAfterClosing(errno)) continue;
            return posix::TreeErrorFromErrno(errno);
        }
        if (n == 0) break;
        written += static_cast<std::size_t>(n);
    }
    return Error::None;
}

void PosixPlatform::StartWriteOut(FileHandle file) {
#if ZUNDA_LINUX
    // ext4 writes a file renamed over another out at the rename; begun
    // here, the rename finds it under way.
    ::sync_file_range(static_cast<int>(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

Error PosixPlatform::Close(FileHandle file) {
    // The descriptor is gone whatever close says; an error means lost data.
    return ::close(static_cast<int>(file)) == 0 ? Error::None : Error::WriteFailed;
}

Error PosixPlatform::CopyAttributes(const SourceInfo& source, FileHandle targetFile) {
    if (!source.haveAttributes) return Error::Other;
    unsigned mode = source.attributes & 07777;
    // The copy belongs to whoever runs the job. Set-user-ID and set-group-ID
    // stay only where that is the source's own owner and group: root's copy
    // of a user's set-user-ID program must not run as root.
    if ((mode & (S_ISUID | S_ISGID)) != 0) {
        struct stat copy;
        if (::fstat(static_cast<int>(targetFile), &copy) != 0) return posix::TreeErrorFromErrno(errno);
        if (copy.st_uid != source.owner || copy.st_gid != source.group) mode &= 01777;
    }
    return ::fchmod(static_cast<int>(targetFile), mode) == 0 ? Error::None : posix::TreeErrorFromErrno(errno);
}

}  // namespace zunda

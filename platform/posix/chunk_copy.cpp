// A copy's contents chunk by chunk, the platform's own way: the holes of a
// sparse source stay holes in the copy (a 2 GiB file with 8 KiB of data takes
// 8 KiB on the target), and the data goes through the kernel where it can
// (Linux).
// Every chunk, a hole too, counts with its whole length, so the progress and
// the byte total are those of the file's size.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"

namespace zunda {

#if ZUNDA_LINUX

namespace {

// Where the next data of the file begins, from pos on: pos itself when the
// file system cannot say; the file's end when only a hole is left.
off_t NextData(int fd, off_t pos) {
    const off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data >= 0) return data;
    struct stat st;
    if (errno == ENXIO && ::fstat(fd, &st) == 0 && st.st_size > pos) return st.st_size;
    return pos;
}

// Passes over length bytes of a hole on both sides: the copy grows by a hole
// of its own. false when the copy could not grow; then nothing moved.
bool SkipHole(int in, int out, off_t inPos, off_t length) {
    const off_t outPos = ::lseek(out, 0, SEEK_CUR);
    struct stat st;
    if (outPos < 0 || ::fstat(out, &st) != 0) return false;
    if (st.st_size < outPos + length && ::ftruncate(out, outPos + length) != 0) return false;
    return ::lseek(out, outPos + length, SEEK_SET) >= 0 && ::lseek(in, inPos + length, SEEK_SET) >= 0;
}

}  // namespace

Error PosixPlatform::CopyChunk(FileHandle inFile, const SourceInfo& source, FileHandle outFile, std::size_t size,
                               std::size_t& copied) {
    copied = 0;
    const int in = static_cast<int>(inFile);
    const int out = static_cast<int>(outFile);

    // A file with all its blocks has no holes to look for, and the copy
    // needs no position of its own.
    if (source.mayHaveHoles) {
        const off_t pos = ::lseek(in, 0, SEEK_CUR);
        if (pos < 0) return Error::Unsupported;
        const off_t data = NextData(in, pos);
        if (data > pos) {
            const off_t hole = std::min<off_t>(data - pos, static_cast<off_t>(size));
            if (!SkipHole(in, out, pos, hole)) return Error::Unsupported;
            copied = static_cast<std::size_t>(hole);
            return Error::None;
        }
        // Data up to the next hole, so that no hole is read and written as
        // zeros.
        const off_t holeAt = ::lseek(in, pos, SEEK_HOLE);
        if (::lseek(in, pos, SEEK_SET) != pos) return Error::Unsupported;
        if (holeAt > pos) size = static_cast<std::size_t>(std::min<off_t>(holeAt - pos, static_cast<off_t>(size)));
    }

    while (true) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size, 0);
        if (n >= 0) {
            copied = static_cast<std::size_t>(n);
            return Error::None;
        }
        if (errno != EINTR && !posix::RoomAfterClosing(errno)) break;
    }
    // No kernel copy between these two (another file system, say): the data
    // goes through a buffer of ours. Any failure leaves both files where a
    // Read and a Write go on from, so that it is seen on its own side.
    // One buffer per thread: copies on several threads never share it.
    thread_local std::vector<char> buffer;
    buffer.resize(std::max(buffer.size(), size));
    ssize_t got;
    do {
        got = ::read(in, buffer.data(), size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Error::Unsupported;
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
        const ssize_t n = ::write(out, buffer.data() + written, static_cast<std::size_t>(got) - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // What was read and not written is read again.
    const off_t unwritten = static_cast<off_t>(static_cast<std::size_t>(got) - written);
    if (unwritten > 0 && ::lseek(in, -unwritten, SEEK_CUR) < 0) return Error::Unsupported;
    copied = written;
    return written > 0 || got == 0 ? Error::None : Error::Unsupported;
}

#else

// Without the kernel's copy the core's reads and writes do it.
Error PosixPlatform::CopyChunk(FileHandle, const SourceInfo&, FileHandle, std::size_t, std::size_t& copied) {
    copied = 0;
    return Error::Unsupported;
}

#endif

}  // namespace zunda

// The temporary file of a copy in its target directory: without a name
// where the file system allows, else under a name of the temporary form made
// exclusively, and put in place only while it is still the file this run
// wrote. A file without a name takes a free name at once, with no rename.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

// The thread that closes the files renamed over, started at the first.
class LateCloser {
public:
    ~LateCloser() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // The thread is woken by the first file of a batch and when a few wait,
    // not by each: a wake costs the caller about what closing a small file
    // does.
    void Close(int fd) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.size() < kMostWaiting && Started() && Queued(fd)) {
                if (waiting_.size() == 1 || waiting_.size() == kWakeAt) wake_.notify_one();
                return;
            }
        }
        ::close(fd);
    }

    // Waits until every file handed over is closed; false when none was.
    bool AwaitAll() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (waiting_.empty() && !closing_) return false;
        ++awaiting_;
        wake_.notify_one();
        done_.wait(lock, [this] { return waiting_.empty() && !closing_; });
        --awaiting_;
        return true;
    }

private:
    // Each one waiting holds a descriptor and the blocks of a file.
    static constexpr std::size_t kMostWaiting = 8;
    static constexpr std::size_t kWakeAt = 6;
    static constexpr std::chrono::milliseconds kGather{1};

    bool Started() {
        if (thread_.joinable()) return true;
        if (failed_) return false;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            failed_ = true;
        }
        return !failed_;
    }

    bool Queued(int fd) {
        try {
            waiting_.push_back(fd);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
            // The files that follow the first one soon are closed with it.
            wake_.wait_for(lock, kGather, [this] { return stop_ || awaiting_ > 0 || waiting_.size() >= kWakeAt; });
            while (!waiting_.empty()) {
                const int fd = waiting_.front();
                waiting_.pop_front();
                closing_ = true;
                lock.unlock();
                ::close(fd);
                lock.lock();
                closing_ = false;
            }
            done_.notify_all();
            if (stop_) return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<int> waiting_;
    bool closing_ = false;
    unsigned awaiting_ = 0;  // callers waiting for every close
    bool stop_ = false;
    bool failed_ = false;
    std::thread thread_;
};

LateCloser& Closer() {
    static LateCloser closer;
    return closer;
}

}  // namespace

void posix::CloseLater(int fd) { Closer().Close(fd); }

bool posix::RoomAfterClosing(int err) {
    if (err != ENOSPC && err != EDQUOT) return false;
    const bool waited = Closer().AwaitAll();
    errno = err;
    return waited;
}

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

// Asks the file system what a close would report about the data, through a
// second descriptor: the file's own stays open for the link. Unsupported
// when no second descriptor can be had.
Error DataWritten(int fd) {
    const int probe = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return Error::Unsupported;
    return ::close(probe) == 0 ? Error::None : Error::WriteFailed;
}

#if ZUNDA_LINUX && defined(O_TMPFILE)
// Gives a file without a name the name; false with errno when it cannot
// (EEXIST: the name is taken).
bool LinkAs(int fd, int dirFd, const std::string& name) {
    if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    // AT_EMPTY_PATH may need a privilege; the descriptor's own link in /proc
    // does not.
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, held.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives a file without a name one of the temporary form.
bool LinkUnnamed(int fd, int dirFd, const std::wstring& forName, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = NativePath(TemporaryName(forName, posix::RandomBits(), PosixStyle()));
        if (posix::WithRoomRetry([&] { return LinkAs(fd, dirFd, name); })) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Where the name is free, a file without a name takes it at once, complete:
// no temporary name and no rename. The data must be out first (asked here
// unless CheckWritten asked already). Taken when the name is; Cannot when
// the kernel cannot link the descriptor.
enum class Linked { Done, Taken, Cannot, LostData };

Linked LinkWhereFree(const TempFile& temp, int dirFd, const std::string& name) {
    const int fd = static_cast<int>(temp.file);
    const Error written = temp.written ? Error::None : DataWritten(fd);
    if (written == Error::WriteFailed) return Linked::LostData;
    if (written != Error::None) return Linked::Cannot;
    if (posix::WithRoomRetry([&] { return LinkAs(fd, dirFd, name); })) return Linked::Done;
    return errno == EEXIST ? Linked::Taken : Linked::Cannot;
}

// The file's own close after its link: a loss it still reports takes the
// name away again while it is still this run's.
Error CloseLinked(PosixPlatform& os, TempFile& temp, int dirFd, const std::string& name, Linked linked) {
    const bool closed = os.Close(temp.file) == Error::None;
    temp.file = kNoFile;
    if (linked == Linked::LostData) return Error::WriteFailed;
    if (closed) return Error::None;
    RemoveIfOurs(dirFd, name, temp.identity);
    return Error::WriteFailed;
}
#endif

#if ZUNDA_LINUX && defined(O_PATH)
// The file a rename is about to replace, held open across it so that its
// last close, which frees its blocks, can be left to the closing thread.
int HoldReplaced(int dirFd, const std::string& name) {
    return ::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}
#else
int HoldReplaced(int, const std::string&) { return -1; }
#endif

// The file held across the rename goes to the closing thread where it was
// the entry renamed over (no name is left to it); else it is closed here.
void ReleaseReplaced(int fd) {
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
        posix::CloseLater(fd);
    } else {
        ::close(fd);
    }
}

}  // namespace

Error PosixPlatform::CreateTempFile(TargetDirectory& dir, const std::wstring& forName, bool vanishing,
                                        TempFile& temp) {
    std::string native;
    if (!posix::NativeName(forName, native)) return Error::NotFound;
    const int dirFd = posix::DirFd(dir);
    std::string name;
    int fd = -1;
#if ZUNDA_LINUX && defined(O_TMPFILE)
    // No name at all until it is put in place: no other run or user file can
    // meet it, and a killed run leaves nothing behind.
    posix::WithRoomRetry([&] { return (fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) >= 0; });
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return posix::TreeErrorFromErrno(errno);
#endif
    // A named file would outlive a killed run.
    if (fd < 0 && vanishing) return Error::Unsupported;
    if (fd < 0) posix::WithRoomRetry([&] { return (fd = CreateNamed(dirFd, forName, name)) >= 0; });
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
    return Error::None;
}

Error PosixPlatform::PutInPlace(TargetDirectory& dir, TempFile& temp, const std::wstring& name) {
    const int dirFd = posix::DirFd(dir);
    std::string target;
    const bool named = posix::NativeName(name, target);
    std::string tempName = NativePath(temp.name);
#if ZUNDA_LINUX && defined(O_TMPFILE)
    if (named && temp.name.empty()) {
        const int fd = static_cast<int>(temp.file);
        // A link where a file stands fails: the probe and the try are left
        // out.
        const Linked linked = temp.nameTaken ? Linked::Taken : LinkWhereFree(temp, dirFd, target);
        if (linked == Linked::Done || linked == Linked::LostData)
            return CloseLinked(*this, temp, dirFd, target, linked);
        if (!LinkUnnamed(fd, dirFd, name, tempName)) {
            const int err = errno;
            Close(temp.file);
            temp.file = kNoFile;
            return posix::TreeErrorFromErrno(err);
        }
    }
#endif
    temp.name = FromNative(tempName);
    const bool closed = Close(temp.file) == Error::None;
    temp.file = kNoFile;
    if (!named || !closed) {
        RemoveIfOurs(dirFd, tempName, temp.identity);
        return closed ? Error::NotFound : Error::WriteFailed;
    }
    // Only the file this run wrote takes the place: a name someone else
    // put there is left alone.
    if (!StillOurs(dirFd, tempName, temp.identity)) return Error::Moved;
    const int replaced = HoldReplaced(dirFd, target);
    if (!posix::WithRoomRetry([&] { return ::renameat(dirFd, tempName.c_str(), dirFd, target.c_str()) == 0; })) {
        const int err = errno;
        if (replaced >= 0) ::close(replaced);
        RemoveIfOurs(dirFd, tempName, temp.identity);
        return posix::TreeErrorFromErrno(err);
    }
    ReleaseReplaced(replaced);
    return Error::None;
}

Error PosixPlatform::CheckWritten(TempFile& temp) {
    // A named file is closed before its rename, and that close tells.
    if (!temp.name.empty()) return Error::Unsupported;
    const Error written = DataWritten(static_cast<int>(temp.file));
    temp.written = written == Error::None;
    return written;
}

Error PosixPlatform::PutInFreePlace(TargetDirectory& dir, TempFile& temp, const std::wstring& name) {
#if ZUNDA_LINUX && defined(O_TMPFILE)
    std::string target;
    if (temp.name.empty() && posix::NativeName(name, target)) {
        // The link refuses a taken name: what stands there stays untouched.
        const int dirFd = posix::DirFd(dir);
        const Linked linked = LinkWhereFree(temp, dirFd, target);
        if (linked == Linked::Taken) return Error::Exists;
        if (linked != Linked::Cannot) return CloseLinked(*this, temp, dirFd, target, linked);
    }
#else
    (void)dir;
    (void)name;
#endif
    (void)temp;
    return Error::Unsupported;
}

bool PosixPlatform::PlacesWhereFree() const {
#if ZUNDA_LINUX && defined(O_TMPFILE)
    return true;
#else
    return false;
#endif
}

void PosixPlatform::DiscardTempFile(TargetDirectory& dir, TempFile& temp) {
    if (temp.file != kNoFile) Close(temp.file);
    temp.file = kNoFile;
    if (!temp.name.empty()) RemoveIfOurs(posix::DirFd(dir), NativePath(temp.name), temp.identity);
}

}  // namespace zunda

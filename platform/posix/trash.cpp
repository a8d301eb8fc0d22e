#include "platform/posix/trash.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/target_tree.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace posix {

namespace {

constexpr std::size_t kNameMax = 255;
const std::string kInfoSuffix = ".trashinfo";

std::string Child(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Where the home trash is ("" when nothing names a home). XDG_DATA_HOME is
// made when missing, as the base directory rules ask.
std::string HomeTrashPath(const std::string& home) {
    const char* data = ::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return Child(data, "Trash");
    return home.empty() ? std::string() : Child(home, ".local/share/Trash");
}

// Whether the home trash may be made: a home that does not exist is never
// made, XDG_DATA_HOME always is.
bool HomeTrashUsable(const std::string& home) {
    const char* data = ::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return true;
    struct stat st;
    return ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file system a path is on, or would be on once made: that of its
// nearest existing ancestor.
bool DeviceOf(std::string path, dev_t& device) {
    struct stat st;
    while (::stat(path.c_str(), &st) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || path == "/") return false;
        path = DirName(path);
    }
    device = st.st_dev;
    return true;
}

// mkdir -p with the trash's mode; true when path is then a directory.
bool MakeDirectories(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    const std::string parent = DirName(path);
    if (parent != path && !MakeDirectories(parent)) return false;
    if (!WithRoomRetry([&] { return ::mkdir(path.c_str(), 0700) == 0; }) && errno != EEXIST) return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A trash directory of our own: made when missing, a real directory (not a
// link) owned by us.
bool OwnDirectory(const std::string& path) {
    if (!WithRoomRetry([&] { return ::mkdir(path.c_str(), 0700) == 0; }) && errno != EEXIST) return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The highest directory above path on the same file system; "" when path is
// itself the top of a mount.
std::string TopDirectory(const std::string& path, dev_t device) {
    std::string current = DirName(path);
    struct stat st;
    if (::stat(current.c_str(), &st) != 0 || st.st_dev != device) return std::string();
    while (current != "/") {
        const std::string parent = DirName(current);
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
        current = parent;
    }
    return current;
}

// $topdir/.Trash/$uid when the administrator's sticky .Trash is there, else
// $topdir/.Trash-$uid; "" when neither can be used.
std::string TopdirTrash(const std::string& topdir) {
    const std::string uid = std::to_string(::getuid());
    const std::string shared = Child(topdir, ".Trash");
    struct stat st;
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        const std::string mine = shared + "/" + uid;
        if (OwnDirectory(mine)) return mine;
    }
    const std::string own = Child(topdir, ".Trash-" + uid);
    return OwnDirectory(own) ? own : std::string();
}

std::string DateText(time_t when) {
    tm local{};
    ::localtime_r(&when, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool SameDirectory(int atFd, const char* name, ino_t ino, dev_t device) {
    struct stat st;
    return ::fstatat(atFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode) && st.st_ino == ino && st.st_dev == device;
}

// The record this run wrote, not one another program put under its name.
bool SameRecord(int atFd, const std::string& name, ino_t ino, dev_t device) {
    struct stat st;
    return ::fstatat(atFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_ino == ino &&
           st.st_dev == device;
}

// The n-th candidate name in the trash: the name itself, then name.2,
// name.3 ...; cut short where the .trashinfo name would be too long.
std::string CandidateName(const std::string& base, unsigned n) {
    const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
    const std::size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
    return (base.size() > room ? base.substr(0, room) : base) + suffix;
}

}  // namespace

std::string PercentEncodePath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~' || b == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::shared_ptr<Trash> NewTrash() { return std::make_shared<Trash>(); }

std::string Trash::Home() {
    const char* home = ::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    // The user database is read once a run, not once a move.
    if (!userHomeRead_) {
        userHome_ = HomeDirectory();
        userHomeRead_ = true;
    }
    return userHome_;
}

const std::string& Trash::DeletionDate() {
    const time_t now = ::time(nullptr);
    if (now != dateSecond_) {
        date_ = DateText(now);
        dateSecond_ = now;
    }
    return date_;
}

Trash::Held* Trash::HeldAt(const std::string& path) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        Held& h = **it;
        if (h.path != path) continue;
        // Still the trash its path names, files/ and info/ still its own.
        if (SameDirectory(AT_FDCWD, path.c_str(), h.topIno, h.device) &&
            SameDirectory(h.top.get(), "files", h.filesIno, h.device) &&
            SameDirectory(h.top.get(), "info", h.infoIno, h.device)) {
            return &h;
        }
        held_.erase(it);
        return nullptr;
    }
    return nullptr;
}

// The trash at path, made as the rules ask where it is missing and held
// open; nullptr with errno set when it cannot be used.
Trash::Held* Trash::Hold(const std::string& path) {
    if (Held* h = HeldAt(path)) return h;
    const std::string files = path + "/files";
    const std::string info = path + "/info";
    errno = 0;
    if (!MakeDirectories(files) || !MakeDirectories(info)) {
        if (errno == 0) errno = ENOTDIR;
        return nullptr;
    }
    auto h = std::make_shared<Held>();
    h->path = path;
    h->filesPath = files;
    h->top.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!h->top.ok()) return nullptr;
    // files/ and info/ are the trash's own, never a link that another put
    // there: the entries would land wherever it points.
    h->files.reset(::openat(h->top.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    h->info.reset(::openat(h->top.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!h->files.ok() || !h->info.ok()) return nullptr;
    struct stat top, f, i;
    if (::fstat(h->top.get(), &top) != 0 || ::fstat(h->files.get(), &f) != 0 || ::fstat(h->info.get(), &i) != 0) {
        return nullptr;
    }
    h->device = top.st_dev;
    h->topIno = top.st_ino;
    h->filesIno = f.st_ino;
    h->infoIno = i.st_ino;
    // A few trashes at most serve one run: the oldest goes first (records
    // written ahead into it hold it still).
    constexpr std::size_t kHeldTrashes = 8;
    if (held_.size() >= kHeldTrashes) held_.erase(held_.begin());
    held_.push_back(std::move(h));
    return held_.back().get();
}

// Writes the .trashinfo under a free name, then renames the entry beside it
// into files/: a name that is taken there fails the rename, so nothing is
// looked up first. infoPath is the Path key's value before encoding.
int Trash::Into(Held& trash, int dirFd, const std::string& entry, const std::string& infoPath) {
    const std::string record =
        "[Trash Info]\nPath=" + PercentEncodePath(infoPath) + "\nDeletionDate=" + DeletionDate() + "\n";
    const auto taken = trash.nextSuffix.find(entry);
    for (unsigned n = taken == trash.nextSuffix.end() ? 1 : taken->second; n < 100000; ++n) {
        const std::string name = CandidateName(entry, n);
        const std::string infoName = name + kInfoSuffix;
        int fd = -1;
        WithRoomRetry([&] {
            fd = ::openat(trash.info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
            return fd >= 0;
        });
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // A record that is not whole is never left, nor an entry without one.
        int err = WriteAll(fd, record.data(), record.size()) ? 0 : errno;
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) {
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            return err;
        }
        int moved = 0;
        WithRoomRetry([&] {
            errno = moved = RenameNoReplace(dirFd, entry.c_str(), trash.files.get(), name.c_str());
            return moved == 0;
        });
        if (moved == 0) {
            if (n > 1) trash.nextSuffix[entry] = n + 1;
            return 0;
        }
        // Taken in files/ (an entry without its record): leave it, take the next name.
        ::unlinkat(trash.info.get(), infoName.c_str(), 0);
        if (moved != EEXIST) return moved;
    }
    return EEXIST;
}

int Trash::Move(int dirFd, const FileIdentity& dirId, const std::string& name) {
    if (const std::shared_ptr<Ahead> ahead = TakeAhead(dirFd, dirId, name)) {
        if (MoveAhead(*ahead, dirFd, name)) return 0;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // Where the entry really is: its Path record, and the mount it is on.
    const std::string dir = RealPathOf(dirFd);
    if (dir.empty()) return ENOENT;
    const std::string path = Child(dir, name);
    const std::string home = Home();
    const std::string homeTrash = HomeTrashPath(home);
    if (!homeTrash.empty()) {
        Held* held = HeldAt(homeTrash);
        dev_t homeDevice = 0;
        if (held != nullptr ? held->device == st.st_dev : DeviceOf(homeTrash, homeDevice) && homeDevice == st.st_dev) {
            // The home trash alone serves its file system: if it cannot be
            // made, nothing is deleted.
            if (held == nullptr) {
                if (!HomeTrashUsable(home)) return ENOENT;
                if (!MakeDirectories(homeTrash)) return errno != 0 ? errno : ENOTDIR;
                held = Hold(homeTrash);
                if (held == nullptr) return errno != 0 ? errno : ENOTDIR;
            }
            return Into(*held, dirFd, name, path);
        }
    }
    // Moves come a directory at a time: its mount's top is looked for once.
    if (dir != topdirOf_ || st.st_dev != topdirDevice_) {
        topdir_ = TopDirectory(path, st.st_dev);
        topdirOf_ = dir;
        topdirDevice_ = st.st_dev;
        topdirTrash_.clear();
    }
    if (topdir_.empty()) return EXDEV;
    // Never a trash at the root of the system: that file system is the
    // home's, or no home was found to tell.
    if (topdir_ == "/") return EACCES;
    Held* held = topdirTrash_.empty() ? nullptr : HeldAt(topdirTrash_);
    if (held == nullptr) {
        topdirTrash_ = TopdirTrash(topdir_);
        if (topdirTrash_.empty()) return EACCES;
        topdirTrashes_[topdir_] = topdirTrash_;
        held = Hold(topdirTrash_);
        if (held == nullptr) return errno != 0 ? errno : ENOTDIR;
    }
    return Into(*held, dirFd, name, path.substr(topdir_.size() + 1));
}

// A record written ahead of its move, and the name the entry takes beside it.
struct Trash::Ahead {
    std::shared_ptr<Held> trash;
    std::string key;
    FileIdentity dir;
    std::string entry;
    std::string name;  // in files/; the record is this name and the suffix
    unsigned n = 1;
    time_t written = 0;
    // Held open until it settles, so that its inode is not another's meanwhile.
    UniqueFd record;
    ino_t recordIno = 0;
    std::atomic<bool> settled{false};  // moved under, or its record taken back
};

class Trash::Record : public PreparedRemoval {
public:
    Record(std::shared_ptr<Trash> trash, std::shared_ptr<Ahead> ahead)
        : trash_(std::move(trash)), ahead_(std::move(ahead)) {}
    ~Record() override { trash_->Withdraw(*ahead_); }

private:
    std::shared_ptr<Trash> trash_;
    std::shared_ptr<Ahead> ahead_;
};

namespace {

std::string AheadKey(int dirFd, const std::string& name) { return std::to_string(dirFd) + "/" + name; }

}  // namespace

std::shared_ptr<Trash::Held> Trash::Unchecked(const std::string& path) const {
    for (const auto& h : held_)
        if (h->path == path) return h;
    return nullptr;
}

std::unique_ptr<PreparedRemoval> Trash::Prepare(int dirFd, const FileIdentity& dirId, const std::string& name) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    const std::string dir = RealPathOf(dirFd);
    if (dir.empty()) return nullptr;
    const std::string path = Child(dir, name);
    auto ahead = std::make_shared<Ahead>();
    std::string infoPath = path;
    std::string date;
    {
        // The trashes are taken as held, unchecked: the move checks the one
        // it goes into.
        std::unique_lock<std::mutex> lock(mutex_);
        const std::string homeTrash = HomeTrashPath(Home());
        bool topdirTrash = homeTrash.empty();
        if (!topdirTrash) {
            const std::shared_ptr<Held> held = Unchecked(homeTrash);
            dev_t homeDevice = 0;
            if (held != nullptr && held->device == st.st_dev) {
                ahead->trash = held;
            } else if (held != nullptr || (DeviceOf(homeTrash, homeDevice) && homeDevice != st.st_dev)) {
                topdirTrash = true;
            }
        }
        if (topdirTrash) {
            // The mount's top is looked for without the lock, as nothing
            // held tells it.
            lock.unlock();
            const std::string topdir = TopDirectory(path, st.st_dev);
            lock.lock();
            const auto chosen = topdirTrashes_.find(topdir);
            if (topdir.empty() || topdir == "/" || chosen == topdirTrashes_.end()) return nullptr;
            const std::shared_ptr<Held> held = Unchecked(chosen->second);
            if (held == nullptr || held->device != st.st_dev) return nullptr;
            ahead->trash = held;
            infoPath = path.substr(topdir.size() + 1);
        }
        // Only a trash a move made and still holds.
        if (ahead->trash == nullptr) return nullptr;
        date = DeletionDate();
        ahead->written = dateSecond_;
        const auto taken = ahead->trash->nextSuffix.find(name);
        if (taken != ahead->trash->nextSuffix.end()) ahead->n = taken->second;
    }
    const std::string record = "[Trash Info]\nPath=" + PercentEncodePath(infoPath) + "\nDeletionDate=" + date + "\n";
    Held& trash = *ahead->trash;
    // As in a move, the exclusive create takes the name; a failure here
    // leaves the whole move to its turn.
    for (;; ++ahead->n) {
        if (ahead->n >= 100000) return nullptr;
        ahead->name = CandidateName(name, ahead->n);
        const std::string infoName = ahead->name + kInfoSuffix;
        const int fd =
            ::openat(trash.info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        struct stat st;
        const bool written = WriteAll(fd, record.data(), record.size()) && ::fstat(fd, &st) == 0;
        if (written) {
            ahead->recordIno = st.st_ino;
            ahead->record.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        }
        if (::close(fd) != 0 || !written || !ahead->record.ok()) {
            ::unlinkat(trash.info.get(), infoName.c_str(), 0);
            return nullptr;
        }
        break;
    }
    ahead->entry = name;
    ahead->key = AheadKey(dirFd, name);
    ahead->dir = dirId;
    auto prepared = std::make_unique<Record>(shared_from_this(), ahead);
    const std::lock_guard<std::mutex> lock(mutex_);
    // One record ahead an entry: a second one is taken back at once.
    if (!ahead_.emplace(ahead->key, ahead).second) return nullptr;
    return prepared;
}

std::shared_ptr<Trash::Ahead> Trash::TakeAhead(int dirFd, const FileIdentity& dirId, const std::string& name) {
    std::shared_ptr<Ahead> ahead;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ahead_.empty()) return nullptr;
        const auto it = ahead_.find(AheadKey(dirFd, name));
        if (it == ahead_.end()) return nullptr;
        ahead = std::move(it->second);
        ahead_.erase(it);
    }
    // The same directory as the record's: a descriptor is never taken for
    // another directory's.
    if (!(dirId == ahead->dir)) {
        Withdraw(*ahead);
        return nullptr;
    }
    return ahead;
}

// Renames the entry under its record's name, where the record is still
// fresh, still the one written (the trash may have been emptied, and the
// name taken by another run since) and the trash the one at its path; false
// (the record taken back) leaves the move to be made as a whole.
bool Trash::MoveAhead(Ahead& ahead, int dirFd, const std::string& name) {
    Held& trash = *ahead.trash;
    const time_t now = ::time(nullptr);
    // A record more than a second older than its move (a pause or a prompt
    // came between) is written again with the time of the move.
    if (now >= ahead.written && now - ahead.written <= 1 &&
        SameDirectory(AT_FDCWD, trash.filesPath.c_str(), trash.filesIno, trash.device) &&
        SameRecord(trash.top.get(), "info/" + ahead.name + kInfoSuffix, ahead.recordIno, trash.device)) {
        int moved = 0;
        WithRoomRetry([&] {
            errno = moved = RenameNoReplace(dirFd, name.c_str(), trash.files.get(), ahead.name.c_str());
            return moved == 0;
        });
        if (moved == 0) {
            ahead.settled = true;
            if (ahead.n > 1) {
                const std::lock_guard<std::mutex> lock(mutex_);
                unsigned& next = trash.nextSuffix[ahead.entry];
                if (next < ahead.n + 1) next = ahead.n + 1;
            }
            return true;
        }
    }
    Withdraw(ahead);
    return false;
}

void Trash::Withdraw(Ahead& ahead) {
    // Moved under or taken back, it left the table when it was taken.
    if (ahead.settled) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = ahead_.find(ahead.key);
    if (it != ahead_.end() && it->second.get() == &ahead) ahead_.erase(it);
    if (ahead.settled) return;
    const std::string record = ahead.name + kInfoSuffix;
    Held& trash = *ahead.trash;
    if (SameRecord(trash.info.get(), record, ahead.recordIno, trash.device)) {
        ::unlinkat(trash.info.get(), record.c_str(), 0);
    }
    ahead.settled = true;
}

}  // namespace posix

}  // namespace zunda

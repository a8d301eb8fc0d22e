// Reading the trees' metadata ahead of the walk. On a cold cache the one walk
// would wait on the disk for every entry in turn: a few threads list and stat
// both trees so that many requests are in flight and the walk finds its
// entries cached. One more thread reads the source tree in the walk's own
// order and keeps, a few dozen directories ahead, the last-write times of
// what it found, so that the walk itself needs to ask only about the target.
// None of them changes anything or decides anything; what the walk shows and
// does stays its own.
#include "platform/posix/prefetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

constexpr unsigned kWarmingThreads = 8;
// Directories waiting to be warmed; beyond this the rest waits for the walk.
constexpr std::size_t kMaxPending = 20000;
// Directories of the source read ahead and not yet reached by the walk.
constexpr std::size_t kMaxAhead = 64;
// Entries of those directories held at once (each costs about 90 bytes);
// one larger directory is still read whole when nothing else waits.
constexpr std::size_t kMaxAheadEntries = 100000;

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

void AppendChild(std::string& path, const char* name) {
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
}

std::string Child(const std::string& parent, const char* name) {
    std::string path = parent;
    AppendChild(path, name);
    return path;
}

class TreePrefetch : public Prefetch {
public:
    TreePrefetch(std::string source, std::string target, const WalkRules& rules)
        : source_(source), skippedAttributes_(rules.skippedAttributes), skippedName_(NativePath(rules.skippedName)) {
        pending_.push_back(std::move(target));
        pending_.push_back(std::move(source));
        // A thread that cannot be started (no memory or tasks left) only
        // means less help: the walk does its own work.
        try {
            threads_.emplace_back([this] { Helping(&TreePrefetch::ReadAhead); });
            for (unsigned i = 0; i < kWarmingThreads; ++i) {
                threads_.emplace_back([this] { Helping(&TreePrefetch::Warm); });
            }
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }

    ~TreePrefetch() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    // The walk has reached directory: what was read of it, and everything
    // read before it that the walk passed by is dropped.
    std::shared_ptr<const posix::DirectoryAhead> Take(const std::string& directory) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(ahead_.begin(), ahead_.end(),
                                     [&](const Ahead& a) { return a.path == directory; });
        if (it == ahead_.end()) return nullptr;
        std::shared_ptr<const posix::DirectoryAhead> found = it->entries;
        for (auto passed = ahead_.begin(); passed != it; ++passed) aheadEntries_ -= passed->entries->size();
        ahead_.erase(ahead_.begin(), it);
        wake_.notify_all();
        return found;
    }

private:
    struct Ahead {
        std::string path;
        std::shared_ptr<const posix::DirectoryAhead> entries;
    };

    // Whether the walk enters a directory of this name ("." and ".." aside);
    // a dot name is hidden.
    bool Enters(const char* name) const {
        const std::uint32_t attributes = name[0] == '.' ? AttrDirectory | AttrHidden : AttrDirectory;
        return (attributes & skippedAttributes_) == 0 && skippedName_ != name;
    }

    // Memory that runs out (a tight address-space limit, say) only ends
    // this thread's help; the walk does its own work. A warming thread that
    // stops while busy leaves the others waiting until the read-ahead goes.
    void Helping(void (TreePrefetch::*work)()) {
        try {
            (this->*work)();
        } catch (const std::bad_alloc&) {
        }
    }

    void Warm() {
        while (true) {
            std::string dir;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !pending_.empty() || busy_ == 0; });
                if (stop_ || pending_.empty()) return;
                // Last in, first out keeps close to the walk's depth-first order.
                dir = std::move(pending_.back());
                pending_.pop_back();
                ++busy_;
            }
            std::vector<std::string> found = WarmDirectory(dir);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto it = found.rbegin(); it != found.rend() && pending_.size() < kMaxPending; ++it) {
                    pending_.push_back(std::move(*it));
                }
                --busy_;
            }
            wake_.notify_all();
        }
    }

    // Lists one directory and stats every entry; returns its subdirectories.
    std::vector<std::string> WarmDirectory(const std::string& dir) {
        std::vector<std::string> subdirectories;
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return subdirectories;
        const int fd = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            if (stop_) break;
            if (IsDotOrDotDot(e->d_name)) continue;
            struct stat st;
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Links are not followed here: a loop must not keep the threads
            // busy. What cannot wait in pending_ is not kept either.
            if (S_ISDIR(st.st_mode) && Enters(e->d_name) && subdirectories.size() < kMaxPending) {
                subdirectories.push_back(Child(dir, e->d_name));
            }
        }
        ::closedir(d);
        return subdirectories;
    }

    // The source tree in the walk's order: a directory's entries, then its
    // subdirectories one by one, as the listing gives them, by the walk's
    // rules; a directory already on the branch is a loop.
    // Like the walk it holds one path and the names of the subdirectories
    // of each level, so that depth costs no more than it does there.
    void ReadAhead() {
        struct Level {
            std::vector<std::string> subdirectories;
            std::size_t next = 0;
            std::size_t parentLength = 0;
        };
        std::string path = source_;
        std::vector<std::pair<dev_t, ino_t>> branch;
        std::vector<Level> levels(1);
        levels[0].parentLength = path.size();
        if (!ReadAheadDirectory(path, branch, levels[0].subdirectories)) return;
        while (!levels.empty() && !stop_) {
            Level& level = levels.back();
            if (level.next == level.subdirectories.size()) {
                path.resize(level.parentLength);
                branch.pop_back();
                levels.pop_back();
                continue;
            }
            const std::size_t length = path.size();
            AppendChild(path, level.subdirectories[level.next++].c_str());
            Level below;
            below.parentLength = length;
            if (ReadAheadDirectory(path, branch, below.subdirectories)) {
                levels.push_back(std::move(below));
            } else {
                path.resize(length);
            }
        }
    }

    // One directory: its entries kept for the walk, its identity put on the
    // branch, the names of its subdirectories to read next. False when it
    // could not be read, or the prefetch stops.
    bool ReadAheadDirectory(const std::string& dir, std::vector<std::pair<dev_t, ino_t>>& branch,
                            std::vector<std::string>& subdirectories) {
        if (stop_) return false;
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return false;
        struct stat self;
        if (::fstat(::dirfd(d), &self) != 0) {
            ::closedir(d);
            return false;
        }
        branch.emplace_back(self.st_dev, self.st_ino);
        auto entries = std::make_shared<posix::DirectoryAhead>();
        const int fd = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            if (stop_) break;
            if (IsDotOrDotDot(e->d_name)) continue;
            struct stat st;
            // A name that cannot be looked at is left to the walk.
            if (::fstatat(fd, e->d_name, &st, 0) != 0) continue;
            posix::EntryAhead entry;
            entry.isDirectory = S_ISDIR(st.st_mode);
            entry.lastWrite = posix::FileTimeFromTimespec(posix::LastWriteOf(st));
            entries->emplace(e->d_name, entry);
            const bool onBranch = std::find(branch.begin(), branch.end(), std::make_pair(st.st_dev, st.st_ino)) !=
                                  branch.end();
            if (entry.isDirectory && Enters(e->d_name) && !onBranch) {
                subdirectories.push_back(e->d_name);
            }
        }
        ::closedir(d);
        std::unique_lock<std::mutex> lock(mutex_);
        const std::size_t count = entries->size();
        wake_.wait(lock, [&] {
            return stop_ || ahead_.empty() || (ahead_.size() < kMaxAhead && aheadEntries_ + count <= kMaxAheadEntries);
        });
        if (stop_) return true;
        aheadEntries_ += count;
        ahead_.push_back({dir, std::move(entries)});
        return true;
    }

    std::string source_;
    std::uint32_t skippedAttributes_;
    std::string skippedName_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> pending_;
    unsigned busy_ = 0;
    std::vector<Ahead> ahead_;
    std::size_t aheadEntries_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace

namespace posix {

std::shared_ptr<const DirectoryAhead> TakeReadAhead(Prefetch* ahead, const std::string& directory) {
    auto* tree = dynamic_cast<TreePrefetch*>(ahead);
    return tree == nullptr ? nullptr : tree->Take(directory);
}

}  // namespace posix

std::unique_ptr<Prefetch> PosixPlatform::StartPrefetch(const std::wstring& source, const std::wstring& target,
                                                       const WalkRules& rules) {
    std::string sourceBytes = NativePath(source), targetBytes = NativePath(target);
    if (sourceBytes.empty() || targetBytes.empty()) return Platform::StartPrefetch(source, target, rules);
    return std::make_unique<TreePrefetch>(std::move(sourceBytes), std::move(targetBytes), rules);
}

}  // namespace zunda

// Reading the trees' metadata ahead of the walk. On a cold cache the one walk
// would wait on the disk for every entry in turn: a few threads list both
// trees, folder beside folder, and stat their entries so that many requests
// are in flight and the walk finds its entries cached. One more thread lists
// the source tree in the walk's own order, a few dozen directories ahead,
// and the same few threads look at the files it found, before any warming,
// so that the walk finds the last-write times of its sources ready and needs
// to ask only about the target.
// None of them changes anything or decides anything; what the walk shows and
// does stays its own.
#include "platform/posix/prefetch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

constexpr unsigned kWarmingThreads = 8;
// On a cold cache each first look at a name waits for the disk and the
// kernel's part of it runs side by side: the trees are warmed with this many
// more helpers. On a warm one they only take the CPU from the walk.
constexpr unsigned kColdHelpers = 8;
// A cold cache is told from the first looks of the warming: a look the
// kernel answers from its caches takes a few microseconds, one that reads
// the disk ten times that and more. CPU time as well, so that a helper
// that was only kept waiting for a CPU does not count.
constexpr std::size_t kLooksToTell = 32;
constexpr std::int64_t kColdWallNanos = 20000;
constexpr std::int64_t kColdCpuNanos = 4000;
// Directories waiting to be warmed; beyond this the rest waits for the walk.
constexpr std::size_t kMaxPending = 20000;
// Levels whose places order the directories waiting; below them those of
// one branch wait in the order they were found, so that a deep tree does
// not make each place longer.
constexpr std::size_t kOrderedLevels = 16;
// Directories of the source read ahead and not yet reached by the walk.
constexpr std::size_t kMaxAhead = 64;
// Entries of those directories held at once (each costs about 90 bytes);
// one larger directory is still read whole when nothing else waits.
constexpr std::size_t kMaxAheadEntries = 100000;
// Names of one directory handed to the helpers at most; the reader looks at
// the files of a larger one itself, so that its names are not held twice.
constexpr std::size_t kMaxHanded = 4096;
// A reader that found no room is woken only when this many directories have
// been taken, so that it reads a run of them for each wake-up.
constexpr std::size_t kReaderRoom = 16;

bool IsDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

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
        : source_(source),
          target_(std::move(target)),
          skippedAttributes_(rules.skippedAttributes),
          skippedName_(NativePath(rules.skippedName)) {
        pending_.emplace();
        StartHelpers(kWarmingThreads);
        if (!Start(&TreePrefetch::ReadAhead)) {
            std::lock_guard<std::mutex> lock(mutex_);
            readerDone_ = true;
            helpersWake_.notify_all();
        }
    }

    ~TreePrefetch() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        WakeAll();
        for (auto& t : threads_) t.join();
    }

    // The walk has reached directory: what was read of it, and everything
    // read before it that the walk passed by is dropped. A directory that is
    // still being looked at is waited for; one whose turn has not come is
    // looked at here.
    // With held, the directory the walk opened there: one that is not the
    // directory read ahead (it was replaced, by a link say) gives nothing,
    // its listing included, and the walk looks for itself.
    std::shared_ptr<const posix::DirectoryAhead> Take(const std::string& directory, bool whole = false,
                                                      const struct stat* held = nullptr, bool* ended = nullptr) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto it =
            std::find_if(slots_.begin(), slots_.end(), [&](const auto& slot) { return slot->path == directory; });
        if (it == slots_.end()) return nullptr;
        // Freed by a helper: the walk's thread only hands them over, and
        // wakes one for them only when they add up.
        for (auto passed = slots_.begin(); passed != it; ++passed) {
            aheadEntries_ -= (*passed)->count;
            spentEntries_ += (*passed)->count;
            spent_.push_back(std::move(*passed));
        }
        slots_.erase(slots_.begin(), it);
        if (SpentDue()) WakeHelper();
        if (cold_ && !grown_) Grow();
        const std::shared_ptr<Slot> slot = slots_.front();
        if (held != nullptr && (held->st_dev != slot->dev || held->st_ino != slot->ino)) slot->replaced = true;
        // Every wake-up is a system call on both sides: the reader is woken
        // only for a run of free slots, the walk only when it waits.
        if (readerWaits_ && HasRoom(readerNeeds_, kReaderRoom)) {
            readerWaits_ = false;
            readerWake_.notify_one();
        }
        if (slot->state == Slot::Queued) {
            slot->state = Slot::Running;
            lock.unlock();
            Look(*slot);
            lock.lock();
        }
        if (slot->state != Slot::Done) {
            walkWaitsFor_ = slot.get();
            walkWake_.wait(lock, [&] { return slot->state == Slot::Done; });
            walkWaitsFor_ = nullptr;
        }
        if (slot->replaced) return nullptr;
        if (ended != nullptr) *ended = slot->ended;
        return whole && !slot->ended ? nullptr : slot->entries;
    }

private:
    // One name of a source directory; a file is looked at by a helper.
    struct Listed {
        std::string name;
        bool looked = false;
        posix::EntryAhead entry;
    };
    // A directory to warm, by its path below the trees, with its place in the
    // walk's order: its parent's, then its own among the parent's
    // subdirectories (the source's first, as listed). Deeper than
    // kOrderedLevels a directory takes its parent's place.
    struct Pending {
        std::vector<std::uint32_t> order;
        std::string below;
        bool operator<(const Pending& other) const { return order < other.order; }
    };
    // A source directory listed by the reader, in the walk's order.
    struct Slot {
        std::string path;
        std::vector<Listed> names;
        std::size_t count = 0;  // charged against kMaxAheadEntries until taken
        enum { Queued, Running, Done } state = Queued;
        std::shared_ptr<const posix::DirectoryAhead> entries;  // when done; null when it could not be made
        // False when the listing stopped short of its end.
        bool ended = true;
        // The directory listed, and whether the walk found another there.
        dev_t dev = 0;
        ino_t ino = 0;
        bool replaced = false;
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
        if (work == &TreePrefetch::ReadAhead) {
            std::lock_guard<std::mutex> lock(mutex_);
            readerDone_ = true;
        }
        WakeAll();
    }

    void WakeAll() {
        helpersWake_.notify_all();
        walkWake_.notify_all();
        readerWake_.notify_all();
    }

    // An idle helper, for one more piece of work; called with the lock held.
    // A busy one looks for work before it waits.
    void WakeHelper() {
        if (idleHelpers_ > 0) helpersWake_.notify_one();
    }

    std::shared_ptr<Slot> Queued() const {
        for (const auto& slot : slots_)
            if (slot->state == Slot::Queued) return slot;
        return nullptr;
    }

    // A helper looks at the files the reader listed first, and warms the
    // trees when none wait; it ends once both are done.
    void Work() {
        std::vector<std::shared_ptr<Slot>> spent;
        while (true) {
            Pending dir;
            bool warming = false;
            std::shared_ptr<Slot> slot;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                while (!HelperCalled()) {
                    ++idleHelpers_;
                    helpersWake_.wait(lock);
                    --idleHelpers_;
                }
                if (stop_) return;
                spent.swap(spent_);
                spentEntries_ = 0;
                if ((slot = Queued())) {
                    slot->state = Slot::Running;
                } else if (!pending_.empty()) {
                    // The first in the walk's order: the walk is to find it warm next.
                    dir = std::move(pending_.extract(pending_.begin()).value());
                    warming = true;
                    ++busy_;
                } else if (spent_.empty() && busy_ == 0 && readerDone_) {
                    return;
                }
            }
            spent.clear();
            if (slot) {
                Look(*slot);
                slot.reset();
                continue;
            }
            if (!warming) continue;
            const bool timed = !told_;
            const Clocks before = timed ? Now() : Clocks{};
            std::size_t looks = 0;
            std::vector<std::string> found = WarmBoth(dir.below, looks);
            const Clocks after = timed ? Now() : Clocks{};
            std::lock_guard<std::mutex> lock(mutex_);
            if (timed) Tell(after.wall - before.wall, after.cpu - before.cpu, looks);
            std::size_t added = 0;
            for (; added < found.size() && pending_.size() < kMaxPending; ++added) {
                Pending sub{dir.order, std::move(found[added])};
                if (sub.order.size() < kOrderedLevels) sub.order.push_back(static_cast<std::uint32_t>(added));
                pending_.insert(std::move(sub));
            }
            // This helper takes the next one itself.
            for (std::size_t i = 1; i < added; ++i) WakeHelper();
            // The last piece of work: the others end too.
            if (--busy_ == 0 && readerDone_ && pending_.empty()) helpersWake_.notify_all();
        }
    }

    // The folder at the same place in both trees, one after the other, so
    // that the disk is asked for the target's entries at the pace the walk
    // needs them, not only once the whole source is warm. The source's plain
    // files are left to the looks for the reader, which come first: looked
    // at twice, they would cost the kernel's locks twice. Returns the
    // subfolders of either, by their path below the trees, the source's
    // first.
    std::vector<std::string> WarmBoth(const std::string& below, std::size_t& looks) {
        std::vector<std::string> subdirectories;
        WarmDirectory(below.empty() ? source_ : Child(source_, below.c_str()), below, false, subdirectories, looks);
        WarmDirectory(below.empty() ? target_ : Child(target_, below.c_str()), below, true, subdirectories, looks);
        return subdirectories;
    }

    struct Clocks {
        std::int64_t wall = 0;
        std::int64_t cpu = 0;
    };
    static Clocks Now() {
        Clocks now;
        struct timespec t;
        if (::clock_gettime(CLOCK_MONOTONIC, &t) == 0) now.wall = t.tv_sec * 1000000000LL + t.tv_nsec;
#ifdef CLOCK_THREAD_CPUTIME_ID
        if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) now.cpu = t.tv_sec * 1000000000LL + t.tv_nsec;
#endif
        return now;
    }

    // Adds the times of one warming of so many looks, until there are
    // enough to tell a cold cache; with the lock held.
    void Tell(std::int64_t wall, std::int64_t cpu, std::size_t looks) {
        if (told_) return;
        timedWall_ += wall;
        timedCpu_ += cpu;
        timedLooks_ += looks;
        if (timedLooks_ < kLooksToTell) return;
        const auto n = static_cast<std::int64_t>(timedLooks_);
        cold_ = timedWall_ >= kColdWallNanos * n && timedCpu_ >= kColdCpuNanos * n;
        told_ = true;
    }

    // A thread that cannot be started (no memory or tasks left) only means
    // less help: the walk does its own work.
    bool Start(void (TreePrefetch::*work)()) {
        try {
            threads_.emplace_back([this, work] { Helping(work); });
            return true;
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        return false;
    }

    void StartHelpers(unsigned count) {
        for (unsigned i = 0; i < count && Start(&TreePrefetch::Work); ++i) ++helpers_;
    }

    // The helpers for a cold cache, started once from the walk's side, which
    // also ends them; with the lock held.
    void Grow() {
        grown_ = true;
        if (!stop_) StartHelpers(kColdHelpers);
    }

    // Lists one directory and stats its entries (plain files only with
    // files); adds the subdirectories that are not there yet, by their path
    // below the trees.
    void WarmDirectory(const std::string& dir, const std::string& below, bool files,
                       std::vector<std::string>& subdirectories, std::size_t& looks) {
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return;
        const int fd = ::dirfd(d);
        // Those found before, in order to be searched.
        std::vector<std::string> known;
        const std::size_t before = subdirectories.size();
        while (const dirent* e = ::readdir(d)) {
            if (stop_) break;
            if (IsDotOrDotDot(e->d_name)) continue;
            if (!files && e->d_type == DT_REG) continue;
            struct stat st;
            ++looks;
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Links are not followed here: a loop must not keep the threads
            // busy. What cannot wait in pending_ is not kept either.
            if (!S_ISDIR(st.st_mode) || !Enters(e->d_name) || subdirectories.size() >= kMaxPending) continue;
            std::string path = below.empty() ? std::string(e->d_name) : Child(below, e->d_name);
            if (before > 0 && known.empty()) {
                known.assign(subdirectories.begin(), subdirectories.begin() + before);
                std::sort(known.begin(), known.end());
            }
            if (before == 0 || !std::binary_search(known.begin(), known.end(), path)) {
                subdirectories.push_back(std::move(path));
            }
        }
        ::closedir(d);
    }

    // The names listed in the directory dirFd, the files looked at now.
    void AddLooked(int dirFd, std::vector<Listed>& names, posix::DirectoryAhead& entries) {
        for (Listed& listed : names) {
            if (stop_) break;
            struct stat st;
            // A name that cannot be looked at is listed, its look left to the walk.
            if (!listed.looked && dirFd >= 0 && ::fstatat(dirFd, listed.name.c_str(), &st, 0) == 0) {
                listed.entry.known = true;
                listed.entry.isDirectory = S_ISDIR(st.st_mode);
                listed.entry.lastWrite = posix::FileTimeFromTimespec(posix::LastWriteOf(st));
            }
            entries.Add(FromNative(listed.name), listed.entry);
        }
    }

    // The entries of a slot the reader listed, the files looked at now, in
    // the listing's order; then it is done. A name that cannot be looked at
    // is left to the walk.
    void Look(Slot& slot) {
        std::shared_ptr<posix::DirectoryAhead> entries;
        try {
            entries = std::make_shared<posix::DirectoryAhead>();
            const posix::UniqueFd dir(::open(slot.path.c_str(), posix::kLookupOnly | O_DIRECTORY | O_CLOEXEC));
            AddLooked(dir.get(), slot.names, *entries);
            entries->Seal();
        } catch (const std::bad_alloc&) {
            entries.reset();
        }
        std::vector<Listed>().swap(slot.names);
        std::lock_guard<std::mutex> lock(mutex_);
        slot.entries = std::move(entries);
        slot.state = Slot::Done;
        if (walkWaitsFor_ == &slot) walkWake_.notify_one();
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

    // One directory: its names listed for the helpers (what is not a plain
    // file looked at here, to tell the subdirectories), its identity put on
    // the branch, the names of its subdirectories to read next. False when
    // it could not be read, or the prefetch stops.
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
        auto slot = std::make_shared<Slot>();
        slot->path = dir;
        slot->dev = self.st_dev;
        slot->ino = self.st_ino;
        const int fd = ::dirfd(d);
        std::shared_ptr<posix::DirectoryAhead> own;
        while (true) {
            // Only errno tells the end of a listing from a failed read.
            errno = 0;
            const dirent* e = ::readdir(d);
            if (e == nullptr || stop_) {
                slot->ended = e == nullptr && errno == 0;
                break;
            }
            if (IsDotOrDotDot(e->d_name)) continue;
            if (own == nullptr && slot->names.size() == kMaxHanded) {
                own = std::make_shared<posix::DirectoryAhead>();
                AddLooked(fd, slot->names, *own);
                std::vector<Listed>().swap(slot->names);
            }
            Listed listed;
            listed.name = e->d_name;
            struct stat st;
            listed.looked = e->d_type != DT_REG || own != nullptr;
            listed.entry.known = listed.looked && ::fstatat(fd, e->d_name, &st, 0) == 0;
            listed.entry.attributes = posix::ListedAttributes(e->d_type, e->d_name, listed.entry.known ? &st : nullptr);
            // A name that cannot be looked at is listed, its look left to the walk.
            if (listed.entry.known) {
                listed.entry.isDirectory = S_ISDIR(st.st_mode);
                listed.entry.lastWrite = posix::FileTimeFromTimespec(posix::LastWriteOf(st));
                const bool onBranch =
                    std::find(branch.begin(), branch.end(), std::make_pair(st.st_dev, st.st_ino)) != branch.end();
                if (listed.entry.isDirectory && Enters(e->d_name) && !onBranch) {
                    subdirectories.push_back(e->d_name);
                }
            }
            if (own != nullptr) {
                own->Add(FromNative(listed.name), listed.entry);
            } else {
                slot->names.push_back(std::move(listed));
            }
        }
        if (own != nullptr) {
            own->Seal();
            slot->entries = std::move(own);
            slot->state = Slot::Done;
        }
        ::closedir(d);
        slot->count = slot->state == Slot::Done ? slot->entries->size() : slot->names.size();
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stop_ && !HasRoom(slot->count, 1)) {
            readerNeeds_ = slot->count;
            readerWaits_ = true;
            readerWake_.wait(lock, [&] { return stop_ || !readerWaits_; });
        }
        if (stop_) return true;
        aheadEntries_ += slot->count;
        // Without helpers the reader looks at the files itself.
        const bool alone = helpers_ == 0 && slot->state == Slot::Queued;
        if (alone) slot->state = Slot::Running;
        slots_.push_back(slot);
        if (slot->state == Slot::Queued) WakeHelper();
        lock.unlock();
        if (alone) Look(*slot);
        return true;
    }

    // Whether a helper has something to do, or is to end; with the lock held.
    bool HelperCalled() const {
        return stop_ || Queued() != nullptr || !pending_.empty() || SpentDue() || (busy_ == 0 && readerDone_);
    }

    // Whether the slots the walk passed are many enough to wake a helper for.
    bool SpentDue() const { return spent_.size() >= kReaderRoom || spentEntries_ >= kMaxHanded; }

    // Whether a directory of count entries may be read ahead, with room for
    // slots more directories; called with the lock held.
    bool HasRoom(std::size_t count, std::size_t slots) const {
        return slots_.empty() || (slots_.size() + slots <= kMaxAhead && aheadEntries_ + count <= kMaxAheadEntries);
    }

    std::string source_;
    std::string target_;
    std::uint32_t skippedAttributes_;
    std::string skippedName_;
    std::mutex mutex_;
    // Each side waits on its own: the helpers for work, the walk for the
    // directory it takes, the reader for room.
    std::condition_variable helpersWake_;
    std::condition_variable walkWake_;
    std::condition_variable readerWake_;
    unsigned idleHelpers_ = 0;
    const Slot* walkWaitsFor_ = nullptr;
    bool readerWaits_ = false;
    std::size_t readerNeeds_ = 0;
    std::multiset<Pending> pending_;
    unsigned busy_ = 0;
    // The helpers started; set before the reader starts.
    unsigned helpers_ = 0;
    bool readerDone_ = false;
    std::deque<std::shared_ptr<Slot>> slots_;
    // Slots the walk passed or took, for a helper to free.
    std::vector<std::shared_ptr<Slot>> spent_;
    std::size_t aheadEntries_ = 0;
    std::size_t spentEntries_ = 0;
    // Whether the cache was told cold, from the first warmings' times.
    std::atomic<bool> told_{false};
    bool cold_ = false;
    bool grown_ = false;
    std::int64_t timedWall_ = 0;
    std::int64_t timedCpu_ = 0;
    std::size_t timedLooks_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace

namespace posix {

std::shared_ptr<const DirectoryAhead> TakeReadAhead(Prefetch* ahead, const std::string& directory) {
    auto* tree = dynamic_cast<TreePrefetch*>(ahead);
    return tree == nullptr ? nullptr : tree->Take(directory);
}

std::shared_ptr<const DirectoryAhead> TakeReadAheadOf(Prefetch* ahead, const std::string& directory,
                                                      const struct stat& held, bool& whole) {
    auto* tree = dynamic_cast<TreePrefetch*>(ahead);
    whole = false;
    return tree == nullptr ? nullptr : tree->Take(directory, false, &held, &whole);
}

std::shared_ptr<const DirectoryAhead> TakeListing(Prefetch* ahead, const std::string& directory) {
    auto* tree = dynamic_cast<TreePrefetch*>(ahead);
    return tree == nullptr ? nullptr : tree->Take(directory, true);
}

}  // namespace posix

namespace {

// A directory's listing as the read-ahead made it.
class ListingAhead : public DirSearch {
public:
    explicit ListingAhead(std::shared_ptr<const posix::DirectoryAhead> entries) : entries_(std::move(entries)) {}
    bool Next(DirEntry& entry) override {
        if (next_ == entries_->size()) return false;
        entry.name = entries_->NameAt(next_);
        entry.attributes = entries_->ValueAt(next_++).attributes;
        return true;
    }
    Error Failure() const override { return Error::None; }

private:
    std::shared_ptr<const posix::DirectoryAhead> entries_;
    std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<DirSearch> PosixPlatform::SearchAhead(const std::wstring& directory, Prefetch* ahead) {
    const std::string native = NativePath(directory);
    auto entries = native.empty() ? nullptr : posix::TakeListing(ahead, native);
    if (entries == nullptr) return nullptr;
    return std::make_unique<ListingAhead>(std::move(entries));
}

std::unique_ptr<Prefetch> PosixPlatform::StartPrefetch(const std::wstring& source, const std::wstring& target,
                                                       const WalkRules& rules) {
    std::string sourceBytes = NativePath(source), targetBytes = NativePath(target);
    if (sourceBytes.empty() || targetBytes.empty()) return Platform::StartPrefetch(source, target, rules);
    return std::make_unique<TreePrefetch>(std::move(sourceBytes), std::move(targetBytes), rules);
}

}  // namespace zunda

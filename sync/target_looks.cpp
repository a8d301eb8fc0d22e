#include "sync/target_looks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "fileops/old_versions.h"
#include "platform/listed_names.h"
#include "platform/paths.h"
#include "sync/letter_case.h"

namespace zunda {

namespace {

// Subdirectories of one level looked at ahead of the one the walk enters,
// started a batch at a time, each batch one task: a worker woken for each
// look costs the walk more than the look saves.
constexpr std::size_t kLookAhead = 24;
constexpr std::size_t kBatch = 4;
// Looks started and not yet taken, at most.
constexpr std::size_t kMaxWaiting = 64;
// Entries held by all looks at once (each costs about 150 bytes); a larger
// directory is looked at by the walk itself.
constexpr std::size_t kMaxEntries = 16384;
// One alone falls behind a walk that finds nothing to copy; each more costs
// memory (a stack, and under load an allocation arena of its own) and, under
// Wine, handles.
constexpr unsigned kLookThreads = 3;
// Names the walk changed in a directory whose look is kept; beyond these the
// look is given up.
constexpr std::size_t kMaxChanged = 64;

}  // namespace

struct TargetLooks::Look {
    struct Entry {
        bool directory = false;
        FileTime lastWrite = 0;
    };

    Look(std::atomic<std::size_t>& budget, FileIdentity parent, std::wstring name, std::wstring path, std::size_t index)
        : budget(budget), parent(parent), name(std::move(name)), path(std::move(path)), index(index) {}
    ~Look() { budget -= charged; }

    std::atomic<std::size_t>& budget;
    const FileIdentity parent;
    const std::wstring name;  // in the parent
    const std::wstring path;  // as the walk's own open spells it
    const std::size_t index;  // among the parent's subdirectories
    std::promise<void> made;
    std::future<void> done = made.get_future();
    bool taken = false;

    // Written by the worker before done; read by the walk after it.
    bool complete = false;
    ListedNames<Entry> entries;
    std::size_t charged = 0;

    // Shared with the worker while it runs.
    std::mutex mutex;
    bool opened = false;
    FileIdentity identity;
    bool stale = false;
    std::atomic<bool> anyChanged{false};
    std::vector<std::wstring> changed;  // folded

    // The worker's part: the directory opened through its parent, never
    // through a link, and listed with the age of each file.
    void Make(Platform& os, TargetDirectory& parentDir, std::size_t maxEntries) {
        std::unique_ptr<TargetDirectory> dir;
        if (os.OpenSubdirectory(parentDir, name, dir) != Error::None || dir->ThroughLink()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            opened = true;
            identity = dir->Identity();
        }
        const auto search = os.SearchIn(*dir, L"*");
        DirEntry entry;
        while (search->Next(entry)) {
            if (entry.name == L"." || entry.name == L"..") continue;
            // A link's own attributes are not what a lookup through it finds.
            if (entry.attributes & AttrReparsePoint) continue;
            Entry found;
            if (entry.attributes & AttrDirectory) {
                found.directory = true;
            } else if (dir->LastWriteTime(entry.name, found.lastWrite) != Error::None) {
                continue;  // asked again by the walk when it needs it
            }
            if (budget.fetch_add(1) >= maxEntries) {
                budget -= 1;
                return;
            }
            ++charged;
            entries.Add(entry.name, found);
        }
        entries.Seal();
        complete = search->Failure() == Error::None;
    }

    const Entry* Find(const std::wstring& name) {
        if (anyChanged.load(std::memory_order_acquire)) {
            const std::wstring folded = Folded(name);
            std::lock_guard<std::mutex> lock(mutex);
            if (stale) return nullptr;
            for (const auto& c : changed)
                if (c == folded) return nullptr;
        }
        return entries.Find(name);
    }
};

// Forwards every call; each change made in a target directory reaches the
// looks after it is made, so that a look that began before it is known to
// have missed it.
class TargetLooks::WatchedPlatform : public WrappingPlatform {
public:
    WatchedPlatform(Platform& inner, TargetLooks& looks) : WrappingPlatform(inner), looks_(looks) {}

    Error ConfirmTime(TargetDirectory& d, const std::wstring& n, FileTime t, bool s) override {
        return After(inner_.ConfirmTime(d, n, t, s), d, n);
    }
    Error MakeSubdirectory(TargetDirectory& p, const std::wstring& n) override {
        return After(inner_.MakeSubdirectory(p, n), p, n);
    }
    Error SetArchiveOnly(TargetDirectory& d, const std::wstring& n) override {
        return After(inner_.SetArchiveOnly(d, n), d, n);
    }
    Error PutInPlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        return After(inner_.PutInPlace(d, t, n), d, n);
    }
    Error PutInFreePlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        return After(inner_.PutInFreePlace(d, t, n), d, n);
    }
    Error MoveEntry(TargetDirectory& f, const std::wstring& n, TargetDirectory& t, const std::wstring& tn) override {
        // Windows moves no directory another handle holds without sharing
        // its deletion, as a look does while it lists one.
        looks_.LetGoOf(f, n);
        const Error error = After(inner_.MoveEntry(f, n, t, tn), f, n);
        looks_.Changed(t, tn);
        return error;
    }
    Error RemoveEntry(TargetDirectory& d, const std::wstring& n, Removal r) override {
        return After(inner_.RemoveEntry(d, n, r), d, n);
    }

private:
    // Failed calls too: a failure may have changed the tree in part.
    Error After(Error error, TargetDirectory& dir, const std::wstring& name) {
        looks_.Changed(dir, name);
        return error;
    }

    TargetLooks& looks_;
};

namespace {

// A held directory answered from its look where the look holds the name and
// the walk has not changed it since.
class LookedDirectory : public DirectoryHandle {
public:
    LookedDirectory(std::shared_ptr<TargetLooks::Look> look, TargetDirectory& dir, std::function<void()> release)
        : look_(std::move(look)), dir_(dir), release_(std::move(release)) {}
    ~LookedDirectory() override { release_(); }

    Error LastWriteTime(const std::wstring& name, FileTime& time) override {
        const auto* entry = Find(name);
        if (entry == nullptr) return dir_.LastWriteTime(name, time);
        if (entry->directory) return Error::NotFile;
        time = entry->lastWrite;
        return Error::None;
    }
    Kind EntryKind(const std::wstring& name) override {
        const auto* entry = Find(name);
        if (entry == nullptr) return dir_.EntryKind(name);
        return entry->directory ? Kind::Directory : Kind::File;
    }
    // The look lists names as the directory holds them.
    bool HoldsName(const std::wstring& name) override { return Find(name) != nullptr || dir_.HoldsName(name); }
    std::wstring ListedName(const std::wstring& name) override { return dir_.ListedName(name); }

private:
    // The walk asks about one name twice in a row (its age, then whether it
    // is listed so): the second answer is the first one's.
    const TargetLooks::Look::Entry* Find(const std::wstring& name) {
        if (look_->anyChanged.load(std::memory_order_acquire)) return look_->Find(name);
        if (name != last_) {
            last_ = name;
            lastEntry_ = look_->Find(name);
        }
        return lastEntry_;
    }

    std::shared_ptr<TargetLooks::Look> look_;
    TargetDirectory& dir_;
    std::function<void()> release_;
    std::wstring last_;
    const TargetLooks::Look::Entry* lastEntry_ = nullptr;
};

}  // namespace

TargetLooks::TargetLooks(Platform& os)
    : os_(os),
      watched_(std::make_unique<WatchedPlatform>(os, *this)),
      pool_(std::make_unique<WorkPool>(kLookThreads)) {}

TargetLooks::~TargetLooks() { pool_.reset(); }

Platform& TargetLooks::Os() { return *watched_; }

void TargetLooks::LookAhead(const std::shared_ptr<TargetDirectory>& parent, const std::vector<std::wstring>& names,
                            std::size_t from, std::size_t& looked) {
    if (!parent) return;
    const std::size_t until = std::min(names.size(), from + kLookAhead);
    std::size_t i = std::max(looked, from);
    // A batch waits until it is whole, but for the last names of the level.
    if (i >= until || (until - i < kBatch && until < names.size())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t waiting = 0;
    for (const auto& look : looks_) waiting += look->taken ? 0 : 1;
    // The oldest looks make room: most are of directories the walk passed
    // over (skipped, refused, a level left early).
    const std::size_t adding = until - i;
    for (auto it = looks_.begin(); waiting + adding > kMaxWaiting && it != looks_.end();) {
        if ((*it)->taken) {
            ++it;
            continue;
        }
        it = looks_.erase(it);
        --waiting;
    }
    std::vector<std::shared_ptr<Look>> batch;
    for (; i < until && waiting < kMaxWaiting; looked = ++i) {
        if (names[i] == kOldVersionMarker) continue;
        batch.push_back(std::make_shared<Look>(budget_, parent->Identity(), names[i],
                                               JoinPath(parent->Path(), names[i], os_.Style()), i));
        looks_.push_back(batch.back());
        ++waiting;
        if (batch.size() == kBatch) {
            Start(parent, std::move(batch));
            batch.clear();
        }
    }
    Start(parent, std::move(batch));
}

// The task lets go of the looks and the parent once it is done: the walk
// may have let the parent go already.
void TargetLooks::Start(const std::shared_ptr<TargetDirectory>& parent, std::vector<std::shared_ptr<Look>> batch) {
    if (batch.empty()) return;
    started_.erase(std::remove_if(started_.begin(), started_.end(),
                                  [](const std::weak_ptr<Look>& look) {
                                      const auto held = look.lock();
                                      return !held ||
                                             held->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                  }),
                   started_.end());
    started_.insert(started_.end(), batch.begin(), batch.end());
    pool_->Submit<bool>([this, batch = std::move(batch), held = parent, done = std::move(done_)]() mutable {
        done.clear();
        for (auto& look : batch) {
            try {
                look->Make(os_, *held, kMaxEntries);
            } catch (...) {
                // No look: the walk looks for itself.
            }
            look->made.set_value();
            look.reset();
        }
        held.reset();
        return true;
    });
    done_.clear();
}

std::unique_ptr<DirectoryHandle> TargetLooks::Take(TargetDirectory& dir) {
    std::shared_ptr<Look> look;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(looks_.begin(), looks_.end(),
                                     [&dir](const auto& l) { return !l->taken && l->path == dir.Path(); });
        if (it == looks_.end()) return nullptr;
        look = *it;
        look->taken = true;
        // The siblings before it were passed over: the walk enters them no more.
        looks_.erase(std::remove_if(looks_.begin(), looks_.end(),
                                    [&look](const auto& l) {
                                        return !l->taken && l->parent == look->parent && l->index < look->index;
                                    }),
                     looks_.end());
    }
    look->done.wait();
    bool usable = false;
    {
        std::lock_guard<std::mutex> lock(look->mutex);
        usable = look->complete && look->opened && !look->stale && look->identity == dir.Identity();
    }
    if (!usable) {
        Forget(look);
        return nullptr;
    }
    return std::make_unique<LookedDirectory>(look, dir, [this, look] { Forget(look); });
}

void TargetLooks::Changed(TargetDirectory& dir, const std::wstring& name) {
    const FileIdentity id = dir.Identity();
    std::wstring folded;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& look : looks_) {
        const bool asParent = look->parent == id;
        std::lock_guard<std::mutex> lookLock(look->mutex);
        const bool asItself = look->opened && look->identity == id;
        if (!asParent && !asItself) continue;
        if (folded.empty()) folded = Folded(name);
        // The directory a look is of was made, moved or removed.
        if (asParent && Folded(look->name) == folded) look->stale = true;
        if (!asItself) continue;
        // A look in use that is given up answers nothing more.
        if (look->changed.size() >= kMaxChanged) {
            look->stale = true;
        } else {
            look->changed.push_back(folded);
        }
        look->anyChanged.store(true, std::memory_order_release);
    }
}

void TargetLooks::LetGoOf(TargetDirectory& dir, const std::wstring& name) {
    const FileIdentity id = dir.Identity();
    const std::wstring folded = Folded(name);
    std::vector<std::shared_ptr<Look>> holding;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& started : started_) {
            auto look = started.lock();
            if (look && look->parent == id && Folded(look->name) == folded) holding.push_back(std::move(look));
        }
    }
    for (const auto& look : holding) look->done.wait();
}

void TargetLooks::Forget(const std::shared_ptr<Look>& look) {
    std::lock_guard<std::mutex> lock(mutex_);
    looks_.erase(std::remove(looks_.begin(), looks_.end(), look), looks_.end());
    // Freed by the next task, on the worker thread whose memory it is.
    budget_ -= look->charged;
    look->charged = 0;
    if (done_.size() == kMaxWaiting) done_.clear();
    done_.push_back(look);
}

}  // namespace zunda

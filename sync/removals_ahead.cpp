#include "sync/removals_ahead.h"

#include <algorithm>
#include <vector>

#include "fileops/file_copy.h"
#include "fileops/path_tests.h"

namespace zunda {

namespace {

// Removals given and not yet written, at most; and the directories they
// hold open (each removal holds its own until it is written).
constexpr std::size_t kRemovalsWindow = 1024;
constexpr std::size_t kHeldDirectories = 16;
// Removals that wake the idle thread; a directory's last ones wake it at
// the end of its mirror, and the walk wakes it before it waits.
constexpr std::size_t kWakeBatch = 16;
// Trash records written ahead of the removal thread, at most: all a killed
// run may leave without their files.
constexpr std::size_t kRecordsAhead = 32;

}  // namespace

void ReportRemoval(const PassContext& job, const std::wstring& path, bool removed, const wchar_t* line) {
    if (!removed) {
        job.console.ShowWarning(L"Unable to delete: " + path);
    } else if (!job.settings.Quiet) {
        job.console.WriteLine(line + path);
    }
}

// The walk's platform: every change the walk makes waits for the removals
// given before it, so that what is seen on disk comes in the order of the
// lines; a directory with removals under way is listed only after them (a
// link may lead there again, and a level lists its directory first). Calls from other threads (copies
// ahead) pass straight on: they make only files that have no name yet.
class RemovalQueue::OrderedPlatform : public WrappingPlatform {
public:
    OrderedPlatform(Platform& inner, RemovalQueue& queue) : WrappingPlatform(inner), queue_(queue) {}

    std::unique_ptr<DirSearch> SearchIn(TargetDirectory& d, const std::wstring& m) override {
        WaitFor(d);
        return inner_.SearchIn(d, m);
    }
    Error MakeSubdirectory(TargetDirectory& p, const std::wstring& n) override {
        WaitForAll();
        return inner_.MakeSubdirectory(p, n);
    }
    Error SetArchiveOnly(TargetDirectory& d, const std::wstring& n) override {
        WaitForAll();
        return inner_.SetArchiveOnly(d, n);
    }
    Error PutInPlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        WaitForAll();
        return inner_.PutInPlace(d, t, n);
    }
    Error PutInFreePlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        WaitForAll();
        return inner_.PutInFreePlace(d, t, n);
    }
    Error ConfirmTime(TargetDirectory& d, const std::wstring& n, FileTime t, bool s) override {
        WaitForAll();
        return inner_.ConfirmTime(d, n, t, s);
    }
    Error MoveEntry(TargetDirectory& f, const std::wstring& n, TargetDirectory& t, const std::wstring& tn) override {
        WaitForAll();
        return inner_.MoveEntry(f, n, t, tn);
    }
    Error RemoveEntry(TargetDirectory& d, const std::wstring& n, Removal r) override {
        WaitForAll();
        return inner_.RemoveEntry(d, n, r);
    }
    Error MakeDirectory(const std::wstring& p) override {
        WaitForAll();
        return inner_.MakeDirectory(p);
    }

private:
    bool OnWalk() const { return std::this_thread::get_id() == queue_.walk_ && !queue_.writing_; }
    void WaitFor(const TargetDirectory& d) {
        if (OnWalk() && queue_.Pending(d)) queue_.Finish();
    }
    void WaitForAll() {
        if (OnWalk()) queue_.Finish();
    }

    RemovalQueue& queue_;
};

RemovalQueue::RemovalQueue(const PassContext& job, unsigned removers)
    : job_(job),
      os_(std::make_unique<OrderedPlatform>(job.os, *this)),
      ordered_{*os_, job.settings, job.context, job.totals, job.PromptAnswer, job.console},
      walk_(std::this_thread::get_id()),
      records_(RecordsAhead::For(job.os, RemovalOf(job.settings))) {
    try {
        for (unsigned i = 0; i < (removers == 0 ? 1 : removers); ++i) removers_.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer removers still keep the order; none at all is a failure.
        if (removers_.empty()) throw;
    }
    job_.console.SetBeforeOutput([this] {
        if (!writing_ && std::this_thread::get_id() == walk_) Finish();
    });
}

RemovalQueue::~RemovalQueue() {
    job_.console.SetBeforeOutput({});
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& remover : removers_) remover.join();
}

void RemovalQueue::Add(const std::shared_ptr<TargetDirectory>& dir, const std::wstring& name, std::wstring path,
                       bool isFile, const wchar_t* line) {
    bool wake = false;
    for (bool added = false; !added;) {
        std::size_t roomAt = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const bool another = entries_.empty() || entries_.back().dir != dir;
            if (entries_.size() < kRemovalsWindow && (!another || heldDirs_ < kHeldDirectories)) {
                if (another) ++heldDirs_;
                entries_.push_back(
                    Entry{dir, dir->Identity(), name, std::move(path), isFile, line, false, false, false, {}});
                AskAhead();
                wake = idle_ > 0 && entries_.size() - started_ >= kWakeBatch;
                added = true;
                TakeDone();
            } else {
                roomAt = RoomAt();
            }
        }
        if (!added) WriteFront(true, roomAt);
    }
    if (wake) work_.notify_all();
    WriteTaken();
}

void RemovalQueue::Written() { WriteFront(false); }

std::size_t RemovalQueue::RoomAt() const {
    // Several removers that wait on the disk want the window kept full.
    if (removers_.size() > 1) return 0;
    if (entries_.size() >= kRemovalsWindow) return entries_.size() / 2;
    std::size_t dirs = 1;
    for (std::size_t at = 1; at < entries_.size(); ++at) {
        if (entries_[at].dir != entries_[at - 1].dir && ++dirs > kHeldDirectories / 2) return at - 1;
    }
    return entries_.size() - 1;
}

bool RemovalQueue::WalkMayGo() const { return entries_.front().done && (failed_ > 0 || entries_[walkWaitsAt_].done); }

void RemovalQueue::TakeDone() {
    while (!entries_.empty() && entries_.front().done) {
        taken_.push_back(std::move(entries_.front()));
        entries_.pop_front();
        --started_;
        if (asked_ > 0) --asked_;
        if (entries_.empty() || entries_.front().dir != taken_.back().dir) --heldDirs_;
    }
}

void RemovalQueue::WriteTaken() {
    if (taken_.empty()) return;
    writing_ = true;
    std::size_t failures = 0;
    for (const Entry& entry : taken_) {
        if (entry.reset) job_.console.WriteLine(L"\r# Attrib. reset hidden/system/r.only: " + entry.path);
        ReportRemoval(job_, entry.path, entry.removed, entry.line);
        if (!entry.removed) ++failures;
    }
    writing_ = false;
    // Their directories are let go of before the removers go on.
    taken_.clear();
    if (failures == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    failed_ -= failures;
    const bool wake = failed_ == 0 && idle_ > 0 && started_ < entries_.size();
    lock.unlock();
    if (wake) work_.notify_all();
}

void RemovalQueue::Wake() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (idle_ == 0 || started_ == entries_.size()) return;
    }
    work_.notify_all();
}

void RemovalQueue::Finish() {
    if (writing_) return;
    // Woken once the last is done, or at a failure, whose warning comes
    // before the removals after it start.
    while (WriteFront(true, kRemovalsWindow)) {
    }
}

bool RemovalQueue::Pending(const TargetDirectory& dir) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) return false;
    const FileIdentity id = dir.Identity();
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (!it->done && it->dirId == id) return true;
    }
    return false;
}

void RemovalQueue::AskAhead() {
    if (records_ == nullptr || recordsOff_) return;
    if (asked_ < started_) asked_ = started_;
    // Asked for half a window at a time, so that workers take them in runs;
    // a thread that keeps up with the walk writes its records itself.
    const std::size_t end = std::min(entries_.size(), started_ + kRecordsAhead);
    if (end < asked_ + kRecordsAhead / 2) return;
    // Records are only a head start: without the memory for them the moves
    // write their own.
    try {
        std::vector<RecordsAhead::Asked> asked;
        for (std::size_t at = asked_; at < end; ++at) {
            Entry& entry = entries_[at];
            asked.push_back(RecordsAhead::Asked{entry.dir, entry.name, entry.isFile, &entry.ahead});
        }
        asked_ = end;
        records_->Ask(asked);
    } catch (...) {
        asked_ = end;
    }
}

void RemovalQueue::DropAhead() {
    if (records_ == nullptr) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // No record ahead any more in this pass: none can stand at the failure's
    // pause, nor at a pause of a later one.
    recordsOff_ = true;
    // The walk may write the lines before this one meanwhile: places are
    // counted from the thread's own each time.
    for (std::size_t k = 0;; ++k) {
        const std::size_t at = started_ + k;
        if (at >= asked_ || at >= entries_.size()) return;
        const std::shared_ptr<RecordsAhead::Slot> slot = entries_[at].ahead;
        lock.unlock();
        if (slot) records_->Take(*slot);
        lock.lock();
    }
}

bool RemovalQueue::WriteFront(bool wait, std::size_t upTo) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (entries_.empty()) return false;
        if (wait) {
            walkWaitsAt_ = std::min(upTo, entries_.size() - 1);
            walkWaits_ = true;
            if (idle_ > 0 && failed_ == 0 && started_ < entries_.size()) work_.notify_all();
            done_.wait(lock, [this] { return WalkMayGo(); });
            walkWaits_ = false;
        } else if (!entries_.front().done) {
            return false;
        }
        TakeDone();
    }
    WriteTaken();
    return true;
}

void RemovalQueue::Work() {
    Platform& os = job_.os;
    const Removal removal = RemovalOf(job_.settings);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [this] { return stop_ || (failed_ == 0 && started_ < entries_.size()); });
        --idle_;
        if (stop_) return;
        Entry& entry = entries_[started_++];
        AskAhead();
        const std::shared_ptr<RecordsAhead::Slot> slot = entry.ahead;
        lock.unlock();
        std::optional<std::uint32_t> looked;
        std::unique_ptr<PreparedRemoval> prepared = slot ? records_->Take(*slot, &looked) : nullptr;
        bool reset = false;
        bool removed = false;
        try {
            if (entry.isFile) {
                // The look that clears its attributes found the file: it goes without another.
                const AttributeReset unlocked =
                    ResetFileAttributes(os, *entry.dir, entry.name, entry.path, looked ? &*looked : nullptr);
                reset = unlocked.reset;
                removed = unlocked.isFile ? os.RemoveEntry(*entry.dir, entry.name, removal) == Error::None
                                          : DeletePath(os, *entry.dir, entry.name, entry.path, removal);
            } else {
                removed = DeletePath(os, *entry.dir, entry.name, entry.path, removal);
            }
        } catch (...) {
            removed = false;
        }
        // What the removal did not use goes before its line; after a failure,
        // the records of those after it too, so that its pause sees none.
        prepared.reset();
        if (!removed) DropAhead();
        lock.lock();
        entry.done = true;
        entry.reset = reset;
        entry.removed = removed;
        if (!removed) ++failed_;
        if (walkWaits_ && WalkMayGo()) done_.notify_one();
    }
}

}  // namespace zunda

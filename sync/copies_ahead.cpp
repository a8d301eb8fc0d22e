#include "sync/copies_ahead.h"

#include <algorithm>
#include <exception>
#include <new>

#include "fileops/old_versions.h"
#include "fileops/path_tests.h"
#include "platform/paths.h"
#include "sync/directory_search.h"

namespace zunda {

namespace {

// Copies under way or waiting to be put in place, at most.
constexpr std::size_t kAheadWindow = 64;
// A larger file is copied in the walk's order, so that at most one large
// copy is under way when a run is stopped.
constexpr std::uint64_t kLargestAhead = 1 << 20;
// Directory jobs under way or holding copies, at most, and only among the
// next as many directories of the walk; what one job copies at most; the
// rest of a larger directory goes ahead a file at a time. Each copy holds
// its file open until it is placed. Directories known ahead, at most.
constexpr std::size_t kDirectoriesAhead = 10;
constexpr std::size_t kFilesPerJob = 64;
constexpr double kBytesPerJob = 32.0 * (1 << 20);
constexpr std::size_t kPlanned = 64;

// The subdirectories of a source directory the walk enters, in its order;
// none when the listing stops short.
void ListSubdirectories(Platform& os, const std::wstring& source, std::vector<std::wstring>& names) {
    const std::unique_ptr<DirSearch> search = os.Search(source, L"*.*");
    DirEntry entry;
    while (search->Next(entry)) {
        if (!PassesFilter(entry.attributes, kSubdirectoryMask) || !(entry.attributes & AttrDirectory)) continue;
        if (!IsDotEntry(entry.name) && entry.name != kOldVersionMarker) names.push_back(std::move(entry.name));
    }
    if (search->Failure() != Error::None) names.clear();
}

// A directory job: the files of source copied for the target directory
// (its path target) into vanishing files of above, when that directory is
// not there: the entry name of above, looked at first, or one below a
// directory not there (name empty). The subdirectories of a directory not
// there are given too where asked for, when nothing failed. foundNearing: the directory was
// there when the walk had come to it (see Job::nearing).
std::shared_ptr<PreparedFiles> PrepareDirectory(Platform& os, const std::shared_ptr<TargetDirectory>& above,
                                                const std::wstring& name, const std::wstring& source,
                                                const std::wstring& target, const std::wstring& mask,
                                                std::uint32_t attributes, const std::atomic<bool>& stopped,
                                                const std::atomic<bool>& nearing, bool& foundNearing,
                                                std::vector<std::wstring>* subdirectories) {
    auto files = std::make_shared<PreparedFiles>();
    files->above = above;
    if (stopped) return files;
    // An existing target is the file phase's: its ages decide what is copied.
    // One found as the walk came to it may be the walk's own, just made.
    if (!name.empty() && PresenceIn(os, *above, above->Path(), name) != Presence::Missing) {
        foundNearing = nearing.load();
        return files;
    }
    if (subdirectories) ListSubdirectories(os, source, *subdirectories);
    const PathStyle& style = os.Style();
    const CopyPlan plan{kLargestAhead, true};
    DirectorySearch search(os, source, mask, attributes);
    DirEntry entry;
    double bytes = 0;
    while (files->copies.size() < kFilesPerJob && bytes < kBytesPerJob && !stopped && search.Next(entry)) {
        if (IsTemporaryName(entry.name, style)) continue;
        PreparedCopy copy = PrepareCopy(os, *above, JoinPath(source, entry.name, style), entry.name,
                                        JoinPath(target, entry.name, style), false, plan);
        const CopyResult made = copy.result;
        const bool refused = copy.vanishingRefused;
        bytes += copy.bytes;
        files->copies.emplace(entry.name, std::move(copy));
        // The walk meets what failed in order, and then stops all work ahead.
        if (refused || (made != CopyResult::CopyDone && made != CopyResult::CopyLeftToOrder)) {
            if (subdirectories) subdirectories->clear();
            break;
        }
    }
    return files;
}

// What a worker made; nothing where it ran out of memory, which the walk
// takes for a failure ahead.
template <typename Made>
Made Taken(std::future<Made>& made) {
    try {
        return made.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

struct DirectoriesAhead::Job {
    enum class State { Waiting, Running, Done };
    std::wstring source, target;
    std::shared_ptr<TargetDirectory> above;
    std::wstring name;  // the entry in above, or empty below a directory not there
    // The walk has come to it and makes it if it is not there: one found
    // there may be the walk's own.
    std::atomic<bool> nearing{false};
    bool parked = false;  // found there so: not begun again until the walk takes it
    State state = State::Waiting;
    bool dropped = false;          // what it makes is discarded
    bool childrenPlanned = false;  // its subdirectories were given to the plan
    // Planned by the job of the directory above: its own subdirectories wait
    // for the walk's level there, so that a deep branch keeps few jobs (and
    // their handles) ahead.
    bool belowNew = false;
    std::shared_ptr<PreparedFiles> files;
    // It ran out of memory: the walk meets that where it takes the copies.
    std::exception_ptr outOfMemory;
    // The walk took it while it ran, and waits for its copies here.
    std::shared_ptr<std::promise<std::shared_ptr<PreparedFiles>>> taken;
};

std::wstring DirectoriesAhead::Prefix(const std::wstring& source) const {
    std::wstring prefix = JoinPath(source, L"_", job_.style());
    prefix.pop_back();
    return prefix;
}

bool DirectoriesAhead::Below(const Job& job, const std::wstring& prefix) {
    return job.source.size() > prefix.size() && job.source.compare(0, prefix.size(), prefix) == 0;
}

DirectoriesAhead::JobList::iterator DirectoriesAhead::PlaceFor(const std::wstring& source) {
    const std::wstring prefix = Prefix(source);
    auto place = plan_.begin();
    for (auto at = plan_.begin(); at != plan_.end(); ++at)
        if ((*at)->source == source || Below(**at, prefix)) place = std::next(at);
    return place;
}

bool DirectoriesAhead::MakeRoom(JobList::iterator place) {
    if (plan_.size() < kPlanned) return true;
    // The walk comes to those further on later: one that has not begun,
    // below a new directory, makes room; that directory's level hands it
    // again when the walk is there.
    if (place == plan_.end()) return false;
    for (auto at = std::prev(plan_.end()); at != place; --at) {
        if ((*at)->state != Job::State::Waiting || (*at)->taken || !(*at)->name.empty()) continue;
        (*at)->dropped = true;
        plan_.erase(at);
        return true;
    }
    return false;
}

bool DirectoriesAhead::Planned(const std::wstring& source) const {
    for (const auto& job : plan_)
        if (job->source == source) return true;
    return false;
}

void DirectoriesAhead::Remove(JobList::iterator at, std::vector<std::shared_ptr<PreparedFiles>>& dropped) {
    Job& job = **at;
    job.dropped = true;
    // One under way is discarded by its worker; one the walk waits for and
    // that never began gives nothing.
    if (job.state == Job::State::Done) {
        dropped.push_back(std::move(job.files));
        --busy_;
    } else if (job.state == Job::State::Waiting && job.taken) {
        job.taken->set_value(nullptr);
        job.taken.reset();
    }
    plan_.erase(at);
}

void DirectoriesAhead::Pump(std::unique_lock<std::mutex>& lock) {
    if (stopped_ || !pool_) return;
    std::size_t waiting = 0;
    std::size_t at = 0;
    for (auto job = plan_.begin(); job != plan_.end() && at < kDirectoriesAhead; ++job, ++at)
        if ((*job)->state == Job::State::Waiting && !(*job)->parked) ++waiting;
    const std::size_t room = busy_ < kDirectoriesAhead ? kDirectoriesAhead - busy_ : 0;
    std::size_t wanted = std::min(waiting, room);
    // One the walk waits for begins whatever the room.
    if (wanted == 0 && std::any_of(plan_.begin(), plan_.end(), [](const std::shared_ptr<Job>& job) {
            return job->taken && job->state == Job::State::Waiting;
        })) {
        wanted = 1;
    }
    if (queued_ >= wanted) return;
    const std::size_t more = wanted - queued_;
    queued_ = wanted;
    // Given to the pool without the lock: a pool without a thread runs the
    // task at once, here. Stop waits for this.
    ++submitting_;
    lock.unlock();
    for (std::size_t i = 0; i < more; ++i) {
        pool_->Submit<bool>([this] {
            RunOne();
            return true;
        });
    }
    lock.lock();
    if (--submitting_ == 0) submitted_.notify_all();
}

void DirectoriesAhead::RunOne() {
    std::shared_ptr<Job> job;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --queued_;
        if (stopped_) return;
        // One the walk waits for first, then the next few in its order.
        for (const auto& next : plan_) {
            if (next->taken && next->state == Job::State::Waiting) {
                job = next;
                break;
            }
        }
        std::size_t at = 0;
        for (auto next = plan_.begin();
             !job && busy_ < kDirectoriesAhead && next != plan_.end() && at < kDirectoriesAhead; ++next, ++at) {
            if ((*next)->state == Job::State::Waiting && !(*next)->parked) job = *next;
        }
        if (!job) return;
        job->state = Job::State::Running;
        ++busy_;
    }
    std::vector<std::wstring> subdirectories;
    bool foundNearing = false;
    std::shared_ptr<PreparedFiles> files;
    std::exception_ptr outOfMemory;
    try {
        files = PrepareDirectory(job_.os, job->above, job->name, job->source, job->target, mask_,
                                 job_.settings.SearchAttributes, *stopping_, job->nearing, foundNearing,
                                 job->belowNew ? nullptr : &subdirectories);
    } catch (const std::bad_alloc&) {
        // Its copies made so far vanish with their handles; no subdirectory
        // goes ahead from it.
        outOfMemory = std::current_exception();
        subdirectories.clear();
        foundNearing = false;
    }
    std::vector<std::shared_ptr<PreparedFiles>> dropped;
    std::unique_lock<std::mutex> lock(mutex_);
    dropped.push_back(files);
    if (foundNearing && !job->dropped && !stopped_) {
        // The walk's take or drop tells whose it is; after a take it is the
        // walk's, and the job is made again, waited for.
        job->state = Job::State::Waiting;
        job->parked = true;
        --busy_;
        if (job->taken) {
            job->name.clear();
            plan_.push_front(job);
        }
        Pump(lock);
        return;
    }
    dropped.clear();
    job->state = Job::State::Done;
    const bool handedOver = job->taken != nullptr;
    if (handedOver) {
        if (outOfMemory)
            job->taken->set_exception(outOfMemory);
        else
            job->taken->set_value(files);
        job->taken.reset();
        --busy_;
    } else if (job->dropped || stopped_) {
        dropped.push_back(std::move(files));
        --busy_;
    } else {
        job->files = std::move(files);
        job->outOfMemory = outOfMemory;
    }
    const PathStyle& style = job_.style();
    // A lone subdirectory is handed by the walk's level one step later, as
    // its parent's was: a branch of single folders keeps one job ahead.
    if (!job->dropped && !stopped_ && !job->childrenPlanned && !job->belowNew && subdirectories.size() > 1) {
        job->childrenPlanned = true;
        const auto place = PlaceFor(job->source);
        for (const std::wstring& name : subdirectories) {
            auto child = std::make_shared<Job>();
            child->source = JoinPath(job->source, name, style);
            if (Planned(child->source)) continue;
            if (!MakeRoom(place)) break;
            child->target = JoinPath(job->target, name, style);
            child->above = job->above;
            child->belowNew = true;
            plan_.insert(place, std::move(child));
        }
    }
    // One the walk took before it began leaves the plan now.
    if (handedOver && !job->dropped) {
        const auto itself = std::find(plan_.begin(), plan_.end(), job);
        if (itself != plan_.end()) plan_.erase(itself);
    }
    // Copies of a directory the walk comes to later than the next few are
    // given back, to be made again when it nears.
    std::size_t at = 0;
    for (auto& later : plan_) {
        if (at++ < kDirectoriesAhead || later->state != Job::State::Done) continue;
        dropped.push_back(std::move(later->files));
        later->outOfMemory = nullptr;
        later->state = Job::State::Waiting;
        --busy_;
    }
    Pump(lock);
}

void DirectoriesAhead::HandAhead(const std::shared_ptr<TargetDirectory>& dir, const std::wstring& source,
                                 const std::wstring& target, const std::vector<std::wstring>& names, std::size_t next,
                                 std::size_t& handed, const std::vector<bool>* standing) {
    if (handed < next) handed = next;
    if (!pool_ || !dir || handed >= names.size()) return;
    const PathStyle& style = job_.style();
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return;
    const auto place = PlaceFor(source);
    while (handed < names.size()) {
        const std::wstring& name = names[handed];
        if (name == kOldVersionMarker || (standing && handed < standing->size() && (*standing)[handed])) {
            ++handed;
            continue;
        }
        auto job = std::make_shared<Job>();
        job->source = JoinPath(source, name, style);
        if (!Planned(job->source) && !MakeRoom(place)) break;
        ++handed;
        if (Planned(job->source)) continue;
        job->target = JoinPath(target, name, style);
        job->above = dir;
        job->name = name;
        plan_.insert(place, std::move(job));
    }
    Pump(lock);
}

void DirectoriesAhead::Nearing(const std::wstring& source) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& job : plan_) {
        if (job->source != source) continue;
        job->nearing.store(true);
        return;
    }
}

PreparedFilesFuture DirectoriesAhead::Take(const std::wstring& source) {
    std::vector<std::shared_ptr<PreparedFiles>> dropped;
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = plan_.begin();
    while (found != plan_.end() && (*found)->source != source) ++found;
    if (found == plan_.end()) return {};
    // The walk has passed those before it.
    while (plan_.begin() != found) Remove(plan_.begin(), dropped);
    const std::shared_ptr<Job> job = *found;
    PreparedFilesFuture files;
    if (job->state == Job::State::Done) {
        std::promise<std::shared_ptr<PreparedFiles>> made;
        if (job->outOfMemory)
            made.set_exception(job->outOfMemory);
        else
            made.set_value(std::move(job->files));
        files = made.get_future();
        --busy_;
        plan_.erase(found);
    } else {
        // Its worker hands the copies over; one not begun yet stays first in
        // the plan until a worker has made them.
        job->taken = std::make_shared<std::promise<std::shared_ptr<PreparedFiles>>>();
        files = job->taken->get_future();
        if (job->state == Job::State::Running) plan_.erase(found);
        // The walk has made its directory: there is nothing to look for.
        if (job->state == Job::State::Waiting) job->name.clear();
    }
    Pump(lock);
    return files;
}

void DirectoriesAhead::Drop(const std::wstring& source, bool itself) {
    std::vector<std::shared_ptr<PreparedFiles>> dropped;
    std::unique_lock<std::mutex> lock(mutex_);
    if (itself) {
        auto found = plan_.begin();
        while (found != plan_.end() && (*found)->source != source) ++found;
        if (found != plan_.end())
            while (plan_.begin() != found) Remove(plan_.begin(), dropped);
    }
    const std::wstring prefix = Prefix(source);
    for (auto at = plan_.begin(); at != plan_.end();) {
        const auto next = std::next(at);
        if ((itself && (*at)->source == source) || Below(**at, prefix)) Remove(at, dropped);
        at = next;
    }
    Pump(lock);
}

void DirectoriesAhead::Stop() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_ = true;
        stopping_->store(true);
        submitted_.wait(lock, [this] { return submitting_ == 0; });
    }
    pool_.reset();
    std::vector<std::shared_ptr<PreparedFiles>> dropped;
    const std::lock_guard<std::mutex> lock(mutex_);
    while (!plan_.empty()) Remove(plan_.begin(), dropped);
}

bool CopiesAhead::MustWait(const std::wstring& folded) const {
    for (const auto& p : pending_)
        if (p.folded == folded) return true;
    return false;
}

bool CopiesAhead::HasPrepared(const std::wstring& name) {
    return TakeFiles() && files_->copies.count(name) != 0;
}

void CopiesAhead::Add(wchar_t sign, std::wstring source, std::wstring name, std::wstring folded, bool targetMayBeFile,
                      bool unlooked) {
    Pending p{sign, std::move(source), std::move(name), std::move(folded), targetMayBeFile, unlooked, {}, {}};
    // The first file waits for a second: a lone one handed to a worker
    // would be waited for at once, which costs more than its copy in
    // order on the walk's thread. A failure ahead met in taking a prepared
    // copy leaves the file to the walk's order.
    if (!TakePrepared(p) && pool_ && !pending_.empty()) {
        if (pending_.size() == 1 && !pending_.front().copy.valid() && !pending_.front().made) {
            Submit(pending_.front());
        }
        Submit(p);
    }
    pending_.push_back(std::move(p));
    if (pending_.size() >= kAheadWindow) PlaceFront();
}

void CopiesAhead::Submit(Pending& p) {
    Platform& os = job_.os;
    TargetDirectory& dir = *level_.dir;
    const std::wstring target = level_.PathOf(p.name, job_.style());
    const CopyPlan plan{kLargestAhead, true};
    p.copy = pool_->Submit<std::shared_ptr<PreparedCopy>>(
        [&os, &dir, source = p.sourcePath, name = p.name, target, targetMayBeFile = p.targetMayBeFile, plan] {
            return std::make_shared<PreparedCopy>(PrepareCopy(os, dir, source, name, target, targetMayBeFile, plan));
        });
}

bool CopiesAhead::TakeFiles() {
    // A job may give nothing; only one that ran out of memory stops the work ahead.
    if (prepared_.valid()) {
        try {
            files_ = prepared_.get();
        } catch (const std::bad_alloc&) {
            StopAhead();
        }
    }
    return files_ != nullptr;
}

bool CopiesAhead::TakePrepared(Pending& p) {
    if (!TakeFiles()) return false;
    const auto found = files_->copies.find(p.name);
    if (found == files_->copies.end()) return false;
    p.made = std::make_shared<PreparedCopy>(std::move(found->second));
    files_->copies.erase(found);
    return true;
}

void CopiesAhead::PlaceFront() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    if (!p.copy.valid() && !p.made) {
        transfer_(p.sign, p.sourcePath, p.name, p.targetMayBeFile, nullptr, p.unlooked);
        return;
    }
    if (!p.made) p.made = Taken(p.copy);
    if (!p.made) {
        StopAhead();
        transfer_(p.sign, p.sourcePath, p.name, p.targetMayBeFile, nullptr, p.unlooked);
        return;
    }
    AheadCopy ahead{std::move(*p.made), [this] { StopAhead(); }};
    // Where no copy can be made ahead, none is tried again.
    if (ahead.copy.vanishingRefused) StopAhead();
    const CopyResult made = ahead.copy.result;
    if (made != CopyResult::CopyDone && made != CopyResult::CopyLeftToOrder && made != CopyResult::CopySamePath) {
        // What failed ahead is tried again in order, as the walk alone
        // would: with no other copy of this run beside it.
        DiscardCopy(ahead.copy);
        StopAhead();
        transfer_(p.sign, p.sourcePath, p.name, p.targetMayBeFile, nullptr, p.unlooked);
        return;
    }
    transfer_(p.sign, p.sourcePath, p.name, p.targetMayBeFile, &ahead, p.unlooked);
}

// Every copy made ahead and not yet placed is thrown away and made again
// in order; the rest of the pass copies in order.
void CopiesAhead::StopAhead() {
    if (directories_) directories_->Stop();
    pool_.reset();
    for (auto& p : pending_) {
        // What is left goes in order.
        if (p.made) DiscardCopy(*p.made);
        p.made.reset();
        if (!p.copy.valid()) continue;
        if (const std::shared_ptr<PreparedCopy> copy = Taken(p.copy)) DiscardCopy(*copy);
    }
    prepared_ = {};
    files_.reset();
}

}  // namespace zunda

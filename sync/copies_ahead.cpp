#include "sync/copies_ahead.h"

#include <algorithm>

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
// Directory jobs handed and not yet taken, at most, and what one job copies
// at most; the rest of a larger directory goes ahead a file at a time. Each
// copy holds its file open until it is placed.
constexpr std::size_t kDirectoriesAhead = 10;
constexpr std::size_t kFilesPerJob = 64;
constexpr double kBytesPerJob = 32.0 * (1 << 20);

// A directory job: the files of source copied for the entry name of above
// (its path target), when nothing stands there yet.
std::shared_ptr<PreparedFiles> PrepareDirectory(Platform& os, const std::shared_ptr<TargetDirectory>& above,
                                                const std::wstring& name, const std::wstring& source,
                                                const std::wstring& target, const std::wstring& mask,
                                                std::uint32_t attributes, const std::atomic<bool>& stopped) {
    auto files = std::make_shared<PreparedFiles>();
    files->above = above;
    // An existing target is the file phase's: its ages decide what is copied.
    if (stopped || PresenceIn(os, *above, above->Path(), name) != Presence::Missing) return files;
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
        if (refused || (made != CopyResult::CopyDone && made != CopyResult::CopyLeftToOrder)) break;
    }
    return files;
}

}  // namespace

void DirectoriesAhead::HandAhead(std::size_t depth, const std::shared_ptr<TargetDirectory>& dir,
                                 const std::wstring& source, const std::wstring& target,
                                 const std::vector<std::wstring>& names, std::size_t next, std::size_t& handed,
                                 const std::vector<bool>* standing) {
    if (handed < next) handed = next;
    if (!pool_ || !dir) return;
    Platform& os = job_.os;
    const PathStyle& style = job_.style();
    while (handed < names.size() && jobs_.size() < kDirectoriesAhead) {
        const std::size_t index = handed++;
        const std::wstring& name = names[index];
        if (name == kOldVersionMarker || (standing && index < standing->size() && (*standing)[index])) continue;
        auto files = pool_->Submit<std::shared_ptr<PreparedFiles>>(
            [&os, above = dir, name, source = JoinPath(source, name, style), target = JoinPath(target, name, style),
             mask = mask_, attributes = job_.settings.SearchAttributes, stopped = stopped_] {
                return PrepareDirectory(os, above, name, source, target, mask, attributes, *stopped);
            });
        jobs_.push_back({depth, index, std::move(files)});
    }
}

PreparedFilesFuture DirectoriesAhead::Take(std::size_t depth, std::size_t index) {
    for (auto job = jobs_.begin(); job != jobs_.end(); ++job) {
        if (job->depth != depth || job->index != index) continue;
        PreparedFilesFuture files = std::move(job->files);
        jobs_.erase(job);
        return files;
    }
    return {};
}

void DirectoriesAhead::DropLevel(std::size_t depth) {
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [depth](const Job& job) { return job.depth >= depth; }),
                jobs_.end());
}

void DirectoriesAhead::Stop() {
    stopped_->store(true);
    pool_.reset();
    jobs_.clear();
}

bool CopiesAhead::MustWait(const std::wstring& folded) const {
    for (const auto& p : pending_)
        if (p.folded == folded) return true;
    return false;
}

bool CopiesAhead::HasPrepared(const std::wstring& name) {
    if (prepared_.valid()) files_ = prepared_.get();
    return files_ && files_->copies.count(name) != 0;
}

void CopiesAhead::Add(wchar_t sign, std::wstring source, std::wstring name, std::wstring folded, bool targetMayBeFile,
                      bool unlooked) {
    Pending p{sign, std::move(source), std::move(name), std::move(folded), targetMayBeFile, unlooked, {}, {}};
    if (TakePrepared(p)) {
        pending_.push_back(std::move(p));
        if (pending_.size() >= kAheadWindow) PlaceFront();
        return;
    }
    // The first file waits for a second: a lone one handed to a worker
    // would be waited for at once, which costs more than its copy in
    // order on the walk's thread.
    if (pending_.empty()) {
        pending_.push_back(std::move(p));
        return;
    }
    if (pending_.size() == 1 && !pending_.front().copy.valid() && !pending_.front().made) Submit(pending_.front());
    Submit(p);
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

bool CopiesAhead::TakePrepared(Pending& p) {
    if (prepared_.valid()) files_ = prepared_.get();
    if (!files_) return false;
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
    AheadCopy ahead{std::move(p.made ? *p.made : *p.copy.get()), [this] { StopAhead(); }};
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
        const std::shared_ptr<PreparedCopy> copy = p.copy.get();
        DiscardCopy(*copy);
    }
    prepared_ = {};
    files_.reset();
}

}  // namespace zunda

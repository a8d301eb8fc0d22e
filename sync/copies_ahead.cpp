#include "sync/copies_ahead.h"

namespace zunda {

namespace {

// Copies under way or waiting to be put in place, at most.
constexpr std::size_t kAheadWindow = 64;
// A larger file is copied in the walk's order, so that at most one large
// copy is under way when a run is stopped.
constexpr std::uint64_t kLargestAhead = 1 << 20;

}  // namespace

bool CopiesAhead::MustWait(const std::wstring& folded) const {
    for (const auto& p : pending_)
        if (p.folded == folded) return true;
    return false;
}

void CopiesAhead::Add(wchar_t sign, std::wstring source, std::wstring name, std::wstring folded, bool targetMayBeFile) {
    Pending p{sign, std::move(source), std::move(name), std::move(folded), targetMayBeFile, {}};
    // The first file waits for a second: a lone one handed to a worker
    // would be waited for at once, which costs more than its copy in
    // order on the walk's thread.
    if (pending_.empty()) {
        pending_.push_back(std::move(p));
        return;
    }
    if (pending_.size() == 1 && !pending_.front().copy.valid()) Submit(pending_.front());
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

void CopiesAhead::PlaceFront() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    if (!p.copy.valid()) {
        transfer_(p.sign, p.sourcePath, p.name, p.targetMayBeFile, nullptr);
        return;
    }
    AheadCopy ahead{std::move(*p.copy.get()), [this] { StopAhead(); }};
    // Where no copy can be made ahead, none is tried again.
    if (ahead.copy.vanishingRefused) StopAhead();
    const CopyResult made = ahead.copy.result;
    if (made != CopyResult::CopyDone && made != CopyResult::CopyLeftToOrder && made != CopyResult::CopySamePath) {
        // What failed ahead is tried again in order, as the walk alone
        // would: with no other copy of this run beside it.
        DiscardCopy(ahead.copy);
        StopAhead();
        transfer_(p.sign, p.sourcePath, p.name, p.targetMayBeFile, nullptr);
        return;
    }
    transfer_(p.sign, p.sourcePath, p.name, p.targetMayBeFile, &ahead);
}

// Every copy made ahead and not yet placed is thrown away and made again
// in order; the rest of the pass copies in order.
void CopiesAhead::StopAhead() {
    for (auto& p : pending_) {
        if (!p.copy.valid()) continue;
        const std::shared_ptr<PreparedCopy> copy = p.copy.get();
        DiscardCopy(*copy);
    }
    pool_.reset();
}

}  // namespace zunda

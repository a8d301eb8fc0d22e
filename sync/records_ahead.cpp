#include "sync/records_ahead.h"

#include <utility>

namespace zunda {

namespace {

// Records are small and their creates meet in one directory: a few threads
// keep ahead of the one that moves.
constexpr unsigned kRecordThreads = 3;
// Entries given to a worker at once: a wake-up costs more than a record.
constexpr std::size_t kRecordBatch = 8;

}  // namespace

class RecordsAhead::Slot {
public:
    enum class State { Asked, Making, Made, Taken };
    State state = State::Asked;
    std::unique_ptr<PreparedRemoval> made;
    std::optional<std::uint32_t> attributes;
};

std::unique_ptr<RecordsAhead> RecordsAhead::For(Platform& os, Removal removal) {
    if (!os.ConcurrentCalls() || !os.PreparesRemoval(removal)) return nullptr;
    return std::make_unique<RecordsAhead>(os, removal);
}

RecordsAhead::RecordsAhead(Platform& os, Removal removal)
    : os_(os), removal_(removal), pool_(std::make_unique<WorkPool>(kRecordThreads)) {}

RecordsAhead::~RecordsAhead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    pool_.reset();
}

void RecordsAhead::Ask(const std::vector<Asked>& entries) {
    for (std::size_t at = 0; at < entries.size(); at += kRecordBatch) {
        auto jobs = std::make_shared<std::vector<Job>>();
        for (std::size_t i = at; i < entries.size() && i < at + kRecordBatch; ++i) {
            *entries[i].slot = std::make_shared<Slot>();
            jobs->push_back(Job{*entries[i].slot, entries[i].dir, entries[i].name, entries[i].isFile});
        }
        pool_->Submit<bool>([this, jobs] {
            for (const Job& job : *jobs) Make(job);
            return true;
        });
    }
}

void RecordsAhead::Make(const Job& job) {
    Slot& slot = *job.slot;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (closing_ || slot.state != Slot::State::Asked) return;
        slot.state = Slot::State::Making;
    }
    std::unique_ptr<PreparedRemoval> made;
    std::optional<std::uint32_t> attributes;
    try {
        made = os_.PrepareRemoval(*job.dir, job.name, removal_);
        // A look, as those of both trees ahead of the walk: the removal then
        // makes only its change.
        std::uint32_t found = 0;
        if (job.isFile && os_.GetAttributesIn(*job.dir, job.name, found) == Error::None) attributes = found;
    } catch (...) {
        // Nothing ready: the removal does it all itself.
    }
    bool waited = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot.made = std::move(made);
        slot.attributes = attributes;
        slot.state = Slot::State::Made;
        waited = waiting_;
    }
    if (waited) made_.notify_all();
}

std::unique_ptr<PreparedRemoval> RecordsAhead::Take(Slot& slot, std::optional<std::uint32_t>* attributes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (slot.state == Slot::State::Making) {
        waiting_ = true;
        made_.wait(lock, [&] { return slot.state != Slot::State::Making; });
        waiting_ = false;
    }
    slot.state = Slot::State::Taken;
    if (attributes != nullptr) *attributes = slot.attributes;
    return std::move(slot.made);
}

}  // namespace zunda

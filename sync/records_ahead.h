// The parts of the mirror's removals that may be made ahead on a few worker
// threads while the removals themselves go in order (the trash's records,
// where the platform writes them ahead, and the look at a file's
// attributes). Each is asked for by a slot, taken by its removal just before
// it is made, and dropped right after: what a removal did not use is taken
// back then.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fileops/work_pool.h"
#include "platform/platform.h"

namespace zunda {

class RecordsAhead {
public:
    class Slot;

    // Null where the platform makes nothing ready for that removal.
    static std::unique_ptr<RecordsAhead> For(Platform& os, Removal removal);
    RecordsAhead(Platform& os, Removal removal);
    // Waits for the work under way; work not begun is never made.
    ~RecordsAhead();
    RecordsAhead(const RecordsAhead&) = delete;
    RecordsAhead& operator=(const RecordsAhead&) = delete;

    struct Asked {
        std::shared_ptr<TargetDirectory> dir;
        std::wstring name;
        bool isFile;                  // its attributes are looked at too
        std::shared_ptr<Slot>* slot;  // where the slot goes
    };
    // Asks for the removals of those entries to be made ready, in their
    // order, a few to a worker.
    void Ask(const std::vector<Asked>& entries);
    // What was made ready for the slot, waiting while it is being made;
    // null where it was not begun, which it then never is. With attributes,
    // where the file's were looked at ahead, they are given there.
    std::unique_ptr<PreparedRemoval> Take(Slot& slot, std::optional<std::uint32_t>* attributes = nullptr);

private:
    struct Job {
        std::shared_ptr<Slot> slot;
        std::shared_ptr<TargetDirectory> dir;
        std::wstring name;
        bool isFile;
    };
    void Make(const Job& job);

    Platform& os_;
    const Removal removal_;
    std::mutex mutex_;
    std::condition_variable made_;
    bool closing_ = false;
    bool waiting_ = false;  // a removal waits for its record
    // Last: its workers are gone before anything above.
    std::unique_ptr<WorkPool> pool_;
};

}  // namespace zunda

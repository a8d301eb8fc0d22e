// Looks at target directories made ahead of the walk on worker threads: the
// listing of a directory with the kind and last-write time of each entry.
// The walk is the only writer of the target, and it changes a directory only
// while it is at it, so a look taken ahead stays true for every entry the
// walk has not changed since. Every change the walk makes goes through the
// platform these looks give the pass, which forgets what each change touched;
// a look is only ever read, never written through.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fileops/work_pool.h"
#include "platform/platform.h"

namespace zunda {

class TargetLooks {
public:
    explicit TargetLooks(Platform& os);
    // Waits for the looks under way.
    ~TargetLooks();
    TargetLooks(const TargetLooks&) = delete;
    TargetLooks& operator=(const TargetLooks&) = delete;

    // The platform a pass makes every call through, so that each change of
    // the target reaches the looks.
    Platform& Os();

    // Looks ahead at the subdirectories of parent that the walk enters next:
    // names[from] and a few after it. looked is how far the looks of these
    // names have been started; a name already started is not looked at
    // again.
    void LookAhead(const std::shared_ptr<TargetDirectory>& parent, const std::vector<std::wstring>& names,
                   std::size_t from, std::size_t& looked);

    // The look at the directory the walk has just opened, as a handle that
    // answers from the look what the look holds and asks dir the rest; null
    // when no look of that very directory is ready to use. Valid while dir
    // is.
    std::unique_ptr<DirectoryHandle> Take(TargetDirectory& dir);

    struct Look;

private:
    class WatchedPlatform;
    friend class WatchedPlatform;

    // The walk changed name in the directory dir (or made or removed it).
    void Changed(TargetDirectory& dir, const std::wstring& name);
    // Waits until no look holds the subdirectory name of dir open.
    void LetGoOf(TargetDirectory& dir, const std::wstring& name);
    void Forget(const std::shared_ptr<Look>& look);
    void Start(const std::shared_ptr<TargetDirectory>& parent, std::vector<std::shared_ptr<Look>> batch);

    Platform& os_;
    std::unique_ptr<WatchedPlatform> watched_;
    // Looks started and not yet taken, and the ones in use, oldest first.
    std::mutex mutex_;
    // Entries all looks hold.
    std::atomic<std::size_t> budget_{0};
    std::vector<std::shared_ptr<Look>> looks_;
    // Looks the walk is done with, for the next task to free.
    std::vector<std::shared_ptr<Look>> done_;
    // Looks that may be under way, given up ones too.
    std::vector<std::weak_ptr<Look>> started_;
    std::unique_ptr<WorkPool> pool_;
};

}  // namespace zunda

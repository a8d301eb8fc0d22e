// Directories that a mirror removes for good, each removed whole on a worker
// thread of its own. No prompt can come between them, so they may go in any
// order; their lines and warnings are written in the order of the entries,
// as one removal at a time writes them. Files stay with the walk: threads
// removing files of one directory wait on its lock, and cost more than they
// save.
#pragma once

#include <deque>
#include <future>
#include <string>

#include "fileops/work_pool.h"
#include "sync/pass_context.h"
#include "sync/target_steps.h"

namespace zunda {

// The line of a removal, or its warning when the entry stayed.
void ReportRemoval(const PassContext& job, const std::wstring& path, bool removed, const wchar_t* line);

class RemovalsAhead {
public:
    // Without a pool nothing runs ahead (On is false).
    RemovalsAhead(const PassContext& job, TargetLevel& level, WorkPool* pool) : job_(job), level_(level), pool_(pool) {}
    ~RemovalsAhead() { Finish(); }
    RemovalsAhead(const RemovalsAhead&) = delete;
    RemovalsAhead& operator=(const RemovalsAhead&) = delete;

    bool On() const { return pool_ != nullptr && level_.dir != nullptr; }
    // Removes the directory for good on the pool; its line comes once those
    // of the entries before it are written.
    void Add(const std::wstring& name, const wchar_t* line);
    // Writes the lines of every removal given; called before any other line
    // of the pass and at its end.
    void Finish();

private:
    struct Pending {
        std::wstring path;
        const wchar_t* line;
        std::future<bool> removed;
    };
    void WriteFront();

    const PassContext& job_;
    TargetLevel& level_;
    WorkPool* pool_;
    std::deque<Pending> pending_;
};

}  // namespace zunda

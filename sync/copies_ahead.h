// Copies of the selected files of a directory made ahead of the walk on a
// pool, put in place in the order of their lines.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "fileops/file_copy.h"
#include "fileops/work_pool.h"
#include "sync/pass_context.h"
#include "sync/target_steps.h"

namespace zunda {

// A copy made ahead of the walk for the transfer in order; discardOthers is
// called before the file is copied in order after all, so that no other copy
// made ahead stands beside it (a full disk then fails where the walk alone
// fails).
struct AheadCopy {
    PreparedCopy copy;
    std::function<void()> discardOthers;
};

// The walk's transfer of one file, with the copy made ahead for it or none.
using TransferInOrder = std::function<void(wchar_t sign, const std::wstring& source, const std::wstring& name,
                                           bool targetMayBeFile, AheadCopy* ahead)>;

// The selected files of one directory whose copies run ahead on the pool,
// put in place in the order of their lines. Only copies into files of their
// own that vanish with the run go ahead; every change a user sees is made
// by transfer, in order. The pool is the walk's: a failure ahead ends it.
class CopiesAhead {
public:
    CopiesAhead(const PassContext& job, std::unique_ptr<WorkPool>& pool, TargetLevel& level, TransferInOrder transfer)
        : job_(job), pool_(pool), level_(level), transfer_(std::move(transfer)) {}
    ~CopiesAhead() { PlaceAll(); }

    bool On() const { return pool_ != nullptr && level_.dir != nullptr; }
    // Copies run ahead, or some still wait to be put in place.
    bool Busy() const { return On() || !pending_.empty(); }

    // Two names that one file system may take for the same wait for the
    // copies before them.
    bool MustWait(const std::wstring& folded) const;

    void Add(wchar_t sign, std::wstring source, std::wstring name, std::wstring folded, bool targetMayBeFile);

    void PlaceAll() {
        while (!pending_.empty()) PlaceFront();
    }

private:
    struct Pending {
        wchar_t sign;
        std::wstring sourcePath, name, folded;
        bool targetMayBeFile;
        std::future<std::shared_ptr<PreparedCopy>> copy;
    };

    void Submit(Pending& p);
    void PlaceFront();
    void StopAhead();

    const PassContext& job_;
    std::unique_ptr<WorkPool>& pool_;
    TargetLevel& level_;
    TransferInOrder transfer_;
    std::deque<Pending> pending_;
};

}  // namespace zunda

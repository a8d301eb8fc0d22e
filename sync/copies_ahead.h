// Copies of the selected files of a directory made ahead of the walk on a
// pool, put in place in the order of their lines.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
// unlooked: the walk did not look at the target, for a file a directory job
// copied into a directory the walk made (see CopiesAhead::Add).
using TransferInOrder = std::function<void(wchar_t sign, const std::wstring& source, const std::wstring& name,
                                           bool targetMayBeFile, AheadCopy* ahead, bool unlooked)>;

// The copies a directory job made of the files of a target directory that
// was not there yet, by name, each in a vanishing file of the directory
// above it (the directory itself is made by the walk, in order).
struct PreparedFiles {
    std::shared_ptr<TargetDirectory> above;  // outlives the copies
    std::map<std::wstring, PreparedCopy> copies;
};
using PreparedFilesFuture = std::future<std::shared_ptr<PreparedFiles>>;

// Whole directories handed to the pool ahead of the walk, in its order: each
// job lists a subdirectory of a held level with the search of the file phase
// and, when its target is not there, copies every file it lists. The walk
// takes a job's copies when it has made that target directory itself, and
// drops them otherwise. A job is known by the depth of its level and the
// index of its subdirectory there.
class DirectoriesAhead {
public:
    DirectoriesAhead(const PassContext& job, std::unique_ptr<WorkPool>& pool, const std::wstring& mask)
        : job_(job), pool_(pool), mask_(mask) {}
    ~DirectoriesAhead() { Stop(); }

    // Jobs for the subdirectories from next on of the level held as dir
    // (its paths source and target), as far as there is room; handed counts
    // the level's subdirectories already handed or passed over. Where
    // standing is true for a name, its target is known to be there already.
    void HandAhead(std::size_t depth, const std::shared_ptr<TargetDirectory>& dir, const std::wstring& source,
                   const std::wstring& target, const std::vector<std::wstring>& names, std::size_t next,
                   std::size_t& handed, const std::vector<bool>* standing = nullptr);
    // The job's copies (an invalid future where none was handed).
    PreparedFilesFuture Take(std::size_t depth, std::size_t index);
    void Drop(std::size_t depth, std::size_t index) { Take(depth, index); }
    // The jobs of a level the walk leaves.
    void DropLevel(std::size_t depth);
    // Ends all work ahead: no job starts or goes on, every copy is discarded.
    void Stop();

private:
    struct Job {
        std::size_t depth, index;
        PreparedFilesFuture files;
    };

    const PassContext& job_;
    std::unique_ptr<WorkPool>& pool_;
    const std::wstring& mask_;
    std::deque<Job> jobs_;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

// The selected files of one directory whose copies run ahead on the pool,
// put in place in the order of their lines. Only copies into files of their
// own that vanish with the run go ahead; every change a user sees is made
// by transfer, in order. The pool is the walk's: a failure ahead ends it,
// and the directory jobs with it. The copies a job made for this directory
// are taken by name.
class CopiesAhead {
public:
    CopiesAhead(const PassContext& job, std::unique_ptr<WorkPool>& pool, TargetLevel& level, TransferInOrder transfer,
                DirectoriesAhead* directories = nullptr, PreparedFilesFuture prepared = {})
        : job_(job),
          pool_(pool),
          level_(level),
          transfer_(std::move(transfer)),
          directories_(directories),
          prepared_(std::move(prepared)) {}
    ~CopiesAhead() { PlaceAll(); }

    bool On() const { return pool_ != nullptr && level_.dir != nullptr; }
    // Copies run ahead, or some still wait to be put in place.
    bool Busy() const { return On() || !pending_.empty(); }

    // Two names that one file system may take for the same wait for the
    // copies before them.
    bool MustWait(const std::wstring& folded) const;

    // Whether a directory job copied the file of that name: its target
    // directory was made by the walk in this run.
    bool HasPrepared(const std::wstring& name);

    // unlooked: the walk did not look at the target; the transfer then
    // puts the copy only where nothing stands, and looks where something
    // does.
    void Add(wchar_t sign, std::wstring source, std::wstring name, std::wstring folded, bool targetMayBeFile,
             bool unlooked = false);

    void PlaceAll() {
        while (!pending_.empty()) PlaceFront();
    }

private:
    struct Pending {
        wchar_t sign;
        std::wstring sourcePath, name, folded;
        bool targetMayBeFile;
        bool unlooked;
        std::future<std::shared_ptr<PreparedCopy>> copy;
        // A directory job's copy, made already: no hand-over to wait for.
        std::shared_ptr<PreparedCopy> made;
    };

    void Submit(Pending& p);
    // Takes the copy a directory job made of the file.
    bool TakePrepared(Pending& p);
    void PlaceFront();
    void StopAhead();

    const PassContext& job_;
    std::unique_ptr<WorkPool>& pool_;
    TargetLevel& level_;
    TransferInOrder transfer_;
    DirectoriesAhead* directories_;
    PreparedFilesFuture prepared_;
    std::shared_ptr<PreparedFiles> files_;
    std::deque<Pending> pending_;
};

}  // namespace zunda

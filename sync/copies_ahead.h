// Copies of the selected files of a directory made ahead of the walk on a
// pool, put in place in the order of their lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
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
    // Made by the walk itself, one at a time: what came of it stands, and a
    // failure is not made again.
    bool inOrder = false;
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
// and, when its target is not there, copies every file it lists; the
// subdirectories it lists are new too and go ahead after it, before the
// level's next subdirectory, their copies made in the same held directory
// (theirs go ahead once the walk holds them).
// Jobs start in the walk's order among the next few directories it enters,
// so that the walk finds the next one made, not one far ahead. The walk
// takes a job's copies when it has made that target directory itself, and
// drops them otherwise. A job is known by its source path.
class DirectoriesAhead {
public:
    DirectoriesAhead(const PassContext& job, std::unique_ptr<WorkPool>& pool, const std::wstring& mask)
        : job_(job), pool_(pool), mask_(mask) {}
    ~DirectoriesAhead() { Stop(); }

    // Jobs for the subdirectories from next on of the level held as dir
    // (its paths source and target), as far as there is room; handed counts
    // the level's subdirectories already handed or passed over. Where
    // standing is true for a name, its target is known to be there already.
    void HandAhead(const std::shared_ptr<TargetDirectory>& dir, const std::wstring& source, const std::wstring& target,
                   const std::vector<std::wstring>& names, std::size_t next, std::size_t& handed,
                   const std::vector<bool>* standing = nullptr);
    // The walk is at the source directory: it makes its target next where
    // that is not there.
    void Nearing(const std::wstring& source);
    // The copies of the job for the source directory (an invalid future
    // where none was made or begun). The jobs before it are passed.
    PreparedFilesFuture Take(const std::wstring& source);
    // The job and those of the directories below it.
    void Drop(const std::wstring& source) { Drop(source, true); }
    // The jobs of the directories below a level the walk leaves.
    void DropLevel(const std::wstring& source) { Drop(source, false); }
    // Ends all work ahead: no job starts or goes on, every copy is discarded.
    void Stop();

private:
    struct Job;
    using JobList = std::list<std::shared_ptr<Job>>;

    void Drop(const std::wstring& source, bool itself);
    // The start of the paths below the directory source, and whether the
    // job's source is one of them.
    std::wstring Prefix(const std::wstring& source) const;
    static bool Below(const Job& job, const std::wstring& prefix);
    // Where jobs for subdirectories of source go: after those below it
    // that are there, else before every other.
    JobList::iterator PlaceFor(const std::wstring& source);
    bool Planned(const std::wstring& source) const;
    // Room for one more job at place, made where the plan is full by
    // forgetting the last one after it that a job planned and that has not
    // begun; false when there is none.
    bool MakeRoom(JobList::iterator place);
    // Takes a job out of the plan; its copies, made or to come, are dropped.
    void Remove(JobList::iterator at, std::vector<std::shared_ptr<PreparedFiles>>& dropped);
    // Starts workers for the jobs that may begin (the lock held, and let go
    // while they are given to the pool).
    void Pump(std::unique_lock<std::mutex>& lock);
    void RunOne();

    const PassContext& job_;
    std::unique_ptr<WorkPool>& pool_;
    const std::wstring& mask_;
    std::mutex mutex_;
    JobList plan_;                // in the walk's order
    std::size_t busy_ = 0;        // jobs under way or holding copies
    std::size_t queued_ = 0;      // workers asked for and not yet begun
    std::size_t submitting_ = 0;  // callers giving them to the pool
    std::condition_variable submitted_;
    bool stopped_ = false;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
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
    // A walk that ends by running out of memory puts nothing more in place.
    ~CopiesAhead() {
        if (std::uncaught_exceptions() > unwinding_) {
            StopAhead();
        } else {
            PlaceAll();
        }
    }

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
    // The copies the directory job made, once it is done; false where it
    // gave none (one that ran out of memory stops the work ahead).
    bool TakeFiles();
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
    int unwinding_ = std::uncaught_exceptions();
};

}  // namespace zunda

#include "sync/directory_pass.h"

#include <algorithm>
#include <cwctype>
#include <deque>
#include <thread>

#include "fileops/file_age.h"
#include "fileops/file_copy.h"
#include "fileops/old_versions.h"
#include "fileops/path_tests.h"
#include "fileops/work_pool.h"
#include "platform/paths.h"
#include "sync/directory_search.h"
#include "sync/mirror_pass.h"
#include "sync/target_steps.h"

namespace zunda {

std::wstring DatedFileName(const std::wstring& name, const std::wstring& stamp) {
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return name + L"@" + stamp;
    return name.substr(0, dot) + L"@" + stamp + name.substr(dot);
}

namespace {

// The walk's own guards: the pass's target and its parents (a source
// subdirectory among them holds the target, never walked), the pass's source
// and its parents (a target subdirectory among them holds the source, never
// removed), and the source directories of the current branch (link loops).
// The level's two directories are one buffer each, a name appended on the
// way down and cut off on the way back, so that depth costs one path.
// With a pool, copies run ahead of the walk until one of them fails.
struct Walk {
    const PassContext& job;
    const std::wstring& mask;
    std::vector<FileIdentity> targetChain;
    std::vector<FileIdentity> sourceChain;
    std::vector<FileIdentity> branch;
    std::wstring source;
    std::wstring target;
    std::unique_ptr<WorkPool> pool;
};

// A level whose subdirectories are being walked. Their names are read, and
// the listing closed, before the first of them is entered: no level holds a
// directory open while the levels below it run.
struct OpenLevel {
    std::vector<std::wstring> subdirectories;
    std::size_t next = 0;
    // The parent's paths, cut back to when the level is left.
    std::size_t sourceLength = 0;
    std::size_t targetLength = 0;
    bool onBranch = false;
};

constexpr unsigned kAheadThreads = 8;
// Copies under way or waiting to be put in place, at most.
constexpr std::size_t kAheadWindow = 64;
// A larger file is copied in the walk's order, as its one visible temporary
// file, so that a killed run leaves no more than that.
constexpr std::uint64_t kLargestAhead = 1 << 20;

bool Selected(const JobSettings& s, AgeRelation r) {
    return s.CopyAll || (s.AddNew && r == AgeRelation::TargetMissing) || (s.Refresh && r == AgeRelation::SourceNewer) ||
           (s.Mirror && (r == AgeRelation::SourceNewer || r == AgeRelation::TargetNewer));
}

// The per-file prompt's answer: quit, skip (false) or copy (true).
enum class Confirmation { Copy, Skip, Quit };

// Asks when told to.
Confirmation ConfirmFile(const PassContext& job, wchar_t sign, const std::wstring& source) {
    if (job.settings.PromptEachFile && job.PromptAnswer != L"A") {
        job.console.WriteHighlighted(L"\r  " + std::wstring(1, sign) + source + L"\r\n" +
                                     L"   copy Yes-No-All-Quit ? ");
        const std::wstring line = job.console.ReadAnswer();
        job.PromptAnswer = line.empty() ? L"Y" : AsciiUpper(line.substr(0, 1));
    }
    if (job.PromptAnswer == L"Q") return Confirmation::Quit;
    return job.PromptAnswer == L"Y" || job.PromptAnswer == L"A" ? Confirmation::Copy : Confirmation::Skip;
}

// Keeps the old target when asked; false when it could not be moved away.
bool KeepOldTarget(const PassContext& job, const std::wstring& target) {
    const JobSettings& s = job.settings;
    // Under mirror, v keeps nothing.
    const bool beside = s.KeepVersionsBeside && !s.Mirror;
    if (!beside && !s.KeepVersionsInDir) return true;
    if (!IsExistingFile(job.os, target)) return true;
    return KeepOldVersion(job, target, !beside);
}

// A copy made ahead of the walk for TransferFile; discardOthers is called
// before the file is copied in order after all, so that no other copy made
// ahead stands beside it (a full disk then fails where the walk alone fails).
struct AheadCopy {
    PreparedCopy copy;
    bool targetMissing;
    std::function<void()> discardOthers;
};

void TransferFile(const PassContext& job, wchar_t sign, const std::wstring& source, const std::wstring& target,
                  AheadCopy* ahead = nullptr) {
    const JobSettings& s = job.settings;
    CopyOutcome copy;
    if (s.TestOnly) {
        job.console.WriteLine(L"\r  " + source + L" " + sign + target);
    } else {
        // An old version that stayed in place must not be overwritten.
        if (!KeepOldTarget(job, target)) {
            job.console.ShowWarning(L"Unable to keep old version: " + target);
            if (ahead) DiscardCopy(job.os, ahead->copy);
            return;
        }
        if (!s.Quiet) job.console.WriteLine(L"\r  " + std::wstring(1, sign) + target);
        // Where the look made ahead found no file, there is none to unlock.
        const bool targetIsFile = ahead && ahead->targetMissing ? false : UnlockTarget(job, target);
        const auto dot = [&job] { job.console.WriteText(L"."); };
        bool placed = false;
        if (ahead && ahead->copy.result == CopyResult::CopyDone) {
            copy = PlaceCopy(job.os, ahead->copy, target);
            placed = copy.result == CopyResult::CopyDone || copy.result == CopyResult::CopyTimeNotKept;
            if (placed) job.console.WriteText(std::wstring(ahead->copy.dots, L'.'));
        }
        if (!placed) {
            if (ahead) {
                DiscardCopy(job.os, ahead->copy);
                if (ahead->copy.result != CopyResult::CopyLeftToOrder) ahead->discardOthers();
            }
            copy = CopyFileContents(job.os, source, target, dot, targetIsFile);
        }
    }
    const CopyResult result = copy.result;
    if (result == CopyResult::CopyDone || result == CopyResult::CopyTimeNotKept) {
        ++job.totals.FilesTransferred;
        job.totals.BytesTransferred += copy.bytes;
        if (result == CopyResult::CopyTimeNotKept) job.console.ShowWarning(L"Unable to set time : " + target);
    } else if (result == CopyResult::CopyReadFailed) {
        job.console.ShowWarning(L"Unable to read : " + source);
    } else if (result == CopyResult::CopyTargetFailed) {
        job.console.ShowWarning(L"Unable to write : " + source);
    } else {
        job.console.ShowWarning(L"Unable to copy: " + source + L" ---> " + target);
    }
}

std::wstring Folded(const std::wstring& name) {
    std::wstring folded = name;
    for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return folded;
}

// The selected files of one directory whose copies run ahead on the pool,
// put in place in the order of their lines. Only the copies into files of
// their own run ahead; every change a user sees is made here, in order.
class CopiesAhead {
public:
    explicit CopiesAhead(Walk& walk) : walk_(walk) {}
    ~CopiesAhead() { PlaceAll(); }

    bool On() const { return walk_.pool != nullptr; }
    // Copies run ahead, or some still wait to be put in place.
    bool Busy() const { return On() || !pending_.empty(); }

    // Two names that one file system may take for the same, or a name like
    // a copy's temporary file, wait for the copies before them.
    bool MustWait(const std::wstring& folded) const {
        if (folded.find(L"zunda-tmp") != std::wstring::npos) return !pending_.empty();
        for (const auto& p : pending_)
            if (p.folded == folded) return true;
        return false;
    }

    void Add(wchar_t sign, std::wstring source, std::wstring target, std::wstring folded, bool targetMayBeFile) {
        Pending p{sign, std::move(source), std::move(target), std::move(folded), targetMayBeFile, {}, true};
        Platform& os = walk_.job.os;
        const CopyPlan plan{kLargestAhead, true};
        // A temporary name in the listing is copied in order, alone.
        if (p.folded.find(L"zunda-tmp") != std::wstring::npos) p.ahead = false;
        if (p.ahead) {
            p.copy = walk_.pool->Submit<PreparedCopy>(
                [&os, source = p.sourcePath, target = p.targetPath, targetMayBeFile, plan] {
                    return PrepareCopy(
                        os, source, target, [] {}, targetMayBeFile, plan);
                });
        }
        pending_.push_back(std::move(p));
        if (pending_.size() >= kAheadWindow) PlaceFront();
    }

    void PlaceAll() {
        while (!pending_.empty()) PlaceFront();
    }

private:
    struct Pending {
        wchar_t sign;
        std::wstring sourcePath, targetPath, folded;
        bool targetMayBeFile;
        std::future<PreparedCopy> copy;
        bool ahead;
    };

    void PlaceFront() {
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        if (!p.ahead) {
            TransferFile(walk_.job, p.sign, p.sourcePath, p.targetPath);
            return;
        }
        AheadCopy ahead{p.copy.get(), !p.targetMayBeFile, [this] { StopAhead(); }};
        // Where no copy can be made ahead, none is tried again.
        if (ahead.copy.unnamedRefused) StopAhead();
        if (ahead.copy.result != CopyResult::CopyDone && ahead.copy.result != CopyResult::CopyLeftToOrder) {
            // What failed ahead is tried again in order, as the walk alone
            // would: with no other copy of this run beside it.
            DiscardCopy(walk_.job.os, ahead.copy);
            StopAhead();
            TransferFile(walk_.job, p.sign, p.sourcePath, p.targetPath);
            return;
        }
        TransferFile(walk_.job, p.sign, p.sourcePath, p.targetPath, &ahead);
    }

    // Every copy made ahead and not yet placed is thrown away and made again
    // in order; the rest of the pass copies in order.
    void StopAhead() {
        for (auto& p : pending_) {
            if (!p.ahead) continue;
            PreparedCopy copy = p.copy.get();
            DiscardCopy(walk_.job.os, copy);
            p.ahead = false;
        }
        walk_.pool.reset();
    }

    Walk& walk_;
    std::deque<Pending> pending_;
};

// The files of the level; listed false when the source could not be read to
// the end of its listing.
Flow FilePhase(Walk& walk, const std::wstring& mask, const std::wstring& source, const std::wstring& target,
               bool& listed) {
    const PassContext& job = walk.job;
    const JobSettings& s = job.settings;
    const PathStyle& style = job.style();
    DirectorySearch files(job.os, source, mask, s.SearchAttributes);
    // Both directories are held open for the ages; full paths are made only
    // for the files that are transferred.
    const auto sourceDir = job.os.OpenDirectory(source);
    const auto targetDir = job.os.OpenDirectory(target);
    CopiesAhead ahead(walk);
    DirEntry entry;
    while (files.Next(entry)) {
        ++job.totals.FilesSeen;
        const std::wstring targetName =
            s.DatedFileNames ? DatedFileName(entry.name, RunStamp(job.context, s.StampKind)) : entry.name;
        std::wstring folded;
        if (ahead.Busy()) {
            folded = Folded(targetName);
            if (ahead.MustWait(folded)) ahead.PlaceAll();
        }
        const AgeRelation relation = CompareFileAges(job.os, *sourceDir, entry.name, *targetDir, targetName);
        // A target that ignores letter case holds Readme.txt and readme.txt
        // in one entry: the entry found is another name's, never this one's copy.
        if (relation != AgeRelation::TargetMissing && !targetDir->HoldsName(targetName)) {
            job.console.ShowWarning(L"Unable to copy: " + JoinPath(source, entry.name, style) + L" ---> " +
                                    JoinPath(target, targetName, style));
            continue;
        }
        if (!Selected(s, relation)) continue;
        const wchar_t sign = StatusSign(relation);
        const std::wstring sourcePath = JoinPath(source, entry.name, style);
        // Without the per-file prompt this asks nothing; copies ahead never
        // meet a prompt.
        const Confirmation answer = ConfirmFile(job, sign, sourcePath);
        if (answer == Confirmation::Quit) {
            ahead.PlaceAll();
            return Flow::QuitAtFilePrompt;
        }
        if (answer == Confirmation::Skip) continue;
        if (ahead.On()) {
            ahead.Add(sign, sourcePath, JoinPath(target, targetName, style), std::move(folded),
                      relation != AgeRelation::TargetMissing);
            continue;
        }
        ahead.PlaceAll();
        TransferFile(job, sign, sourcePath, JoinPath(target, targetName, style));
    }
    ahead.PlaceAll();
    listed = !files.Failed();
    return Flow::Continue;
}

bool Contains(const std::vector<FileIdentity>& ids, const FileIdentity& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The names of the source's subdirectories (only listed, when not kept);
// false when the listing stopped short of its end.
bool ReadSubdirectories(Platform& os, const std::wstring& source, bool keep, std::vector<std::wstring>& names) {
    DirectorySearch dirs(os, source, L"*.*", kSubdirectoryMask);
    DirEntry entry;
    while (dirs.Next(entry)) {
        if (keep && !IsDotEntry(entry.name) && (entry.attributes & AttrDirectory)) names.push_back(entry.name);
    }
    return !dirs.Failed();
}

void WarnUnreadable(const PassContext& job, const std::wstring& source) {
    job.console.ShowWarning(L"Unable to read directory: " + source);
}

// The level's own work, before its subdirectories: their names, the mirror,
// the files. A source that cannot be read to its end is said once, and the
// mirror then removes nothing there: what it did not list may be there.
Flow StartLevel(Walk& walk, OpenLevel& level) {
    const PassContext& job = walk.job;
    const JobSettings& s = job.settings;
    const bool mirror = s.Mirror && !s.FoldersOnly;
    bool listed = true;
    if (s.Recurse || mirror) listed = ReadSubdirectories(job.os, walk.source, s.Recurse, level.subdirectories);
    if (!listed) WarnUnreadable(job, walk.source);
    if (s.FoldersOnly) return Flow::Continue;
    if (mirror && listed) MirrorDeletionPass(job, walk.sourceChain, walk.mask, walk.source, walk.target);
    bool filesListed = true;
    const Flow flow = FilePhase(walk, walk.mask, walk.source, walk.target, filesListed);
    if (!filesListed && listed) WarnUnreadable(job, walk.source);
    return flow;
}

// What the next subdirectory of a level comes to.
enum class Step { Enter, Pass, EndLevel };

// Looks at one subdirectory of the level, with the paths already extended
// by its name; makes its target when missing. A failed creation ends the
// level's subdirectories (flow tells whether the user quit).
Step Subdirectory(Walk& walk, const std::wstring& name, std::optional<FileIdentity>& id, Flow& flow) {
    const PassContext& job = walk.job;
    const JobSettings& s = job.settings;
    if (name == kOldVersionMarker) {
        job.console.WriteLine(L"  #Skip old versions directory: " + name);
        return Step::Pass;
    }
    // A job never feeds on itself: not the target's own tree, not a loop.
    id = job.os.Identity(walk.source);
    if (id && Contains(walk.targetChain, *id)) {
        job.console.WriteLine(L"  #Skip target directory: " + walk.source);
        return Step::Pass;
    }
    if (id && Contains(walk.branch, *id)) {
        job.console.WriteLine(L"  #Skip directory loop: " + walk.source);
        return Step::Pass;
    }
    const bool exists = IsExistingDirectory(job.os, walk.target);
    if (s.ExcludeMissingTargetDirs && !exists) {
        job.console.WriteLine(L"  #Exclude -not existing target dir.: " + walk.target);
        return Step::Pass;
    }
    if (!exists) {
        if (!s.TestOnly && !job.os.MakeDirectory(walk.target)) {
            // The rest of this level's subdirectories are left alone.
            flow = job.console.ErrorPrompt(L"Unable to create directory: " + walk.target);
            return Step::EndLevel;
        }
        job.console.WriteLine(L"\r\n  MKDIR: " + walk.target);
    }
    return Step::Enter;
}

// The whole tree, depth-first, without recursion: only the levels of the
// current branch are held, each with the names of its subdirectories.
Flow WalkTree(Walk& walk, const std::optional<FileIdentity>& topId) {
    const PathStyle& style = walk.job.style();
    std::vector<OpenLevel> levels;
    auto enter = [&](const std::optional<FileIdentity>& id, std::size_t sourceLength, std::size_t targetLength) {
        levels.emplace_back();
        OpenLevel& level = levels.back();
        level.sourceLength = sourceLength;
        level.targetLength = targetLength;
        level.onBranch = id.has_value();
        if (id) walk.branch.push_back(*id);
        return StartLevel(walk, level);
    };
    Flow flow = enter(topId, walk.source.size(), walk.target.size());
    while (flow == Flow::Continue && !levels.empty()) {
        OpenLevel& level = levels.back();
        if (level.next == level.subdirectories.size()) {
            if (level.onBranch) walk.branch.pop_back();
            walk.source.resize(level.sourceLength);
            walk.target.resize(level.targetLength);
            levels.pop_back();
            continue;
        }
        const std::wstring& name = level.subdirectories[level.next++];
        const std::size_t sourceLength = walk.source.size();
        const std::size_t targetLength = walk.target.size();
        AppendName(walk.source, name, style);
        AppendName(walk.target, name, style);
        std::optional<FileIdentity> id;
        const Step step = Subdirectory(walk, name, id, flow);
        if (step == Step::Enter) {
            // Neither level nor name is used after this: the vector may move.
            flow = enter(id, sourceLength, targetLength);
            continue;
        }
        walk.source.resize(sourceLength);
        walk.target.resize(targetLength);
        if (step == Step::EndLevel) levels.back().next = levels.back().subdirectories.size();
    }
    return flow;
}

// Copies run ahead when the platform's calls may come from several threads
// and nothing the walk decides depends on what a copy made ahead: no prompt
// for each file, no old versions beside the targets or in "@bak@", no tree
// inside the other, no rotating target disk (its transfers go one at a time).
bool CopiesMayRunAhead(const PassContext& job, const std::wstring& source, const std::wstring& target,
                       const std::vector<FileIdentity>& targetChain) {
    const JobSettings& s = job.settings;
    if (!job.os.ConcurrentCalls() || s.TestOnly || s.PromptEachFile || s.KeepVersionsInDir ||
        (s.KeepVersionsBeside && !s.Mirror)) {
        return false;
    }
    const auto sourceId = job.os.Identity(source);
    const auto targetId = job.os.Identity(target);
    if (!sourceId || !targetId || Contains(targetChain, *sourceId)) return false;
    if (Contains(job.os.AncestorIdentities(source), *targetId)) return false;
    return !job.os.OnRotatingDisk(target);
}

}  // namespace

Flow DirectoryPass(const PassContext& job, const std::wstring& mask, const std::wstring& source,
                   const std::wstring& target) {
    Walk walk{job, mask, job.os.AncestorIdentities(target), {}, {}, source, target, nullptr};
    // Only the mirror looks at the source's parents.
    if (job.settings.Mirror) walk.sourceChain = job.os.AncestorIdentities(source);
    if (CopiesMayRunAhead(job, source, target, walk.targetChain)) {
        const unsigned cores = std::thread::hardware_concurrency();
        walk.pool = std::make_unique<WorkPool>(cores == 0 || cores > kAheadThreads ? kAheadThreads : cores);
    }
    const auto prefetch = job.os.StartPrefetch(source, target);
    return WalkTree(walk, job.os.Identity(source));
}

}  // namespace zunda

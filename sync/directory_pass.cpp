#include "sync/directory_pass.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "fileops/file_age.h"
#include "fileops/file_copy.h"
#include "fileops/old_versions.h"
#include "fileops/path_tests.h"
#include "fileops/temporary_file.h"
#include "fileops/work_pool.h"
#include "platform/paths.h"
#include "sync/copies_ahead.h"
#include "sync/directory_search.h"
#include "sync/letter_case.h"
#include "sync/mirror_pass.h"
#include "sync/removals_ahead.h"
#include "sync/target_looks.h"
#include "sync/target_steps.h"

namespace zunda {

std::wstring DatedFileName(const std::wstring& name, const std::wstring& stamp) {
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return name + L"@" + stamp;
    return name.substr(0, dot) + L"@" + stamp + name.substr(dot);
}

namespace {

// Target directories the walk holds open at once, besides the top of the
// target: on a deeper branch the levels above let theirs go and open them
// again, name by name, when the walk comes back.
constexpr std::size_t kHeldLevels = 64;
// Source directories held for opening their subdirectories by name: the
// deepest levels' only, the ones above opened by path again.
constexpr std::size_t kHeldSourceLevels = 16;

// The walk's own guards: the pass's target and its parents (a source
// subdirectory among them holds the target, never walked), the target
// directories of the current branch (a source replaced by a link after it was
// opened may lead there), the pass's source and its parents (a target
// subdirectory among them holds the source, never removed), the source
// directories of the current branch (link loops), and the bounds of the
// target tree. The level's two directories are one buffer each, a name
// appended on the way down and cut off on the way back, so that depth costs
// one path. With a pool, copies run ahead of the walk until one
// of them fails; with looks, the target directories the walk enters next are
// looked at ahead.
struct Walk {
    const PassContext& job;
    const std::wstring& mask;
    const TargetBounds& bounds;
    std::vector<FileIdentity> targetChain;
    std::vector<FileIdentity> targetBranch;
    std::vector<FileIdentity> sourceChain;
    std::vector<FileIdentity> branch;
    std::wstring source;
    std::wstring target;
    std::unique_ptr<WorkPool> pool;
    Prefetch* ahead = nullptr;  // the read-ahead of the pass
    // The mirror's removals, made in order on a thread of their own.
    RemovalQueue* removals = nullptr;
    TargetLooks* looks = nullptr;
    // Whole new directories copied ahead, on the pool.
    std::unique_ptr<DirectoriesAhead> directories;
    // Source folders are listed from the read-ahead where it has them: the
    // walk writes nothing into the source, the trees lying apart.
    bool listAhead = false;
    // Copying one at a time, a file in a directory the walk made is copied
    // first and put where its name is free, with no look before.
    bool placeWhereFree = false;
};

// A level whose subdirectories are being walked. Their names are read, and
// the listing closed, before the first of them is entered: no level holds a
// source listing while the levels below it run, only a handle to open its
// subdirectories by name. Its target directory is held, every change there
// made through it.
struct OpenLevel {
    std::vector<std::wstring> subdirectories;
    std::size_t next = 0;
    // The parent's paths, cut back to when the level is left.
    std::size_t sourceLength = 0;
    std::size_t targetLength = 0;
    bool onBranch = false;
    // Null for a directory that a test run only announced (announced), and
    // while let go on a deep branch; identity says which directory it was.
    // A look under way at a subdirectory holds it too.
    std::shared_ptr<TargetDirectory> dir;
    bool announced = false;
    FileIdentity identity;
    // The subdirectories whose looks have been started.
    std::size_t looked = 0;
    // The subdirectories handed to directory jobs or passed over by them.
    std::size_t handed = 0;
    // The copies a directory job made for this new directory.
    PreparedFilesFuture prepared;
    // The source directory, held since its identity was asked; what the
    // read-ahead found of it is let go once the level's own work is done.
    std::unique_ptr<DirectoryHandle> source;
    // The subdirectories the target's look showed standing, when there was one.
    std::vector<bool> standing;
    // Its target directory was made by the walk in this run.
    bool made = false;
};

constexpr unsigned kAheadThreads = 8;
// Threads that remove for good at once, at most.
constexpr unsigned kRemovers = 8;

// A file copied before its look, into a file that vanishes with the run; a
// larger one waits for the look, so that its dots come as it is copied.
constexpr CopyPlan kPlacedWhereFree{1 << 20, true};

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

// Whether the old target is to be kept, and where: beside it or in its
// old-versions directory. Under mirror, v keeps nothing.
enum class Keep { Nothing, Beside, InDir };

Keep KeepFor(const PassContext& job, const std::wstring& target) {
    const JobSettings& s = job.settings;
    const bool beside = s.KeepVersionsBeside && !s.Mirror;
    if (!beside && !s.KeepVersionsInDir) return Keep::Nothing;
    if (!IsExistingFile(job.os, target)) return Keep::Nothing;
    return beside ? Keep::Beside : Keep::InDir;
}

// A copy that keeps the old target: the new file is made complete first, and
// only then is the old one moved away and the new one put in its place, so
// that on any failure the target keeps its old content and no old version is
// made. Its lines come out as if the old version had been kept first. No
// outcome when the old target could not be moved away (said already).
std::optional<CopyOutcome> CopyKeepingOldVersion(const PassContext& job, TargetLevel& level, wchar_t sign,
                                                 const std::wstring& source, const std::wstring& name,
                                                 const std::wstring& target, Keep keep) {
    unsigned dots = 0;
    TemporaryFile temp(job.os, *level.dir, name);
    CopyOutcome copy = CopyIntoTemporary(job.os, source, temp, [&dots] { ++dots; });
    auto listing = [&] {
        if (!job.settings.Quiet) job.console.WriteLine(L"\r  " + std::wstring(1, sign) + target);
        for (unsigned i = 0; i < dots; ++i) job.console.WriteText(L".");
    };
    if (copy.result != CopyResult::CopyDone) {
        listing();
        return copy;
    }
    const KeptVersion kept = KeepOldVersion(job, level, name, keep == Keep::InDir);
    if (!kept.pathFree) {
        // An old version that stayed in place must not be overwritten.
        job.console.ShowWarning(L"Unable to keep old version: " + target);
        return std::nullopt;
    }
    listing();
    copy.result = PutCopyInPlace(job.os, *level.dir, temp, name, copy.given);
    const bool placed = copy.result == CopyResult::CopyDone || copy.result == CopyResult::CopyTimeNotKept;
    if (!placed && !kept.keptPath.empty()) {
        RestoreOldVersion(job.os, *level.dir, name, kept.keptPath, keep == Keep::InDir, level.versions);
    }
    return copy;
}

// unlooked: the walk did not look at the target for the copy made ahead
// (complete): it is put only where nothing stands, and false, with nothing
// done or written, where something does.
bool TransferFile(const PassContext& job, TargetLevel& level, wchar_t sign, const std::wstring& source,
                  const std::wstring& name, bool targetMayBeFile, AheadCopy* ahead = nullptr, bool unlooked = false) {
    const JobSettings& s = job.settings;
    const std::wstring target = level.PathOf(name, job.style());
    CopyOutcome copy;
    if (s.TestOnly) {
        job.console.WriteLine(L"\r  " + source + L" " + sign + target);
    } else if ((!ahead || ahead->copy.result == CopyResult::CopySamePath) &&
               IsSourceItself(job.os, source, target, targetMayBeFile)) {
        // Before anything is moved: the source is never kept away as an
        // old version of itself.
        if (!s.Quiet) job.console.WriteLine(L"\r  " + std::wstring(1, sign) + target);
        copy.result = CopyResult::CopySamePath;
    } else if (const Keep keep = KeepFor(job, target); keep != Keep::Nothing) {
        const auto kept = CopyKeepingOldVersion(job, level, sign, source, name, target, keep);
        if (!kept) return true;
        copy = *kept;
    } else {
        std::optional<CopyOutcome> free;
        if (unlooked) {
            free = PlaceCopyIfFree(job.os, *level.dir, ahead->copy, name);
            if (!free) return false;
        }
        if (!s.Quiet) job.console.WriteLine(L"\r  " + std::wstring(1, sign) + target);
        // Where the walk's look found no entry, there is none to unlock.
        if (targetMayBeFile) UnlockTarget(job, level, name);
        bool placed = false;
        if (free) {
            copy = *free;
            placed = copy.result == CopyResult::CopyDone || copy.result == CopyResult::CopyTimeNotKept;
            if (placed) job.console.WriteText(std::wstring(ahead->copy.dots, L'.'));
        } else if (ahead && ahead->copy.result == CopyResult::CopyDone) {
            const std::uint64_t dots = ahead->copy.dots;
            copy = PlaceCopy(job.os, *level.dir, ahead->copy, name);
            placed = copy.result == CopyResult::CopyDone || copy.result == CopyResult::CopyTimeNotKept;
            if (placed) job.console.WriteText(std::wstring(dots, L'.'));
        }
        if (!placed && ahead && ahead->inOrder && ahead->copy.result != CopyResult::CopyLeftToOrder) {
            // Copied in order already: its failure is the walk's own.
            if (!free && ahead->copy.result != CopyResult::CopyDone) {
                copy = {ahead->copy.result, ahead->copy.bytes, ahead->copy.given};
            }
            job.console.WriteText(std::wstring(ahead->copy.dots, L'.'));
            DiscardCopy(ahead->copy);
        } else if (!placed) {
            if (ahead) {
                const bool leftToOrder = ahead->copy.result == CopyResult::CopyLeftToOrder;
                DiscardCopy(ahead->copy);
                if (!leftToOrder) ahead->discardOthers();
            }
            TemporaryFile temp(job.os, *level.dir, name);
            copy = CopyIntoTemporary(job.os, source, temp, [&job] { job.console.WriteText(L"."); });
            if (copy.result == CopyResult::CopyDone) {
                copy.result = PutCopyInPlace(job.os, *level.dir, temp, name, copy.given, targetMayBeFile);
            }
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
    return true;
}

// The files of the level; listed false when the source could not be read to
// the end of its listing. Without held files the level's files are listed
// here.
Flow FilePhase(Walk& walk, const std::wstring& mask, const std::wstring& source, DirectoryHandle& sourceDir,
               TargetLevel& level, std::unique_ptr<DirectoryHandle> looked, std::unique_ptr<DirSearch> held,
               PreparedFilesFuture prepared, bool made, bool& listed) {
    const PassContext& job = walk.job;
    const JobSettings& s = job.settings;
    const PathStyle& style = job.style();
    DirectorySearch files(held ? std::move(held) : job.os.Search(source, mask), s.SearchAttributes);
    // Both directories are held open for the ages; full paths are made only
    // for the files that are transferred.
    std::unique_ptr<DirectoryHandle> announced;
    if (level.dir == nullptr) announced = job.os.OpenDirectory(level.path, nullptr);
    DirectoryHandle& targetDir = looked ? *looked : level.dir != nullptr ? *level.dir : *announced;
    SourceNames sourceNames(job.os, source);
    // The target's entry against the source file: the relation, or nothing
    // when the entry found is another name's and the file is passed over
    // (said already). placeBefore puts the copies before it in place first,
    // where a warning or a rename is to come.
    auto lookIn = [&](DirectoryHandle& dir, const std::wstring& sourceName, const std::wstring& targetName,
                      bool& targetAbsent, const std::function<void()>& placeBefore) -> std::optional<AgeRelation> {
        const AgeRelation relation = CompareFileAges(job.os, sourceDir, sourceName, dir, targetName, &targetAbsent);
        // A target that ignores letter case holds Readme.txt and readme.txt
        // in one entry: the entry found is another name's, never this one's
        // copy, unless the source file was renamed so.
        if (relation != AgeRelation::TargetMissing && !dir.HoldsName(targetName)) {
            // Its warning or rename comes after the copies before it.
            placeBefore();
            if (!FollowRenameByCase(job, level.dir, level.path, sourceNames, targetName, Presence::File)) {
                job.console.ShowWarning(L"Unable to copy: " + JoinPath(source, sourceName, style) + L" ---> " +
                                        level.PathOf(targetName, style));
                return std::nullopt;
            }
        }
        return relation;
    };
    auto look = [&](const std::wstring& sourceName, const std::wstring& targetName, bool& targetAbsent,
                    const std::function<void()>& placeBefore) {
        return lookIn(targetDir, sourceName, targetName, targetAbsent, placeBefore);
    };
    auto transfer = [&](wchar_t sign, const std::wstring& sourcePath, const std::wstring& name, bool targetMayBeFile,
                        AheadCopy* copy, bool unlooked) {
        // One at a time in a directory the walk made, the walk copies first
        // and then puts the copy where its name is free, as for one made
        // ahead.
        std::optional<AheadCopy> own;
        if (unlooked && !copy) {
            own.emplace(AheadCopy{
                PrepareCopy(job.os, *level.dir, sourcePath, name, level.PathOf(name, style), false, kPlacedWhereFree),
                [] {}, true});
            copy = &*own;
            if (copy->copy.vanishingRefused) walk.placeWhereFree = false;
        }
        // A copy made ahead was decided by a look taken before it, and
        // another program may have changed the target since: it goes only
        // where still nothing stands, and a target found is looked at again.
        const bool madeAhead = copy && copy->copy.result == CopyResult::CopyDone;
        if (madeAhead && !targetMayBeFile && TransferFile(job, level, sign, sourcePath, name, false, copy, true)) {
            return;
        }
        if (unlooked || madeAhead) {
            // Something stands there after all, put by another since the
            // walk made the directory or looked: a fresh look decides, as it
            // does for a name it finds.
            bool targetAbsent = false;
            DirectoryHandle& held = level.dir != nullptr ? *level.dir : targetDir;
            const auto relation = lookIn(held, name, name, targetAbsent, [] {});
            if (!relation || !Selected(s, *relation)) {
                if (copy) DiscardCopy(copy->copy);
                return;
            }
            sign = StatusSign(*relation);
            targetMayBeFile = !targetAbsent;
        }
        TransferFile(job, level, sign, sourcePath, name, targetMayBeFile, copy);
    };
    CopiesAhead ahead(job, walk.pool, level, transfer, walk.directories.get(), std::move(prepared));
    DirEntry entry;
    while (files.Next(entry)) {
        // The product's own temporary files are never a job's files.
        if (IsTemporaryName(entry.name, style)) continue;
        ++job.totals.FilesSeen;
        const std::wstring targetName =
            s.DatedFileNames ? DatedFileName(entry.name, RunStamp(job.context, s.StampKind)) : entry.name;
        std::wstring folded;
        if (ahead.Busy()) {
            folded = Folded(targetName);
            if (ahead.MustWait(folded)) ahead.PlaceAll();
        }
        // A file a directory job copied, or one copied now in a directory
        // the walk made in this run: nothing of the run stands there, and
        // what another put there since is met by the placing, which then
        // looks.
        const bool unlooked =
            targetName == entry.name && ((made && walk.placeWhereFree) || ahead.HasPrepared(targetName));
        bool targetAbsent = unlooked;
        AgeRelation relation = AgeRelation::TargetMissing;
        if (!unlooked) {
            const auto found = look(entry.name, targetName, targetAbsent, [&ahead] { ahead.PlaceAll(); });
            if (!found) continue;
            relation = *found;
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
            ahead.Add(sign, sourcePath, targetName, std::move(folded), !targetAbsent, unlooked);
            continue;
        }
        ahead.PlaceAll();
        transfer(sign, sourcePath, targetName, !targetAbsent, nullptr, unlooked);
    }
    ahead.PlaceAll();
    listed = !files.Failed();
    return Flow::Continue;
}

bool Contains(const std::vector<FileIdentity>& ids, const FileIdentity& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Files of one level held from the listing of its subdirectories, at most: a
// larger directory is listed once more for its files rather than held.
constexpr std::size_t kHeldFiles = 4096;

// A listing of every name gives the level's files as well as its
// subdirectories: the file phase's own listing would give the same.
bool EveryName(const std::wstring& mask) { return mask == L"*.*" || mask == L"*"; }

// The names of the source's subdirectories (only listed, when not kept);
// false when the listing stopped short of its end. With filesMask, the
// entries that pass it are held for the file phase, when there are not too
// many and the listing came to its end; else files stays null.
bool ReadSubdirectories(Platform& os, const std::wstring& source, std::unique_ptr<DirSearch> ahead, bool keep,
                        std::vector<std::wstring>& names, std::optional<std::uint32_t> filesMask,
                        std::unique_ptr<DirSearch>& files) {
    const std::unique_ptr<DirSearch> search = ahead ? std::move(ahead) : os.Search(source, L"*.*");
    std::vector<DirEntry> held;
    bool holding = filesMask.has_value();
    DirEntry entry;
    while (search->Next(entry)) {
        // A file's entry is no subdirectory's.
        if (holding && PassesFilter(entry.attributes, *filesMask)) {
            if (held.size() < kHeldFiles) {
                held.push_back(std::move(entry));
            } else {
                holding = false;
                std::vector<DirEntry>().swap(held);
            }
            continue;
        }
        if (!PassesFilter(entry.attributes, kSubdirectoryMask)) continue;
        if (keep && !IsDotEntry(entry.name) && (entry.attributes & AttrDirectory)) {
            names.push_back(std::move(entry.name));
        }
    }
    const bool ended = search->Failure() == Error::None;
    // A listing that stopped short leaves the files to a listing of their own.
    if (holding && ended) files = std::make_unique<ListedSearch>(std::move(held));
    return ended;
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
    std::unique_ptr<DirSearch> files;
    if (s.Recurse || mirror) {
        std::optional<std::uint32_t> filesMask;
        if (!s.FoldersOnly && EveryName(walk.mask)) filesMask = s.SearchAttributes;
        listed = ReadSubdirectories(job.os, walk.source,
                                    walk.listAhead ? job.os.SearchAhead(walk.source, walk.ahead) : nullptr, s.Recurse,
                                    level.subdirectories, filesMask, files);
    }
    if (!listed) WarnUnreadable(job, walk.source);
    if (s.FoldersOnly) return Flow::Continue;
    TargetLevel target{level.dir.get(), walk.target, walk.bounds, {}};
    // One handle of the source level for the looks of both passes.
    if (!level.source) level.source = job.os.OpenDirectory(walk.source, walk.ahead);
    DirectoryHandle* sourceDir = level.source.get();
    if (mirror && listed) {
        MirrorDeletionPass(job, SourceGuard{walk.sourceChain, walk.branch}, walk.mask, walk.source, *sourceDir, target,
                           walk.removals, level.dir);
    }
    // Looks ahead begin after the mirror: a Windows directory being looked
    // at cannot be removed.
    if (walk.looks) walk.looks->LookAhead(level.dir, level.subdirectories, 0, level.looked);
    // The ages in the target from its look made ahead, where there is one.
    auto looked = level.dir != nullptr && walk.looks ? walk.looks->Take(*level.dir) : nullptr;
    // The new subdirectories are copied ahead while the level's own files
    // are, after the mirror too: nothing of theirs stands in the level's
    // target while it removes. Where the look shows one standing, no job is
    // handed for it: its files' ages decide.
    if (walk.directories) {
        if (looked) {
            level.standing.resize(level.subdirectories.size());
            for (std::size_t i = 0; i < level.subdirectories.size(); ++i) {
                level.standing[i] = looked->EntryKind(level.subdirectories[i]) == DirectoryHandle::Kind::Directory;
            }
        }
        walk.directories->HandAhead(level.dir, walk.source, walk.target, level.subdirectories, 0, level.handed,
                                    &level.standing);
    }
    bool filesListed = true;
    const Flow flow = FilePhase(walk, walk.mask, walk.source, *sourceDir, target, std::move(looked), std::move(files),
                                std::move(level.prepared), level.made, filesListed);
    sourceDir->LetGoOfAhead();
    if (!filesListed && listed) WarnUnreadable(job, walk.source);
    return flow;
}

// What the next subdirectory of a level comes to: entered (into a target
// directory made just now), or passed over.
enum class Step { Enter, EnterMade, Pass };

// Looks at one subdirectory of the level, with the paths already extended
// by its name; makes its target when missing (a test run only announces it)
// and opens it within the bounds into sub. One whose target cannot be made
// or opened is passed over alone, and the level goes on with the next (flow
// tells whether the user quit at the prompt).
Step Subdirectory(Walk& walk, OpenLevel& parent, const std::wstring& name, std::size_t parentSourceLength,
                  std::size_t parentTargetLength, std::optional<FileIdentity>& id,
                  std::unique_ptr<DirectoryHandle>& sourceDir, std::unique_ptr<TargetDirectory>& sub, Flow& flow) {
    const PassContext& job = walk.job;
    const JobSettings& s = job.settings;
    if (name == kOldVersionMarker) {
        job.console.WriteLine(L"  #Skip old versions directory: " + name);
        return Step::Pass;
    }
    // A job never feeds on itself: not the target's own tree, not a loop.
    // The directory is held from here for the level's looks, opened from
    // the parent by its name where it can be, and asked what it is rather
    // than looked up once more by its path.
    sourceDir = parent.source ? job.os.OpenDirectoryIn(*parent.source, name, walk.source, walk.ahead)
                              : job.os.OpenDirectory(walk.source, walk.ahead);
    FileIdentity held;
    id = sourceDir->SelfIdentity(held) == Error::None ? std::optional<FileIdentity>(held)
                                                      : IdentityOf(job.os, walk.source);
    if (id && (Contains(walk.targetChain, *id) || Contains(walk.targetBranch, *id))) {
        job.console.WriteLine(L"  #Skip target directory: " + walk.source);
        return Step::Pass;
    }
    if (id && Contains(walk.branch, *id)) {
        job.console.WriteLine(L"  #Skip directory loop: " + walk.source);
        return Step::Pass;
    }
    // A target directory that opens within the bounds under this very name
    // is there: no look of its own by path. Anything else is asked as
    // before, the directory opened again after.
    Error error = Error::None;
    if (parent.dir && (walk.bounds.Open(job.os, *parent.dir, name, false, sub, error) != TargetBounds::Opened::Inside ||
                       !parent.dir->HoldsName(name))) {
        sub.reset();
    }
    if (sub) return Step::Enter;
    bool exists = IsExistingDirectory(job.os, walk.target);
    // A source directory renamed by letter case takes its target along; where
    // that fails, its files still go into the target under the old name.
    if (exists && parent.dir && !parent.dir->HoldsName(name)) {
        const std::wstring parentSource = walk.source.substr(0, parentSourceLength);
        SourceNames names(job.os, parentSource);
        FollowRenameByCase(job, parent.dir.get(), walk.target.substr(0, parentTargetLength), names, name,
                           Presence::Directory);
    }
    if (s.ExcludeMissingTargetDirs && !exists) {
        job.console.WriteLine(L"  #Exclude -not existing target dir.: " + walk.target);
        return Step::Pass;
    }
    // Below a directory that a test run only announced nothing is there.
    if (parent.dir && (exists || !s.TestOnly)) {
        if (!exists && job.os.MakeSubdirectory(*parent.dir, name) != Error::None) {
            // Another run made it since the look: it is there, as if found.
            exists = IsExistingDirectory(job.os, walk.target);
            if (!exists) {
                flow = job.console.ErrorPrompt(L"Unable to create directory: " + walk.target);
                return Step::Pass;
            }
        }
        const TargetBounds::Opened opened = walk.bounds.Open(job.os, *parent.dir, name, false, sub, error);
        if (opened == TargetBounds::Opened::Refused) {
            WarnLinkedDirectory(job, walk.target);
            return Step::Pass;
        }
        if (opened == TargetBounds::Opened::Failed && !s.TestOnly) {
            flow = job.console.ErrorPrompt(L"Unable to create directory: " + walk.target);
            return Step::Pass;
        }
    }
    if (exists) return Step::Enter;
    job.console.WriteLine(L"\r\n  MKDIR: " + walk.target);
    return Step::EnterMade;
}

// Keeps at most kHeldLevels target directories held below the top, and
// kHeldSourceLevels source directories, letting go of the shallowest ones.
void HoldAtMost(std::vector<OpenLevel>& levels) {
    for (std::size_t i = 0; i + kHeldSourceLevels < levels.size(); ++i) levels[i].source.reset();
    std::size_t held = 0;
    for (std::size_t i = 1; i < levels.size(); ++i) held += levels[i].dir ? 1 : 0;
    for (std::size_t i = 1; held > kHeldLevels && i < levels.size(); ++i) {
        if (!levels[i].dir) continue;
        levels[i].dir.reset();
        --held;
    }
}

// The target directory of the deepest level again, opened name by name from
// the nearest level above that still holds its own: each must be, within the
// bounds, the directory the walk found there before. False when one is not:
// the tree was changed under the walk.
bool HoldAgain(Walk& walk, std::vector<OpenLevel>& levels) {
    std::size_t from = levels.size() - 1;
    while (from > 0 && !levels[from].dir) --from;
    for (std::size_t at = from + 1; at < levels.size(); ++at) {
        OpenLevel& above = levels[at - 1];
        Error error = Error::None;
        std::unique_ptr<TargetDirectory> dir;
        if (walk.bounds.Open(walk.job.os, *above.dir, above.subdirectories[above.next - 1], false, dir, error) !=
                TargetBounds::Opened::Inside ||
            !(dir->Identity() == levels[at].identity)) {
            return false;
        }
        levels[at].dir = std::move(dir);
        HoldAtMost(levels);
    }
    return true;
}

// The whole tree, depth-first, without recursion: only the levels of the
// current branch are held, each with the names of its subdirectories.
Flow WalkTree(Walk& walk, std::unique_ptr<TargetDirectory> root, const std::optional<FileIdentity>& topId) {
    const PathStyle& style = walk.job.style();
    std::vector<OpenLevel> levels;
    auto enter = [&](const std::optional<FileIdentity>& id, std::size_t sourceLength, std::size_t targetLength,
                     std::unique_ptr<TargetDirectory> dir, std::unique_ptr<DirectoryHandle> sourceDir,
                     PreparedFilesFuture prepared, bool made) {
        levels.emplace_back();
        OpenLevel& level = levels.back();
        level.made = made;
        level.source = std::move(sourceDir);
        level.prepared = std::move(prepared);
        level.sourceLength = sourceLength;
        level.targetLength = targetLength;
        level.onBranch = id.has_value();
        level.announced = dir == nullptr;
        if (dir) level.identity = dir->Identity();
        if (dir) walk.targetBranch.push_back(level.identity);
        level.dir = std::move(dir);
        if (id) walk.branch.push_back(*id);
        HoldAtMost(levels);
        return StartLevel(walk, levels.back());
    };
    Flow flow = enter(topId, walk.source.size(), walk.target.size(), std::move(root), nullptr, {}, false);
    while (flow == Flow::Continue && !levels.empty()) {
        OpenLevel& level = levels.back();
        if (level.next == level.subdirectories.size()) {
            if (level.onBranch) walk.branch.pop_back();
            if (!level.announced) walk.targetBranch.pop_back();
            if (walk.directories) walk.directories->DropLevel(walk.source);
            walk.source.resize(level.sourceLength);
            walk.target.resize(level.targetLength);
            levels.pop_back();
            continue;
        }
        if (!level.dir && !level.announced && !HoldAgain(walk, levels)) {
            // The directory the walk was in is no longer there: the rest of
            // its subdirectories are left alone.
            WarnLinkedDirectory(walk.job, walk.target);
            level.next = level.subdirectories.size();
            continue;
        }
        const std::wstring& name = level.subdirectories[level.next++];
        if (walk.looks) walk.looks->LookAhead(level.dir, level.subdirectories, level.next, level.looked);
        if (walk.directories) {
            walk.directories->HandAhead(level.dir, walk.source, walk.target, level.subdirectories, level.next - 1,
                                        level.handed, &level.standing);
        }
        const std::size_t sourceLength = walk.source.size();
        const std::size_t targetLength = walk.target.size();
        AppendName(walk.source, name, style);
        AppendName(walk.target, name, style);
        if (walk.directories) walk.directories->Nearing(walk.source);
        std::optional<FileIdentity> id;
        std::unique_ptr<TargetDirectory> sub;
        std::unique_ptr<DirectoryHandle> sourceDir;
        const Step step = Subdirectory(walk, level, name, sourceLength, targetLength, id, sourceDir, sub, flow);
        // A job's copies serve only a directory the walk has made: in one
        // that was there, the file phase's ages decide.
        PreparedFilesFuture prepared;
        if (walk.directories) {
            if (step == Step::EnterMade)
                prepared = walk.directories->Take(walk.source);
            else
                walk.directories->Drop(walk.source);
        }
        if (step != Step::Pass) {
            // Neither level nor name is used after this: the vector may move.
            flow = enter(id, sourceLength, targetLength, std::move(sub), std::move(sourceDir), std::move(prepared),
                         step == Step::EnterMade);
            continue;
        }
        walk.source.resize(sourceLength);
        walk.target.resize(targetLength);
    }
    return flow;
}

// Whether neither tree lies inside the other (known only when both exist).
bool TreesApart(const PassContext& job, const std::wstring& source, const std::wstring& target,
                const std::vector<FileIdentity>& targetChain) {
    const auto sourceId = IdentityOf(job.os, source);
    const auto targetId = IdentityOf(job.os, target);
    if (!sourceId || !targetId || Contains(targetChain, *sourceId)) return false;
    return !Contains(AncestorsOf(job.os, source), *targetId);
}

// Copies run ahead when the platform's calls may come from several threads
// and nothing the walk decides depends on what a copy made ahead: no prompt
// for each file, no old versions beside the targets or in "@bak@", no tree
// inside the other (apart), no rotating target disk (its transfers go one at
// a time).
bool CopiesMayRunAhead(const PassContext& job, const std::wstring& target, bool apart) {
    const JobSettings& s = job.settings;
    if (!job.os.ConcurrentCalls() || s.TestOnly || s.PromptEachFile || s.KeepVersionsInDir ||
        (s.KeepVersionsBeside && !s.Mirror)) {
        return false;
    }
    return apart && !job.os.OnRotatingDisk(target);
}

// Copying one at a time, a file in a directory the walk made goes without a
// look first where the platform's placing refuses a taken name, and nothing
// the walk decides depends on what stands there before its line: no test
// run, no prompt for each file, no old versions.
bool PlacedWhereFree(const PassContext& job) {
    const JobSettings& s = job.settings;
    return job.os.PlacesWhereFree() && !s.TestOnly && !s.PromptEachFile && !s.KeepVersionsInDir &&
           !s.KeepVersionsBeside;
}

// The mirror's removals go in order on a thread of their own when the
// platform allows it and nothing the walk decides before their lines depends
// on them: no prompt for each file, no test run, no old versions (beside,
// which the mirror removes, or in "@bak@", which it makes), no dated names,
// no tree inside the other. One removal at a time suits a rotating disk too.
bool RemovalsMayQueue(const PassContext& job, const std::wstring& source, const std::wstring& target,
                      const std::vector<FileIdentity>& targetChain) {
    const JobSettings& s = job.settings;
    if (!s.Mirror || s.FoldersOnly || !job.os.ConcurrentCalls() || s.TestOnly || s.PromptEachFile ||
        s.KeepVersionsInDir || s.KeepVersionsBeside || s.DatedFileNames || s.Bidirectional) {
        return false;
    }
    const auto sourceId = IdentityOf(job.os, source);
    const auto targetId = IdentityOf(job.os, target);
    if (!sourceId || !targetId || Contains(targetChain, *sourceId)) return false;
    return !Contains(AncestorsOf(job.os, source), *targetId);
}

// Whole new directories are copied ahead when every file listed in one is
// copied: a missing target is selected, under its own name, and the walk
// makes the directories it lacks.
bool DirectoriesMayRunAhead(const JobSettings& s) {
    return s.Recurse && !s.FoldersOnly && !s.DatedFileNames && !s.ExcludeMissingTargetDirs &&
           Selected(s, AgeRelation::TargetMissing);
}

// Removals for good need no order among themselves where no prompt can come
// between them (the queue is off wherever one can): their lines still come
// in order. They wait on the disk, not on a core. Trash moves go one at a
// time.
unsigned Removers(const PassContext& job, const std::wstring& target) {
    const bool several = RemovalOf(job.settings) == Removal::ForGood && job.os.RemovesFasterInParallel(target);
    return several ? kRemovers : 1;
}

unsigned AheadThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 || cores > kAheadThreads ? kAheadThreads : cores;
}

Flow Pass(const PassContext& given, TargetLooks* looks, const std::wstring& mask, const std::wstring& source,
          const std::wstring& target) {
    // The job run has made the target: every change below it is made
    // through this handle and the ones opened from it.
    std::unique_ptr<TargetDirectory> root;
    if (given.os.OpenTargetRoot(target, root) != Error::None) {
        return given.console.ErrorPrompt(L"Unable to create directory: " + target);
    }
    std::vector<FileIdentity> targetChain = AncestorsOf(given.os, target);
    // It outlives everything of the walk that calls its platform.
    std::optional<RemovalQueue> removals;
    if (RemovalsMayQueue(given, source, target, targetChain)) removals.emplace(given, Removers(given, target));
    const PassContext& job = removals ? removals->Job() : given;
    const TargetBounds bounds(job.os, *root, source);
    Walk walk{job,     mask,  bounds, std::move(targetChain), {}, {}, {}, source, target, nullptr, nullptr,
              nullptr, looks, nullptr};
    if (removals) walk.removals = &*removals;
    // Only the mirror looks at the source's parents.
    if (job.settings.Mirror) walk.sourceChain = AncestorsOf(job.os, source);
    walk.listAhead = TreesApart(job, source, target, walk.targetChain);
    if (CopiesMayRunAhead(job, target, walk.listAhead)) walk.pool = std::make_unique<WorkPool>(AheadThreads());
    walk.placeWhereFree = !walk.pool && walk.listAhead && PlacedWhereFree(job);
    if (walk.pool && DirectoriesMayRunAhead(job.settings))
        walk.directories = std::make_unique<DirectoriesAhead>(job, walk.pool, mask);
    // The read-ahead enters what the walk enters: the subdirectories that
    // ReadSubdirectories keeps, but the old-versions directory.
    const auto prefetch =
        job.os.StartPrefetch(source, target, WalkRules{~kSubdirectoryMask & kFilteredAttributes, kOldVersionMarker});
    walk.ahead = prefetch.get();
    const Flow flow = WalkTree(walk, std::move(root), IdentityOf(job.os, source));
    if (removals) removals->Finish();
    return flow;
}

}  // namespace

Flow DirectoryPass(const PassContext& job, const std::wstring& mask, const std::wstring& source,
                   const std::wstring& target) {
    // Looks ahead need calls from several threads, and serve the files of
    // a level; every change the pass makes then goes through their platform.
    if (!job.os.ConcurrentCalls() || job.settings.FoldersOnly) return Pass(job, nullptr, mask, source, target);
    TargetLooks looks(job.os);
    const PassContext watched{looks.Os(), job.settings, job.context, job.totals, job.PromptAnswer, job.console};
    return Pass(watched, &looks, mask, source, target);
}

}  // namespace zunda

#include "sync/directory_pass.h"

#include <algorithm>

#include "fileops/file_age.h"
#include "fileops/file_copy.h"
#include "fileops/old_versions.h"
#include "fileops/path_tests.h"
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
struct Walk {
    const PassContext& job;
    const std::wstring& mask;
    std::vector<FileIdentity> targetChain;
    std::vector<FileIdentity> sourceChain;
    std::vector<FileIdentity> branch;
    std::wstring source;
    std::wstring target;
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

void TransferFile(const PassContext& job, wchar_t sign, const std::wstring& source, const std::wstring& target) {
    const JobSettings& s = job.settings;
    CopyOutcome copy;
    if (s.TestOnly) {
        job.console.WriteLine(L"\r  " + source + L" " + sign + target);
    } else {
        // An old version that stayed in place must not be overwritten.
        if (!KeepOldTarget(job, target)) {
            job.console.ShowWarning(L"Unable to keep old version: " + target);
            return;
        }
        if (!s.Quiet) job.console.WriteLine(L"\r  " + std::wstring(1, sign) + target);
        const bool targetIsFile = UnlockTarget(job, target);
        copy = CopyFileContents(job.os, source, target, [&job] { job.console.WriteText(L"."); }, targetIsFile);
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

// The files of the level; listed false when the source could not be read to
// the end of its listing.
Flow FilePhase(const PassContext& job, const std::wstring& mask, const std::wstring& source,
               const std::wstring& target, bool& listed) {
    const JobSettings& s = job.settings;
    const PathStyle& style = job.style();
    DirectorySearch files(job.os, source, mask, s.SearchAttributes);
    // Both directories are held open for the ages; full paths are made only
    // for the files that are transferred.
    const auto sourceDir = job.os.OpenDirectory(source);
    const auto targetDir = job.os.OpenDirectory(target);
    DirEntry entry;
    while (files.Next(entry)) {
        ++job.totals.FilesSeen;
        const std::wstring targetName =
            s.DatedFileNames ? DatedFileName(entry.name, RunStamp(job.context, s.StampKind)) : entry.name;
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
        const Confirmation answer = ConfirmFile(job, sign, sourcePath);
        if (answer == Confirmation::Quit) return Flow::QuitAtFilePrompt;
        if (answer == Confirmation::Skip) continue;
        TransferFile(job, sign, sourcePath, JoinPath(target, targetName, style));
    }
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
    const Flow flow = FilePhase(job, walk.mask, walk.source, walk.target, filesListed);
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

}  // namespace

Flow DirectoryPass(const PassContext& job, const std::wstring& mask, const std::wstring& source,
                   const std::wstring& target) {
    Walk walk{job, mask, job.os.AncestorIdentities(target), {}, {}, source, target};
    // Only the mirror looks at the source's parents.
    if (job.settings.Mirror) walk.sourceChain = job.os.AncestorIdentities(source);
    const auto prefetch = job.os.StartPrefetch(source, target);
    return WalkTree(walk, job.os.Identity(source));
}

}  // namespace zunda

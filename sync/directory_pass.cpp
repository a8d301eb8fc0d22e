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
struct Walk {
    const PassContext& job;
    std::vector<FileIdentity> targetChain;
    std::vector<FileIdentity> sourceChain;
    std::vector<FileIdentity> branch;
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

Flow FilePhase(const PassContext& job, const std::wstring& mask, const std::wstring& source,
               const std::wstring& target) {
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
    return Flow::Continue;
}

bool Contains(const std::vector<FileIdentity>& ids, const FileIdentity& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Flow Level(Walk& walk, const std::wstring& mask, const std::wstring& source, const std::wstring& target,
           const std::optional<FileIdentity>& sourceId);

Flow SubdirectoryPhase(Walk& walk, const std::wstring& mask, const std::wstring& source,
                       const std::wstring& target) {
    const PassContext& job = walk.job;
    const JobSettings& s = job.settings;
    const PathStyle& style = job.style();
    DirectorySearch dirs(job.os, source, L"*.*", kSubdirectoryMask);
    DirEntry entry;
    while (dirs.Next(entry)) {
        if (IsDotEntry(entry.name) || !(entry.attributes & AttrDirectory)) continue;
        if (entry.name == kOldVersionMarker) {
            job.console.WriteLine(L"  #Skip old versions directory: " + entry.name);
            continue;
        }
        const std::wstring sourceDir = JoinPath(source, entry.name, style);
        // A job never feeds on itself: not the target's own tree, not a loop.
        const auto id = job.os.Identity(sourceDir);
        if (id && Contains(walk.targetChain, *id)) {
            job.console.WriteLine(L"  #Skip target directory: " + sourceDir);
            continue;
        }
        if (id && Contains(walk.branch, *id)) {
            job.console.WriteLine(L"  #Skip directory loop: " + sourceDir);
            continue;
        }
        const std::wstring targetDir = JoinPath(target, entry.name, style);
        const bool exists = IsExistingDirectory(job.os, targetDir);
        if (s.ExcludeMissingTargetDirs && !exists) {
            job.console.WriteLine(L"  #Exclude -not existing target dir.: " + targetDir);
            continue;
        }
        if (!exists) {
            if (!s.TestOnly && !job.os.MakeDirectory(targetDir)) {
                // The rest of this level's subdirectories are left alone.
                return job.console.ErrorPrompt(L"Unable to create directory: " + targetDir);
            }
            job.console.WriteLine(L"\r\n  MKDIR: " + targetDir);
        }
        const Flow flow = Level(walk, mask, sourceDir, targetDir, id);
        if (flow != Flow::Continue) return flow;
    }
    return Flow::Continue;
}

Flow Level(Walk& walk, const std::wstring& mask, const std::wstring& source, const std::wstring& target,
           const std::optional<FileIdentity>& id) {
    const PassContext& job = walk.job;
    const JobSettings& s = job.settings;
    Flow flow = Flow::Continue;
    if (id) walk.branch.push_back(*id);
    if (!s.FoldersOnly) {
        if (s.Mirror) MirrorDeletionPass(job, walk.sourceChain, mask, source, target);
        flow = FilePhase(job, mask, source, target);
    }
    if (flow == Flow::Continue && s.Recurse) flow = SubdirectoryPhase(walk, mask, source, target);
    if (id) walk.branch.pop_back();
    return flow;
}

}  // namespace

Flow DirectoryPass(const PassContext& job, const std::wstring& mask, const std::wstring& source,
                   const std::wstring& target) {
    Walk walk{job, job.os.AncestorIdentities(target), {}, {}};
    // Only the mirror looks at the source's parents.
    if (job.settings.Mirror) walk.sourceChain = job.os.AncestorIdentities(source);
    const auto prefetch = job.os.StartPrefetch(source, target);
    return Level(walk, mask, source, target, job.os.Identity(source));
}

}  // namespace zunda

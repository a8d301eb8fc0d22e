#include "sync/directory_pass.h"

#include <algorithm>

#include "fileops/file_copy.h"
#include "fileops/old_versions.h"
#include "fileops/path_tests.h"
#include "platform/paths.h"
#include "sync/directory_search.h"
#include "sync/file_age.h"
#include "sync/mirror_pass.h"

namespace zunda {

std::wstring DatedFileName(const std::wstring& name, const std::wstring& stamp) {
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return name + L"@" + stamp;
    return name.substr(0, dot) + L"@" + stamp + name.substr(dot);
}

namespace {

bool Selected(const JobSettings& s, AgeRelation r) {
    return s.CopyAll || (s.AddNew && r == TargetMissing) || (s.Refresh && r == SourceNewer) ||
           (s.Mirror && (r == SourceNewer || r == TargetNewer));
}

// Asks when told to; ends the program on "Q"; false when the file is skipped.
bool ConfirmFile(RunState& run, wchar_t sign, const std::wstring& source) {
    if (run.settings.PromptEachFile && run.PromptAnswer != L"A") {
        run.console.WriteHighlighted(L"\r  " + std::wstring(1, sign) + source + L"\r\n" +
                                     L"   copy Yes-No-All-Quit ? ");
        const std::wstring line = run.console.ReadAnswer();
        run.PromptAnswer = line.empty() ? L"Y" : AsciiUpper(line.substr(0, 1));
    }
    if (run.PromptAnswer == L"Q") run.os.EndProcess(0);
    return run.PromptAnswer == L"Y" || run.PromptAnswer == L"A";
}

// Keeps the old target when asked; false when it could not be moved away.
bool KeepOldTarget(RunState& run, const std::wstring& target) {
    const JobSettings& s = run.settings;
    // Under mirror, v keeps nothing.
    const bool beside = s.KeepVersionsBeside && !s.Mirror;
    if (!beside && !s.KeepVersionsInDir) return true;
    if (!IsExistingFile(run.os, target)) return true;
    return beside ? KeepOldVersionBeside(run, target, s.StampKind) : KeepOldVersionInDir(run, target, s.StampKind);
}

void TransferFile(RunState& run, wchar_t sign, const std::wstring& source, const std::wstring& target) {
    const JobSettings& s = run.settings;
    std::int32_t result = CopyDone;
    double bytes = 0;
    if (s.TestOnly) {
        run.console.WriteLine(L"\r  " + source + L" " + sign + target);
    } else {
        // An old version that stayed in place must not be overwritten.
        if (!KeepOldTarget(run, target)) {
            run.console.ShowWarning(L"Unable to keep old version: " + target);
            return;
        }
        if (!s.Quiet) run.console.WriteLine(L"\r  " + std::wstring(1, sign) + target);
        bool targetIsFile = true;
        ResetFileAttributes(run, target, &targetIsFile);
        result = CopyFileContents(run, source, target, bytes, targetIsFile);
    }
    if (result >= 0) {
        ++run.totals.FilesTransferred;
        run.totals.BytesTransferred += bytes;
    } else if (result == CopyReadFailed) {
        run.console.ShowWarning(L"Unable to read : " + source);
    } else if (result == CopyTargetFailed) {
        run.console.ShowWarning(L"Unable to write : " + source);
    } else {
        run.console.ShowWarning(L"Unable to copy: " + source + L" ---> " + target);
    }
}

void FilePhase(RunState& run, const std::wstring& mask, const std::wstring& source, const std::wstring& target) {
    const JobSettings& s = run.settings;
    const PathStyle& style = run.style();
    DirectorySearch files(run.os, source, mask, s.SearchAttributes);
    // Both directories are held open for the ages; full paths are made only
    // for the files that are transferred.
    const auto sourceDir = run.os.OpenDirectory(source);
    const auto targetDir = run.os.OpenDirectory(target);
    DirEntry entry;
    while (files.Next(entry)) {
        ++run.totals.FilesSeen;
        const std::wstring targetName =
            s.DatedFileNames ? DatedFileName(entry.name, RunStamp(s, s.StampKind)) : entry.name;
        const AgeRelation relation = CompareFileAges(run.os, *sourceDir, entry.name, *targetDir, targetName);
        if (!Selected(s, relation)) continue;
        const wchar_t sign = StatusSign(relation);
        const std::wstring sourcePath = JoinPath(source, entry.name, style);
        if (!ConfirmFile(run, sign, sourcePath)) continue;
        TransferFile(run, sign, sourcePath, JoinPath(target, targetName, style));
    }
}

bool Contains(const std::vector<FileIdentity>& ids, const FileIdentity& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void Level(RunState& run, const std::wstring& mask, const std::wstring& source, const std::wstring& target,
           const std::optional<FileIdentity>& sourceId);

void SubdirectoryPhase(RunState& run, const std::wstring& mask, const std::wstring& source,
                       const std::wstring& target) {
    const JobSettings& s = run.settings;
    const PathStyle& style = run.style();
    DirectorySearch dirs(run.os, source, L"*.*", kSubdirectoryMask);
    DirEntry entry;
    while (dirs.Next(entry)) {
        if (IsDotEntry(entry.name) || !(entry.attributes & AttrDirectory)) continue;
        if (entry.name == kOldVersionMarker) {
            run.console.WriteLine(L"  #Skip old versions directory: " + entry.name);
            continue;
        }
        const std::wstring sourceDir = JoinPath(source, entry.name, style);
        // A job never feeds on itself: not the target's own tree, not a loop.
        const auto id = run.os.Identity(sourceDir);
        if (id && Contains(run.targetChain, *id)) {
            run.console.WriteLine(L"  #Skip target directory: " + sourceDir);
            continue;
        }
        if (id && Contains(run.branch, *id)) {
            run.console.WriteLine(L"  #Skip directory loop: " + sourceDir);
            continue;
        }
        const std::wstring targetDir = JoinPath(target, entry.name, style);
        const bool exists = IsExistingDirectory(run.os, targetDir);
        if (s.ExcludeMissingTargetDirs && !exists) {
            run.console.WriteLine(L"  #Exclude -not existing target dir.: " + targetDir);
            continue;
        }
        if (!exists) {
            if (!s.TestOnly && !run.os.MakeDirectory(targetDir)) {
                run.console.ErrorPrompt(L"Unable to create directory: " + targetDir);
                return;
            }
            run.console.WriteLine(L"\r\n  MKDIR: " + targetDir);
        }
        Level(run, mask, sourceDir, targetDir, id);
    }
}

void Level(RunState& run, const std::wstring& mask, const std::wstring& source, const std::wstring& target,
           const std::optional<FileIdentity>& id) {
    const JobSettings& s = run.settings;
    if (id) run.branch.push_back(*id);
    if (!s.FoldersOnly) {
        if (s.Mirror) MirrorDeletionPass(run, mask, source, target);
        FilePhase(run, mask, source, target);
    }
    if (s.Recurse) SubdirectoryPhase(run, mask, source, target);
    if (id) run.branch.pop_back();
}

}  // namespace

void DirectoryPass(RunState& run, const std::wstring& mask, const std::wstring& source, const std::wstring& target) {
    // The guards look at the target of this pass and at its source.
    run.targetChain = run.os.AncestorIdentities(target);
    run.sourceChain.clear();
    if (run.settings.Mirror) run.sourceChain = run.os.AncestorIdentities(source);
    run.branch.clear();
    const auto prefetch = run.os.StartPrefetch(source, target);
    Level(run, mask, source, target, run.os.Identity(source));
}

}  // namespace zunda

#include "sync/mirror_pass.h"

#include <algorithm>

#include "fileops/file_copy.h"
#include "fileops/old_versions.h"
#include "fileops/path_tests.h"
#include "platform/paths.h"
#include "sync/directory_search.h"

namespace zunda {

namespace {

// Removes a target entry: nothing under a test run, into the old-versions
// directory with i, else through the deletion. True when it is gone.
bool RemoveEntry(RunState& run, const std::wstring& path, bool isFile) {
    const JobSettings& s = run.settings;
    if (s.TestOnly) return true;
    if (s.KeepVersionsInDir) return KeepOldVersionInDir(run, path, s.StampKind);
    if (isFile) ResetFileAttributes(run, path);
    return DeletePath(run, path);
}

// An entry that stayed is a warning, never a deletion line.
void Report(RunState& run, const std::wstring& path, bool removed, const wchar_t* line) {
    if (!removed) {
        run.console.ShowWarning(L"Unable to delete: " + path);
    } else if (!run.settings.Quiet) {
        run.console.WriteLine(line + path);
    }
}

void MirrorFiles(RunState& run, const std::wstring& mask, const std::wstring& source, const std::wstring& target) {
    const JobSettings& s = run.settings;
    const PathStyle& style = run.style();
    DirectorySearch files(run.os, target, mask, s.SearchAttributes);
    const auto sourceDir = run.os.OpenDirectory(source);
    DirEntry entry;
    while (files.Next(entry)) {
        if (IsExistingFileIn(run.os, *sourceDir, source, entry.name)) continue;
        const std::wstring path = JoinPath(target, entry.name, style);
        Report(run, path, RemoveEntry(run, path, true), L"\r  *DELETE: ");
    }
}

bool HoldsSource(RunState& run, const std::wstring& directory) {
    const auto id = run.os.Identity(directory);
    return id && std::find(run.sourceChain.begin(), run.sourceChain.end(), *id) != run.sourceChain.end();
}

void MirrorDirectories(RunState& run, const std::wstring& mask, const std::wstring& source,
                       const std::wstring& target) {
    const JobSettings& s = run.settings;
    const PathStyle& style = run.style();
    DirectorySearch dirs(run.os, target, L"*.*", kSubdirectoryMask);
    const auto sourceDir = run.os.OpenDirectory(source);
    DirEntry entry;
    while (dirs.Next(entry)) {
        if (IsDotEntry(entry.name) || !(entry.attributes & AttrDirectory)) continue;
        if (entry.name == kOldVersionMarker) {
            run.console.WriteLine(L" #Skip deleting old versions directory: " + entry.name);
            continue;
        }
        if (IsExistingDirectoryIn(run.os, *sourceDir, source, entry.name)) continue;
        const std::wstring path = JoinPath(target, entry.name, style);
        // Other masks may leave files there that the job does not select.
        if (mask != L"*.*") {
            if (!s.Quiet) run.console.WriteLine(L"\r# DIR NOT REMOVED: " + path);
            continue;
        }
        // A source inside its own target is never removed from under the job.
        if (HoldsSource(run, path)) {
            run.console.WriteLine(L" #Skip deleting source directory: " + entry.name);
            continue;
        }
        Report(run, path, RemoveEntry(run, path, false), L"\r  $DEL_DIR:  ");
    }
}

}  // namespace

void MirrorDeletionPass(RunState& run, const std::wstring& mask, const std::wstring& source,
                        const std::wstring& target) {
    MirrorFiles(run, mask, source, target);
    if (run.settings.Recurse) MirrorDirectories(run, mask, source, target);
}

}  // namespace zunda

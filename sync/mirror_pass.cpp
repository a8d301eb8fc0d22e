#include "sync/mirror_pass.h"

#include <algorithm>

#include "fileops/old_versions.h"
#include "fileops/path_tests.h"
#include "platform/paths.h"
#include "sync/directory_search.h"
#include "sync/target_steps.h"

namespace zunda {

namespace {

// Removes a target entry: nothing under a test run, into the old-versions
// directory with i, else through the deletion. True when it is gone.
bool RemoveEntry(const PassContext& job, const std::wstring& path, bool isFile) {
    const JobSettings& s = job.settings;
    if (s.TestOnly) return true;
    if (s.KeepVersionsInDir) return KeepOldVersion(job, path, true);
    if (isFile) UnlockTarget(job, path);
    return DeletePath(job.os, path, RemovalOf(s));
}

// An entry that stayed is a warning, never a deletion line.
void Report(const PassContext& job, const std::wstring& path, bool removed, const wchar_t* line) {
    if (!removed) {
        job.console.ShowWarning(L"Unable to delete: " + path);
    } else if (!job.settings.Quiet) {
        job.console.WriteLine(line + path);
    }
}

void MirrorFiles(const PassContext& job, const std::wstring& mask, const std::wstring& source,
                 const std::wstring& target) {
    const JobSettings& s = job.settings;
    const PathStyle& style = job.style();
    DirectorySearch files(job.os, target, mask, s.SearchAttributes);
    const auto sourceDir = job.os.OpenDirectory(source);
    DirEntry entry;
    while (files.Next(entry)) {
        // A source name that could not be looked at may be there: it stays.
        const Presence inSource = PresenceIn(job.os, *sourceDir, source, entry.name);
        if (inSource == Presence::File || inSource == Presence::Unknown) continue;
        const std::wstring path = JoinPath(target, entry.name, style);
        Report(job, path, RemoveEntry(job, path, true), L"\r  *DELETE: ");
    }
}

bool HoldsSource(const PassContext& job, const std::vector<FileIdentity>& sourceChain,
                 const std::wstring& directory) {
    const auto id = job.os.Identity(directory);
    return id && std::find(sourceChain.begin(), sourceChain.end(), *id) != sourceChain.end();
}

void MirrorDirectories(const PassContext& job, const std::vector<FileIdentity>& sourceChain,
                       const std::wstring& mask, const std::wstring& source, const std::wstring& target) {
    const JobSettings& s = job.settings;
    const PathStyle& style = job.style();
    DirectorySearch dirs(job.os, target, L"*.*", kSubdirectoryMask);
    const auto sourceDir = job.os.OpenDirectory(source);
    DirEntry entry;
    while (dirs.Next(entry)) {
        if (IsDotEntry(entry.name) || !(entry.attributes & AttrDirectory)) continue;
        if (entry.name == kOldVersionMarker) {
            job.console.WriteLine(L" #Skip deleting old versions directory: " + entry.name);
            continue;
        }
        const Presence inSource = PresenceIn(job.os, *sourceDir, source, entry.name);
        if (inSource == Presence::Directory || inSource == Presence::Unknown) continue;
        const std::wstring path = JoinPath(target, entry.name, style);
        // Other masks may leave files there that the job does not select.
        if (mask != L"*.*") {
            if (!s.Quiet) job.console.WriteLine(L"\r# DIR NOT REMOVED: " + path);
            continue;
        }
        // A source inside its own target is never removed from under the job.
        if (HoldsSource(job, sourceChain, path)) {
            job.console.WriteLine(L" #Skip deleting source directory: " + entry.name);
            continue;
        }
        Report(job, path, RemoveEntry(job, path, false), L"\r  $DEL_DIR:  ");
    }
}

}  // namespace

void MirrorDeletionPass(const PassContext& job, const std::vector<FileIdentity>& sourceChain,
                        const std::wstring& mask, const std::wstring& source, const std::wstring& target) {
    MirrorFiles(job, mask, source, target);
    if (job.settings.Recurse) MirrorDirectories(job, sourceChain, mask, source, target);
}

}  // namespace zunda

#include "sync/mirror_pass.h"

#include <algorithm>

#include "fileops/old_versions.h"
#include "fileops/path_tests.h"
#include "platform/paths.h"
#include "sync/directory_search.h"
#include "sync/letter_case.h"
#include "sync/removals_ahead.h"

namespace zunda {

namespace {

// Removes a target entry: nothing under a test run, into the old-versions
// directory with i, else through the deletion. True when it is gone.
bool RemoveEntry(const PassContext& job, TargetLevel& level, const std::wstring& name, bool isFile) {
    const JobSettings& s = job.settings;
    if (s.TestOnly) return true;
    if (s.KeepVersionsInDir) return KeepOldVersion(job, level, name, true).pathFree;
    if (isFile && UnlockTarget(job, level, name)) {
        // The look that unlocked it found the file: it goes without another.
        return job.os.RemoveEntry(*level.dir, name, RemovalOf(s)) == Error::None;
    }
    return DeletePath(job.os, *level.dir, name, level.PathOf(name, job.style()), RemovalOf(s));
}

// The level's removals given to the queue, where the walk has one.
struct Removals {
    RemovalQueue* queue;
    const std::shared_ptr<TargetDirectory>& dir;
    TargetLevel& level;
    const PathStyle& style;

    // On only where the trees lie apart and the run writes nothing into the
    // source: its listing ahead then tells what it lacks.
    bool On() const { return queue != nullptr; }
    void Add(const std::wstring& name, bool isFile, const wchar_t* line) {
        queue->Add(dir, name, level.PathOf(name, style), isFile, line);
    }
    void Finish() {
        if (queue != nullptr) queue->Finish();
    }
    ~Removals() {
        if (queue != nullptr) queue->Wake();
    }
};

// Removes the files the source lacks. With subdirs given, the listing is of
// every entry and the subdirectories are kept there for the directories'
// turn: removing files makes or removes no directory, so one listing
// serves both.
void MirrorFiles(const PassContext& job, const std::wstring& mask, const std::wstring& source,
                 DirectoryHandle& sourceDir, SourceNames& names, TargetLevel& level, Removals& removals,
                 std::vector<std::wstring>* subdirs) {
    const JobSettings& s = job.settings;
    const std::unique_ptr<DirSearch> files = job.os.SearchIn(*level.dir, mask);
    DirEntry entry;
    while (files->Next(entry)) {
        if (subdirs != nullptr && (entry.attributes & AttrDirectory) &&
            PassesFilter(entry.attributes, kSubdirectoryMask) && !IsDotEntry(entry.name)) {
            subdirs->push_back(entry.name);
        }
        if (!PassesFilter(entry.attributes, s.SearchAttributes)) continue;
        // Another run's file in the making is not the job's to remove.
        if (IsTemporaryName(entry.name, job.style())) continue;
        // A source name that could not be looked at may be there: it stays.
        const Presence inSource = PresenceIn(job.os, sourceDir, source, entry.name, removals.On());
        if (inSource == Presence::File || inSource == Presence::Unknown) continue;
        // A source file renamed by letter case: the copy follows it.
        if (CopyOfOtherCase(level, names, entry.name)) continue;
        // A directory is made in its place later in the level: that waits for
        // it, and so does its look, so it goes now.
        if (removals.On() && inSource != Presence::Directory) {
            removals.Add(entry.name, true, L"\r  *DELETE: ");
            continue;
        }
        removals.Finish();
        ReportRemoval(job, level.PathOf(entry.name, job.style()), RemoveEntry(job, level, entry.name, true),
                      L"\r  *DELETE: ");
    }
}

bool Contains(const std::vector<FileIdentity>& ids, const FileIdentity& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A real subdirectory that is a guarded source directory or holds one (the
// level's own source among them); a link is never one, it is removed itself.
bool HoldsSource(const PassContext& job, const SourceGuard& guard, const std::wstring& source, TargetLevel& level,
                 const std::wstring& name, std::vector<FileIdentity>& sourcePlace) {
    std::unique_ptr<TargetDirectory> sub;
    if (job.os.OpenSubdirectory(*level.dir, name, sub) != Error::None) return false;
    if (sub->ThroughLink()) return false;
    const FileIdentity id = sub->Identity();
    if (Contains(guard.sourceChain, id) || Contains(guard.branch, id)) return true;
    if (sourcePlace.empty()) sourcePlace = AncestorsOf(job.os, source);
    return Contains(sourcePlace, id);
}

// One subdirectory of the target: removed when the source lacks it.
void MirrorDirectory(const PassContext& job, const SourceGuard& guard, const std::wstring& mask,
                     const std::wstring& source, DirectoryHandle& sourceDir, SourceNames& names, TargetLevel& level,
                     Removals& removals, std::vector<FileIdentity>& sourcePlace, const std::wstring& name) {
    const JobSettings& s = job.settings;
    if (name == kOldVersionMarker) {
        job.console.WriteLine(L" #Skip deleting old versions directory: " + name);
        return;
    }
    const Presence inSource = PresenceIn(job.os, sourceDir, source, name, removals.On());
    if (inSource == Presence::Directory || inSource == Presence::Unknown) return;
    // Its files go on in the source directory of the other letter case.
    if (CopyOfOtherCase(level, names, name)) return;
    const std::wstring path = level.PathOf(name, job.style());
    // Other masks may leave files there that the job does not select.
    if (mask != L"*.*") {
        if (!s.Quiet) job.console.WriteLine(L"\r# DIR NOT REMOVED: " + path);
        return;
    }
    // A source inside its own target is never removed from under the job.
    if (HoldsSource(job, guard, source, level, name, sourcePlace)) {
        job.console.WriteLine(L" #Skip deleting source directory: " + name);
        return;
    }
    // A file of that name is copied in its place later in the level.
    if (removals.On() && inSource != Presence::File) {
        removals.Add(name, false, L"\r  $DEL_DIR:  ");
        return;
    }
    removals.Finish();
    ReportRemoval(job, path, RemoveEntry(job, level, name, false), L"\r  $DEL_DIR:  ");
}

}  // namespace

void MirrorDeletionPass(const PassContext& job, const SourceGuard& guard, const std::wstring& mask,
                        const std::wstring& source, DirectoryHandle& sourceDir, TargetLevel& level, RemovalQueue* queue,
                        const std::shared_ptr<TargetDirectory>& held) {
    // A directory that a test run only announced holds nothing yet.
    if (level.dir == nullptr) return;
    SourceNames names(job.os, source);
    const bool recurse = job.settings.Recurse;
    std::vector<std::wstring> subdirs;
    // Files kept in "@bak@" may make it: then the directories are listed anew.
    const bool oneListing = recurse && mask == L"*.*" && !job.settings.KeepVersionsInDir;
    Removals removals{queue != nullptr && held.get() == level.dir ? queue : nullptr, held, level, job.style()};
    MirrorFiles(job, mask, source, sourceDir, names, level, removals, oneListing ? &subdirs : nullptr);
    if (!recurse) return;
    std::vector<FileIdentity> sourcePlace;
    if (!oneListing) {
        DirectorySearch dirs(job.os.SearchIn(*level.dir, L"*.*"), kSubdirectoryMask);
        DirEntry entry;
        while (dirs.Next(entry)) {
            if (!IsDotEntry(entry.name) && (entry.attributes & AttrDirectory)) subdirs.push_back(entry.name);
        }
    }
    for (const std::wstring& name : subdirs) {
        MirrorDirectory(job, guard, mask, source, sourceDir, names, level, removals, sourcePlace, name);
    }
}

}  // namespace zunda

// Old versions: a replaced or removed target entry is kept, either beside
// itself as name@bak@stamp.ext or in the "@bak@/[run stamp]" directory of its
// own directory.
#pragma once

#include <memory>
#include <string>

#include "fileops/target_bounds.h"
#include "job/job_state.h"
#include "platform/platform.h"

namespace zunda {

// The marker of old-version names and the name of old-versions directories.
extern const wchar_t* const kOldVersionMarker;

// base + "@bak@" + stamp + extension, the extension taken from the last dot
// that no separator follows.
std::wstring OldVersionNameBeside(const std::wstring& path, const std::wstring& stamp, const PathStyle& style);

// D + "/@bak@/[stamp]/" + N for the path D + "/" + N.
std::wstring OldVersionPathInDir(const std::wstring& path, const std::wstring& stamp, const PathStyle& style);

// What keeping an old version did: whether the entry's name is free now,
// where the entry went (empty when nothing stood there), and the old-versions
// directory that was not entered because it lies out of bounds (empty when
// none was).
struct KeptVersion {
    bool pathFree = false;
    std::wstring keptPath;
    std::wstring refusedLink;
};

// The old-versions directory "@bak@/[run stamp]" of one target directory,
// opened or made when an old version first needs it and kept while the walk
// is at that directory.
struct OldVersionsDirectory {
    std::unique_ptr<TargetDirectory> stamp;
    bool refused = false;  // out of bounds: already said, not tried again
};

// Both move the entry name of dir (its path given too) away so that its
// name is free; an earlier old version of the same name is removed first.
// runStamp is the job's stamp of the stamp kind: the directory's name, and
// the stamp of a file without an age.
KeptVersion KeepOldVersionBeside(Platform& os, TargetDirectory& dir, const std::wstring& name, const std::wstring& path,
                                 const std::wstring& runStamp, DateStamp stampKind, Removal removal);
KeptVersion KeepOldVersionInDir(Platform& os, TargetDirectory& dir, const std::wstring& name, const std::wstring& path,
                                const std::wstring& runStamp, Removal removal, const TargetBounds& bounds,
                                OldVersionsDirectory& versions);

// Puts an old version kept beside its file or in the old-versions directory
// back in its place (after the new copy could not take it); false when it
// stays where it went.
bool RestoreOldVersion(Platform& os, TargetDirectory& dir, const std::wstring& name, const std::wstring& keptPath,
                       bool inDir, OldVersionsDirectory& versions);

}  // namespace zunda

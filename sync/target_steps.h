// One directory of the target tree as both passes work in it, and the steps
// they take on an entry there before it is replaced or removed, with the
// lines they write.
#pragma once

#include <string>

#include "fileops/old_versions.h"
#include "fileops/target_bounds.h"
#include "sync/pass_context.h"

namespace zunda {

// A target directory of the walk: held open (null for one that a test run
// only announced), its path, the bounds of the pass, and its old-versions
// directory once an old version needs it.
struct TargetLevel {
    TargetDirectory* dir = nullptr;
    const std::wstring& path;
    const TargetBounds& bounds;
    OldVersionsDirectory versions;

    std::wstring PathOf(const std::wstring& name, const PathStyle& style) const;
};

// The warning for a target subdirectory that lies out of the bounds.
void WarnLinkedDirectory(const PassContext& job, const std::wstring& path);

// Clears hidden, system and read-only on a target file, with its notice;
// true when a file stood there.
bool UnlockTarget(const PassContext& job, TargetLevel& level, const std::wstring& name);

// Moves the entry into "@bak@/[run stamp]" (inDir) or beside itself as an old
// version, with the "^" line unless quiet; pathFree false when it stayed.
KeptVersion KeepOldVersion(const PassContext& job, TargetLevel& level, const std::wstring& name, bool inDir);

}  // namespace zunda

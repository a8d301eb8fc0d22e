// Old versions: a replaced or removed target entry is kept, either beside
// itself as name@bak@stamp.ext or in the "@bak@/[run stamp]" directory of its
// own directory.
#pragma once

#include <string>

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

// What keeping an old version did: whether the entry's path is free now, and
// where the entry went (empty when nothing stood there).
struct KeptVersion {
    bool pathFree = false;
    std::wstring keptPath;
};

// Both move the entry away so that its path is free; an earlier old version
// of the same name is removed first. runStamp is the job's stamp of the
// stamp kind: the directory's name, and the stamp of a file without an age.
KeptVersion KeepOldVersionBeside(Platform& os, const std::wstring& path, const std::wstring& runStamp,
                                 DateStamp stampKind, Removal removal);
KeptVersion KeepOldVersionInDir(Platform& os, const std::wstring& path, const std::wstring& runStamp,
                                Removal removal);

}  // namespace zunda

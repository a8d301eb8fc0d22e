// Old versions: a replaced or removed target entry is kept, either beside
// itself as name@bak@stamp.ext or in the "@bak@/[run stamp]" directory of its
// own directory.
#pragma once

#include <string>

#include "app/run_state.h"

namespace zunda {

// The marker of old-version names and the name of old-versions directories.
extern const wchar_t* const kOldVersionMarker;

// base + "@bak@" + stamp + extension, the extension taken from the last dot
// that no separator follows.
std::wstring OldVersionNameBeside(const std::wstring& path, const std::wstring& stamp, const PathStyle& style);

// D + "/@bak@/[stamp]/" + N for the path D + "/" + N.
std::wstring OldVersionPathInDir(const std::wstring& path, const std::wstring& stamp, const PathStyle& style);

// Both move the entry away so that its path is free, and write the "^" line
// unless quiet. They return false, writing no line, when the entry stayed.
bool KeepOldVersionBeside(RunState& run, const std::wstring& path, wchar_t stampKind);
bool KeepOldVersionInDir(RunState& run, const std::wstring& path, wchar_t stampKind);

}  // namespace zunda

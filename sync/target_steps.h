// The steps both passes take on a target entry before it is replaced or
// removed, with the lines they write.
#pragma once

#include <string>

#include "sync/pass_context.h"

namespace zunda {

// Clears hidden, system and read-only on a target file, with its notice;
// true when a file stood there.
bool UnlockTarget(const PassContext& job, const std::wstring& path);

// Moves the entry into "@bak@/[run stamp]" (inDir) or beside itself as an old
// version, with the "^" line unless quiet; false when it stayed.
bool KeepOldVersion(const PassContext& job, const std::wstring& path, bool inDir);

}  // namespace zunda

#pragma once

#include <string>
#include <vector>

#include "sync/pass_context.h"

namespace zunda {

// Removes from target directory T, at this level only, the files of mask M
// that source directory S lacks and, with recursion and the mask "*.*", the
// subdirectories it lacks: into the recycle bin, for good, or into the
// old-versions directory. "@bak@" directories stay, and so does a target
// subdirectory among sourceChain (the pass's source and its parents).
void MirrorDeletionPass(const PassContext& job, const std::vector<FileIdentity>& sourceChain,
                        const std::wstring& mask, const std::wstring& source, const std::wstring& target);

}  // namespace zunda

#pragma once

#include <string>

#include "app/run_state.h"

namespace zunda {

// Removes from target directory T, at this level only, the files of mask M
// that source directory S lacks and, with recursion and the mask "*.*", the
// subdirectories it lacks: into the recycle bin, for good, or into the
// old-versions directory. "@bak@" directories stay.
void MirrorDeletionPass(RunState& run, const std::wstring& mask, const std::wstring& source,
                        const std::wstring& target);

}  // namespace zunda

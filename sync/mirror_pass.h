#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sync/pass_context.h"
#include "sync/removals_ahead.h"
#include "sync/target_steps.h"

namespace zunda {

// The source directories a mirror must never remove: the pass's source and
// its parents, and the source directories of the branch the walk is on.
struct SourceGuard {
    const std::vector<FileIdentity>& sourceChain;
    const std::vector<FileIdentity>& branch;
};

// Removes from the target directory of the level, at this level only, the
// files of mask M that source directory S lacks and, with recursion and the
// mask "*.*", the subdirectories it lacks: into the recycle bin, for good,
// or into the old-versions directory. "@bak@" directories stay, and so does
// a target subdirectory that is or holds a guarded source directory; a link
// is removed itself, never what it points to. The source directory is looked
// at through sourceDir, held open by the caller. With a queue of removals
// (held is the level's directory), the removals are made on its thread in
// order, their lines written as they are done.
void MirrorDeletionPass(const PassContext& job, const SourceGuard& guard, const std::wstring& mask,
                        const std::wstring& source, DirectoryHandle& sourceDir, TargetLevel& level,
                        RemovalQueue* queue = nullptr, const std::shared_ptr<TargetDirectory>& held = nullptr);

}  // namespace zunda

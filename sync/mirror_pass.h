#pragma once

#include <string>
#include <vector>

#include "fileops/work_pool.h"
#include "sync/pass_context.h"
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
// at through sourceDir, held open by the caller. With a pool of removals (the
// walk gives one only for deletions for good that no prompt can come
// between), the directories are removed on its threads, their lines in
// order.
void MirrorDeletionPass(const PassContext& job, const SourceGuard& guard, const std::wstring& mask,
                        const std::wstring& source, DirectoryHandle& sourceDir, TargetLevel& level,
                        WorkPool* removals = nullptr);

}  // namespace zunda

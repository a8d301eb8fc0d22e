/*
 * Runs the file operations on a target entry and writes their console lines, handing the caller
 * only a yes or no.
 */
#include "sync/target_steps.h"

#include "fileops/file_copy.h"
#include "fileops/old_versions.h"

namespace zunda {

bool UnlockTarget(const PassContext& job, const std::wstring& path) {
    const AttributeReset reset = ResetFileAttributes(job.os, path);
    if (reset.reset) job.console.WriteLine(L"\r# Attrib. reset hidden/system/r.only: " + path);
    // Independent of the notice: a file with nothing to clear still returns true.
    return reset.isFile;
}

bool KeepOldVersion(const PassContext& job, const std::wstring& path, bool inDir) {
    const JobSettings& s = job.settings;
    const std::wstring& runStamp = RunStamp(job.context, s.StampKind);
    const KeptVersion kept = inDir ? KeepOldVersionInDir(job.os, path, runStamp, RemovalOf(s))
                                   : KeepOldVersionBeside(job.os, path, runStamp, s.StampKind, RemovalOf(s));
    if (!kept.keptPath.empty() && !s.Quiet) job.console.WriteLine(L"\r  ^" + kept.keptPath);
    // The caller may overwrite only on true; the line above depends on keptPath alone.
    return kept.pathFree;
}

}  // namespace zunda

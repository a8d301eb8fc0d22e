/*
 * Works on single entries of a target directory: the file operations go through the held directory
 * handle, which is dereferenced unchecked and so must not be null here, and the path joined from
 * the level is passed along and shown in the lines written.
 */
#include "sync/target_steps.h"

#include "fileops/file_copy.h"
#include "platform/paths.h"

namespace zunda {

std::wstring TargetLevel::PathOf(const std::wstring& name, const PathStyle& style) const {
    return JoinPath(path, name, style);
}

void WarnLinkedDirectory(const PassContext& job, const std::wstring& path) {
    job.console.ShowWarning(L"Unable to enter linked directory: " + path);
}

bool UnlockTarget(const PassContext& job, TargetLevel& level, const std::wstring& name) {
    const std::wstring path = level.PathOf(name, job.style());
    const AttributeReset reset = ResetFileAttributes(job.os, *level.dir, name, path);
    if (reset.reset) job.console.WriteLine(L"\r# Attrib. reset hidden/system/r.only: " + path);
    // Independent of the notice: a file that needed no reset still gives true, without a line.
    return reset.isFile;
}

KeptVersion KeepOldVersion(const PassContext& job, TargetLevel& level, const std::wstring& name, bool inDir) {
    const JobSettings& s = job.settings;
    const std::wstring& runStamp = RunStamp(job.context, s.StampKind);
    const std::wstring path = level.PathOf(name, job.style());
    // Only the inDir way takes the bounds and the level's versions, which lives as long as the
    // level.
    const KeptVersion kept =
        inDir
            ? KeepOldVersionInDir(job.os, *level.dir, name, path, runStamp, RemovalOf(s), level.bounds, level.versions)
            : KeepOldVersionBeside(job.os, *level.dir, name, path, runStamp, s.StampKind, RemovalOf(s));
    // Quiet drops the "^" line below, never this warning.
    if (!kept.refusedLink.empty()) WarnLinkedDirectory(job, kept.refusedLink);
    if (!kept.keptPath.empty() && !s.Quiet) job.console.WriteLine(L"\r  ^" + kept.keptPath);
    return kept;
}

}  // namespace zunda

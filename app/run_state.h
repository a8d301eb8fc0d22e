// The state that exists once for the whole run: the job's settings, its
// totals, the per-file prompt's last answer and the console. Each job resets
// the totals, the answer and the report text, and leaves them all behind.
#pragma once

#include <string>

#include "console/messages.h"
#include "platform/platform.h"

namespace zunda {

struct JobSettings {
    bool Refresh = false;
    bool AddNew = false;
    bool CopyAll = false;
    bool Mirror = false;
    bool DatedTargetDir = false;
    bool DatedFileNames = false;
    bool Bidirectional = false;
    bool Recurse = false;
    bool AskBeforeRun = false;
    bool KeepVersionsInDir = false;
    bool KeepVersionsBeside = false;
    bool SaveReport = false;
    bool WaitForEnter = false;
    bool TestOnly = false;
    bool PromptEachFile = false;
    bool FoldersOnly = false;
    bool IncludeHidden = false;
    bool Quiet = false;
    bool ExcludeMissingTargetDirs = false;
    bool UseRecycleBin = false;
    wchar_t StampKind = L'@';
    std::uint32_t SearchAttributes = 0;
    std::wstring RunDate;
    std::wstring RunDateTime;
    std::wstring TargetDir;
};

struct RunTotals {
    double BytesTransferred = 0;
    std::int32_t FilesSeen = 0;
    std::int32_t FilesTransferred = 0;
    std::int32_t ErrorCount = 0;
};

struct RunState {
    explicit RunState(Platform& platform) : os(platform), console(*this) {}
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    Platform& os;
    JobSettings settings;
    RunTotals totals;
    std::wstring PromptAnswer;
    Console console;
    // Directories of the pass's target and its parents, and of its source
    // and its parents: a source subdirectory among the first holds the target
    // (never walked), a target subdirectory among the second holds the source
    // (never removed).
    std::vector<FileIdentity> targetChain;
    std::vector<FileIdentity> sourceChain;
    // Source directories of the current branch, to stop at link loops.
    std::vector<FileIdentity> branch;

    const PathStyle& style() const { return os.Style(); }
};

// The job's stamp for names: the date alone with stamp kind "4".
const std::wstring& RunStamp(const JobSettings& settings, wchar_t stampKind);

}  // namespace zunda

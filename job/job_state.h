// The job's state, below everything that uses it: the settings its option
// codes give, the context of its run (dates, target), its totals, and how a
// step ended. It knows nothing of the passes, the file operations or the
// console.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zunda {

// The form of the date stamps a job writes into names, by its option letter:
// date and time ("@"), or the date alone ("4").
enum class DateStamp : wchar_t { DateAndTime = L'@', DateOnly = L'4' };

// Every flag of a job, implications included; constant once parsed.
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
    DateStamp StampKind = DateStamp::DateAndTime;
    std::uint32_t SearchAttributes = 0;
};

// What the run itself fixes: its date and time, and the target it writes to.
struct RunContext {
    std::wstring RunDate;      // yyyy-mm-dd
    std::wstring RunDateTime;  // yyyy-mm-dd_hh-nn-ss
    std::wstring TargetDir;
};

struct RunTotals {
    double BytesTransferred = 0;
    std::int32_t FilesSeen = 0;
    std::int32_t FilesTransferred = 0;
    std::int32_t ErrorCount = 0;
};

// How a step ended: on to the next, or a "Q" that ends the run at once.
enum class Flow {
    Continue,
    QuitAtErrorPrompt,  // exit code 1
    QuitAtFilePrompt,   // exit code 0
};

// The job's stamp for names.
inline const std::wstring& RunStamp(const RunContext& context, DateStamp stampKind) {
    return stampKind == DateStamp::DateOnly ? context.RunDate : context.RunDateTime;
}

inline Removal RemovalOf(const JobSettings& settings) {
    return settings.UseRecycleBin ? Removal::ToTrash : Removal::ForGood;
}

}  // namespace zunda

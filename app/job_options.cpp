#include "app/job_options.h"

#include "platform/paths.h"

namespace zunda {

std::wstring ParseJobOptions(const std::wstring& optionString, JobSettings& s) {
    const std::wstring upper = AsciiUpper(optionString);
    auto has = [&upper](wchar_t code) { return upper.find(code) != std::wstring::npos; };

    s.Refresh = has(L'R');
    s.AddNew = has(L'A');
    s.CopyAll = has(L'C');
    s.Mirror = has(L'M');
    s.DatedTargetDir = has(L'D');
    s.DatedFileNames = has(L'K');
    s.StampKind = has(L'4') ? DateStamp::DateOnly : DateStamp::DateAndTime;
    if (has(L'G')) {
        s.DatedFileNames = true;
        s.StampKind = DateStamp::DateOnly;
    }
    if (s.DatedFileNames) s.CopyAll = true;
    // A alone adds, R alone refreshes; every other mode does both.
    if ((!s.AddNew && !s.Refresh) || s.Mirror || s.CopyAll || s.DatedTargetDir) {
        s.Refresh = true;
        s.AddNew = true;
    }
    s.Bidirectional = has(L'B') && !s.Mirror;
    s.FoldersOnly = has(L'F');
    s.Recurse = has(L'S') || s.FoldersOnly;
    s.TestOnly = has(L'O');
    s.WaitForEnter = has(L'W') || s.TestOnly;
    s.PromptEachFile = has(L'P');
    s.Quiet = has(L'Q') && !s.PromptEachFile;
    s.IncludeHidden = has(L'H');
    s.SaveReport = has(L'E');
    s.ExcludeMissingTargetDirs = has(L'L');
    s.UseRecycleBin = !has(L'Z');
    s.KeepVersionsInDir = has(L'I') && !s.Bidirectional;
    s.KeepVersionsBeside = has(L'V') && !s.KeepVersionsInDir;
    s.AskBeforeRun = has(L'Y');
    // A dated target or dated names make a one-way job (decided after the
    // old-versions choice above, which still sees the two-way code).
    if (s.DatedTargetDir || s.DatedFileNames) s.Bidirectional = false;
    s.SearchAttributes = s.IncludeHidden ? 0x27u : 0x20u;
    return upper;
}

}  // namespace zunda

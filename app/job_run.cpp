/*
 * Carries one job from its three strings to the totals line. The source is expanded and split into
 * directory and mask, the target is built from its codes, and after the question and the directory
 * checks DirectoryPass does the work, a second time in reverse for a two-way job. The steps depend
 * on their order: the target codes need the split source directory, and a dated target needs the
 * run dates. All of them share the RunState, whose settings outlive the job.
 */
#include "app/job_run.h"

#include <cmath>

#include "app/command_line.h"
#include "app/job_options.h"
#include "app/usage.h"
#include "fileops/path_tests.h"
#include "platform/paths.h"
#include "sync/directory_pass.h"

namespace zunda {

namespace {

// Pads with a zero and keeps the last two digits only: 7 gives "07".
std::wstring TwoDigits(int value) {
    return std::wstring{static_cast<wchar_t>(L'0' + value / 10 % 10), static_cast<wchar_t>(L'0' + value % 10)};
}

// Reads the clock once, so both stamps agree even around midnight, as in "2024-03-07" and
// "2024-03-07_09-05-02". Hyphens stand in the time because Windows file names take no colon.
void TakeRunDates(RunState& run) {
    const LocalDateTime now = run.os.Now();
    run.context.RunDate = std::to_wstring(now.year) + L"-" + TwoDigits(now.month) + L"-" + TwoDigits(now.day);
    run.context.RunDateTime = run.context.RunDate + L"_" + TwoDigits(now.hour) + L"-" + TwoDigits(now.minute) +
                               L"-" + TwoDigits(now.second);
}

// The source below its root: from the fourth character on Windows ("C:\"),
// without the leading "/" on POSIX.
std::wstring BelowRoot(const std::wstring& sourceDir, const PathStyle& style) {
    // "C:\data\pics" gives "data\pics"; a bare "C:" is too short and gives the empty string.
    const std::size_t skip = style.windows ? 3 : 1;
    return sourceDir.size() > skip ? sourceDir.substr(skip) : std::wstring();
}

void ReplaceFirst(std::wstring& text, const std::wstring& code, const std::wstring& by) {
    const std::size_t at = text.find(code);
    if (at != std::wstring::npos) text.replace(at, code.size(), by);
}

// A usage screen, a declined job and a finished job end here; a job stopped by a warning or a "Q"
// returns without it.
void FinalStep(RunState& run) {
    run.console.SaveReport();
    if (run.settings.WaitForEnter) run.console.WaitPrompt(L"wait");
}

void WriteTotals(RunState& run) {
    const RunTotals& t = run.totals;
    run.console.WriteHighlighted(L"\r\nTRANSFERED FILES " + std::to_wstring(t.FilesTransferred) + L" OF " +
                                 std::to_wstring(t.FilesSeen) + L",  TRANSFERED SIZE kB " +
                                 FormatKilobytes(t.BytesTransferred, run.os.ThousandsSeparator()) +
                                 L",  ERRORS " + std::to_wstring(t.ErrorCount) + L"\r\n");
}

}  // namespace

SourceSplit SplitSource(const std::wstring& full, const PathStyle& style) {
    SourceSplit split;
    const std::size_t at = LastDelimiter(full, style);
    if (at == std::wstring::npos) {
        split.mask = full;
        return split;
    }
    split.mask = full.substr(at + 1);
    split.directory = full.substr(0, at);
    // A colon, or a separator right after another delimiter, stays with the
    // directory: "C:" and the doubled separator of "C:\data\".
    if (full[at] == L':' || (at > 0 && IsDelimiter(full[at - 1], style))) split.directory += full[at];
    // Drops one separator at most: "C:\data\*.*" gives "C:\data" and "C:\*.*" gives "C:", while
    // the doubled separator of "C:\\*.*" leaves "C:\".
    if (!split.directory.empty() && split.directory.back() == style.separator) split.directory.pop_back();
    // The POSIX root is never shortened to nothing.
    if (!style.windows && split.directory.empty()) split.directory = L"/";
    return split;
}

std::wstring SubstituteTarget(std::wstring target, const std::wstring& sourceDir, const PathStyle& style) {
    const std::wstring below = BelowRoot(sourceDir, style);
    const std::wstring sep(1, style.separator);
    const std::wstring drive = style.windows ? sourceDir.substr(0, 1) : std::wstring();
    // The longest code goes first, since "=" would also match inside "==" and "===". With the
    // source "C:\data\pics", "E:\===" becomes "E:\C(#)\data\pics", "E:\==" becomes "E:\data\pics"
    // and "E:\=" becomes "E:\pics".
    ReplaceFirst(target, L"===", drive + L"(#)" + sep + below);
    ReplaceFirst(target, L"==", below);
    ReplaceFirst(target, L"=", LastComponent(sourceDir, style));
    const bool keepRoot = !style.windows && target.size() == 1;
    // A source at the drive root leaves nothing below it, so "E:\===" ends as "E:\C(#)\" and loses
    // its last separator here. The POSIX target "/" is kept.
    if (!target.empty() && target.back() == style.separator && !keepRoot) target.pop_back();
    return target;
}

std::wstring FormatKilobytes(double bytes, const std::wstring& separator) {
    const double rounded = std::round(bytes / 1024.0);  // halves away from zero
    std::wstring digits = std::to_wstring(static_cast<long long>(rounded));
    std::wstring text;
    const std::size_t lead = (digits[0] == L'-') ? 1 : 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where a multiple of three digits is left: 1234567 gets one before
        // the 2 and one before the 5. The lead offset keeps it from following a minus sign.
        if (i > lead && (digits.size() - i) % 3 == 0) text += separator;
        text += digits[i];
    }
    return text;
}

Flow RunJob(RunState& run, const std::wstring& sourceSpec, const std::wstring& targetSpec,
            const std::wstring& optionString) {
    Platform& os = run.os;
    const PathStyle& style = run.style();
    JobSettings& s = run.settings;
    RunContext& c = run.context;

    run.totals = RunTotals{};
    run.PromptAnswer = L"Y";
    c.RunDate.clear();
    // The options are not parsed yet, so this start uses the flag left by the job before; it is
    // repeated below with this job's own.
    run.console.StartReport(s.SaveReport);

    if (targetSpec.empty() || targetSpec[0] == style.optionMarker) {
        // A job without a target is a failure for the exit code, but an empty source or a help
        // marker only asks for the screen.
        if (!IsHelpRequest(sourceSpec, style)) run.UncountedFailure = true;
        os.SetColour(TextColour::Default);
        ShowUsage(run);
        // Stays set after the return, so a list ending here waits too; the next job that parses
        // its options sets it afresh.
        s.WaitForEnter = true;
        FinalStep(run);
        return Flow::Continue;
    }

    const std::wstring upperOptions = ParseJobOptions(optionString, s);
    run.console.StartReport(s.SaveReport);

    const std::wstring given = sourceSpec == L"." ? std::wstring(L"*.*") : sourceSpec;
    std::wstring fullSource = os.FullPath(given);
    // Tests the argument as given, not the expanded path, so a dot in the current directory's name
    // does not count as a mask.
    if (given.find(L'.') == std::wstring::npos) {
        fullSource += style.separator;
        fullSource += L"*.*";
        run.console.WriteHighlighted(L"-->  mask added *.*");
    }
    const SourceSplit source = SplitSource(fullSource, style);

    c.TargetDir = SubstituteTarget(os.FullPath(targetSpec), source.directory, style);
    TakeRunDates(run);
    if (s.DatedTargetDir) {
        // Needs the dates taken just above. The folder is made now, so the existence check further
        // down normally finds it and does not ask to create it.
        c.TargetDir = JoinPath(c.TargetDir, L"[" + RunStamp(c, s.StampKind) + L"]", style);
        MakeDirectories(os, c.TargetDir);
    }

    run.console.WriteHighlighted(L"\r\nZUNDA: " + source.directory + L" (" + source.mask + L")" + L" ==> " +
                                 c.TargetDir + L"  " + upperOptions + L"\r\n");
    run.console.SaveReport();

    std::wstring answer = L"y";
    if (s.AskBeforeRun) {
        run.console.WriteHighlighted(L"Execute y-n ?");
        answer = run.console.ReadAnswer();
    }
    // Only "n" stops the job; an empty answer runs it, as does the preset "y" when nothing was
    // asked.
    if (TrimBlanks(answer) == L"n") {
        FinalStep(run);
        return Flow::Continue;
    }

    if (!IsExistingDirectory(os, source.directory)) {
        run.console.ShowWarning(L"Source directory does not exists: " + source.directory);
        return Flow::Continue;
    }
    if (IsSamePath(os, c.TargetDir, source.directory)) {
        run.console.ShowWarning(L"Target directory is same as Source");
        return Flow::Continue;
    }
    if (!IsExistingDirectory(os, c.TargetDir)) {
        // Only the prompt is offset in QuestionsAnswered below, and only once the folder exists.
        // Quiet mode asks nothing, so it must not add there, or Failed() could miss a real error.
        if (!s.Quiet) {
            const Flow flow = run.console.ErrorPrompt(L"Target directory does not exists: " + c.TargetDir +
                                                      L"\r\n" + L"   press Enter to create ");
            if (flow != Flow::Continue) return flow;
        } else {
            run.console.WriteHighlighted(L"Target directory create: " + c.TargetDir + L"\r\n");
        }
        MakeDirectories(os, c.TargetDir);
        if (!IsExistingDirectory(os, c.TargetDir)) return run.console.ErrorPrompt(L"Make Directory failure");
        // The confirmation asked a question; the target it asked for is there.
        if (!s.Quiet) ++run.QuestionsAnswered;
    }
    if (s.WaitForEnter) run.console.WaitPrompt(L"wait");

    const PassContext job = run.Pass();
    Flow flow = DirectoryPass(job, source.mask, source.directory, c.TargetDir);
    if (flow != Flow::Continue) return flow;
    // ParseJobOptions clears this flag for mirror and dated jobs, so those never run in reverse.
    // The second pass starts only after the first ended with Continue, and uses the same mask.
    if (s.Bidirectional) {
        run.console.WriteHighlighted(L"\r\nreverse " + c.TargetDir + L"  ===>  " + source.directory + L"\r\n");
        flow = DirectoryPass(job, source.mask, c.TargetDir, source.directory);
        if (flow != Flow::Continue) return flow;
    }
    WriteTotals(run);
    FinalStep(run);
    return Flow::Continue;
}

}  // namespace zunda

#include "app/entry.h"

#include "app/command_line.h"
#include "app/job_run.h"
#include "app/list_file.h"
#include "app/run_state.h"
#include "fileops/path_tests.h"
#include "platform/paths.h"

namespace zunda {

namespace {

Flow RunListFile(RunState& run, const std::wstring& first) {
    const PathStyle& style = run.style();
    std::wstring path = first.substr(1);
    // A bare name is looked up beside the executable.
    if (path.find(style.separator) == std::wstring::npos) path = ExecutableDirectory(run.os) + path;
    if (IsExistingFile(run.os, path)) return ProcessListFile(run, path);
    run.console.ShowWarning(L"List file not found : " + path);
    return Flow::Continue;
}

bool IsListFile(const std::wstring& first, const PathStyle& style) {
    return !first.empty() && first[0] == style.optionMarker && !IsHelpRequest(first, style);
}

}  // namespace

int ProgramEntry(Platform& os) {
    RunState run(os);
    os.SetColour(TextColour::Default);
    const std::vector<std::wstring> args = RunArguments(os.CommandLine());
    const std::wstring& first = args[0];
    const Flow flow =
        IsListFile(first, run.style()) ? RunListFile(run, first) : RunJob(run, args[0], args[1], args[2] + args[3]);
    // A "Q" ends the run at once: no wait, no pause. One at a file's prompt
    // is the user's choice, not a failure.
    const int status = run.Failed() ? 2 : 0;
    if (flow == Flow::QuitAtErrorPrompt) return 1;
    if (flow == Flow::QuitAtFilePrompt) return status;
    if (os.DebuggerPresent()) {
        run.console.WaitPrompt(L"Finished ");
    } else {
        os.Pause(600);
    }
    os.SetColour(TextColour::Default);
    os.ReleaseConsole();
    return status;
}

}  // namespace zunda

#include "app/entry.h"

#include <new>

#include "app/command_line.h"
#include "app/job_run.h"
#include "app/list_file.h"
#include "app/run_state.h"
#include "app/usage.h"
#include "app/version.h"
#include "fileops/path_tests.h"
#include "platform/paths.h"

namespace zunda {

namespace {

// A refused "--" argument ends the run with the status of a counted error.
constexpr int kExitRefused = 2;

Flow RunListFile(RunState& run, const std::wstring& first) {
    const PathStyle& style = run.style();
    std::wstring path = first.substr(1);
    // A bare name is looked up in the platform's list folders, beside the
    // executable first; when none holds it, the first place is the one named.
    if (path.find(style.separator) == std::wstring::npos) {
        const std::vector<std::wstring> folders = run.os.ListFileFolders();
        std::wstring found;
        for (const std::wstring& folder : folders) {
            if (IsExistingFile(run.os, folder + path)) {
                found = folder + path;
                break;
            }
        }
        path = !found.empty() ? found : (folders.empty() ? std::wstring() : folders.front()) + path;
    }
    if (IsExistingFile(run.os, path)) return ProcessListFile(run, path);
    run.console.ShowWarning(L"List file not found : " + path);
    return Flow::Continue;
}

bool IsListFile(const std::wstring& first, const PathStyle& style) {
    return !first.empty() && first[0] == style.optionMarker && !IsHelpRequest(first, style);
}

enum class LongOption { None, Help, Version, Unknown };

// POSIX only: the first argument that begins with "--". Such an argument is
// never read as letters, so that "--dry-run" cannot run a job with d, r, y...
LongOption FirstLongOption(const RawCommandLine& raw, const PathStyle& style, std::wstring& argument) {
    if (style.windows || raw.isText) return LongOption::None;
    for (std::size_t k = 1; k < raw.argv.size(); ++k) {
        const std::wstring& arg = raw.argv[k];
        if (arg.compare(0, 2, L"--") != 0) continue;
        argument = arg;
        if (arg == L"--help") return LongOption::Help;
        if (arg == L"--version") return LongOption::Version;
        return LongOption::Unknown;
    }
    return LongOption::None;
}

int Run(Platform& os) {
    const RawCommandLine raw = os.CommandLine();
    std::wstring longOption;
    const LongOption kind = FirstLongOption(raw, os.Style(), longOption);
    if (kind == LongOption::Version) {
        os.WriteOut(L"ZUNDA " + std::wstring(kVersion) + L"\n");
        return 0;
    }
    if (kind == LongOption::Unknown) {
        os.WriteDiagnostic(L"Unknown option: " + longOption + L"\n" + UsageLine(os.Style()) + L"\n");
        return kExitRefused;
    }

    RunState run(os);
    os.SetColour(TextColour::Default);
    const std::vector<std::wstring> args = RunArguments(raw);
    const std::wstring& first = args[0];
    Flow flow = Flow::Continue;
    if (kind == LongOption::Help) {
        // Wherever it stands: the usage screen asked for, never a job.
        flow = RunJob(run, L"--help", std::wstring(), std::wstring());
    } else if (IsListFile(first, run.style())) {
        flow = RunListFile(run, first);
    } else {
        flow = RunJob(run, args[0], args[1], args[2] + args[3]);
    }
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

}  // namespace

// A run that cannot get the memory it needs ends with a word and a failure
// status, never an abort.
int ProgramEntry(Platform& os) {
    try {
        return Run(os);
    } catch (const std::bad_alloc&) {
        os.WriteDiagnostic(L"Out of memory: the run ends here\n");
        return kExitRefused;
    }
}

}  // namespace zunda

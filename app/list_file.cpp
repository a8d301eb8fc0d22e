#include "app/list_file.h"

#include "app/job_run.h"
#include "platform/paths.h"

namespace zunda {

namespace {

constexpr std::size_t kOptionLength = 20;

// Where the options begin: the first "/" on Windows; on POSIX the "-" of the
// first " -" after the ">", since "-" is common inside names.
std::size_t OptionStart(const std::wstring& line, const PathStyle& style) {
    if (style.windows) return line.find(L'/');
    const std::size_t arrow = line.find(L'>');
    const std::size_t at = line.find(L" -", arrow == std::wstring::npos ? 0 : arrow + 1);
    return at == std::wstring::npos ? at : at + 1;
}

}  // namespace

std::vector<std::wstring> SplitListLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wstring line;
    bool pending = false;
    for (wchar_t c : text) {
        if (c == 26) break;
        if (c == L'\n') {
            lines.push_back(line);
            line.clear();
            pending = false;
        } else if (c != L'\r') {
            line += c;
            pending = true;
        }
    }
    if (pending || lines.empty()) lines.push_back(line);
    return lines;
}

std::wstring CompleteListLine(const std::wstring& line, const PathStyle& style) {
    if (OptionStart(line, style) != std::wstring::npos) return line;
    return line + L" " + style.optionMarker + L"u";
}

std::optional<ListJob> ParseListLine(const std::wstring& line, const PathStyle& style) {
    const std::size_t arrow = line.find(L'>');
    const std::size_t options = OptionStart(line, style);
    // The ">" is not first, and at least one character stands between it and
    // the options.
    if (arrow == std::wstring::npos || options == std::wstring::npos || arrow == 0 || arrow + 1 >= options) {
        return std::nullopt;
    }
    ListJob job;
    job.source = TrimBlanks(line.substr(0, arrow));
    job.target = TrimBlanks(line.substr(arrow + 1, options - arrow - 1));
    job.options = TrimBlanks(line.substr(options, kOptionLength));
    return job;
}

Flow ProcessListFile(RunState& run, const std::wstring& path) {
    const PathStyle& style = run.style();
    run.console.WriteLine(L"ZUNDA - PROCESSING LIST : " + path);
    std::wstring text;
    if (run.os.ReadTextFile(path, text)) {
        for (const std::wstring& raw : SplitListLines(text)) {
            const std::wstring line = TrimBlanks(raw);
            if (!line.empty() && line[0] == L'#') {
                run.console.WriteLine(line);
            } else if (!line.empty()) {
                const std::wstring job = CompleteListLine(line, style);
                run.os.WriteOut(job + L"\r\n");
                if (const auto parsed = ParseListLine(job, style)) {
                    const Flow flow = RunJob(run, parsed->source, parsed->target, parsed->options);
                    if (flow != Flow::Continue) return flow;
                } else {
                    run.console.ShowWarning(L"Skip Bad line [" + job + L"]");
                }
            }
            run.os.Pause(40);
            if (line.compare(0, 2, L"##") == 0) break;
        }
    } else {
        // None of its jobs ran.
        run.UncountedFailure = true;
    }
    run.os.Pause(400);
    if (run.settings.WaitForEnter) run.console.WaitPrompt(L"List finished : " + path);
    return Flow::Continue;
}

}  // namespace zunda

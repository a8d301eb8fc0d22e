#include "app/list_file.h"

#include <algorithm>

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

bool ListLineReader::NextByte(char& c) {
    if (ended_) return false;
    if (at_ == size_) {
        at_ = 0;
        if (file_.Read(block_.data(), block_.size(), size_) != Error::None) {
            failed_ = true;
            size_ = 0;
        }
        if (size_ == 0) {
            ended_ = true;
            return false;
        }
    }
    c = block_[at_++];
    // Ctrl-Z is the end of a text file.
    if (c == 26) ended_ = true;
    return !ended_;
}

bool ListLineReader::Next(std::string& line, bool& cut) {
    line.clear();
    cut = false;
    // A line was begun: a last line without its line end counts, and so
    // does the one empty line of an empty file.
    bool begun = !anyLine_;
    char c = 0;
    while (NextByte(c)) {
        if (c == '\n') {
            anyLine_ = true;
            return true;
        }
        if (c == '\r') continue;
        begun = true;
        if (line.size() < limit_) {
            line += c;
        } else {
            cut = true;
        }
    }
    if (!begun) return false;
    anyLine_ = true;
    return true;
}

std::wstring CompleteListLine(const std::wstring& line, const PathStyle& style) {
    if (OptionStart(line, style) != std::wstring::npos) return line;
    return line + L" " + style.optionMarker + L"u";
}

std::optional<ListJob> ParseListLine(const std::wstring& line, const PathStyle& style) {
    const std::size_t arrow = line.find(L'>');
    const std::size_t options = OptionStart(line, style);
    // The ">" is not first, and at least one character stands between it and
    // the options. No path holds a NUL: every system call would see the path
    // cut short there.
    if (line.find(L'\0') != std::wstring::npos || arrow == std::wstring::npos || options == std::wstring::npos ||
        arrow == 0 || arrow + 1 >= options) {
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
    std::unique_ptr<TextFile> file;
    if (run.os.OpenTextFile(path, file) == Error::None) {
        // Four bytes at most make one character of the line.
        ListLineReader lines(*file, 4 * kMaxListLine);
        std::string bytes;
        bool cut = false;
        while (lines.Next(bytes, cut)) {
            std::wstring raw = run.os.DecodeText(bytes);
            const bool tooLong = cut || raw.size() > kMaxListLine;
            if (tooLong) raw.resize(std::min(raw.size(), kMaxListLine));
            const std::wstring line = TrimBlanks(raw);
            if (tooLong) {
                // Never a job, a comment or the end, whatever it begins with.
                run.os.WriteOut(line + L"\r\n");
                run.console.ShowWarning(L"Skip Bad line [" + line + L"]");
            } else if (!line.empty() && line[0] == L'#') {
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
            if (!tooLong && line.compare(0, 2, L"##") == 0) break;
        }
        // A list that could not be read to its end did not run every job.
        if (lines.Failed()) run.UncountedFailure = true;
    } else {
        // None of its jobs ran.
        run.UncountedFailure = true;
    }
    run.os.Pause(400);
    if (run.settings.WaitForEnter) run.console.WaitPrompt(L"List finished : " + path);
    return Flow::Continue;
}

}  // namespace zunda

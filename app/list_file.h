#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/run_state.h"

namespace zunda {

// Runs every job line of a command list file, with its echo, comments, "##"
// end marker and bad-line warnings.
// A "Q" at a prompt of a job ends the list at once and is returned.
Flow ProcessListFile(RunState& run, const std::wstring& path);

// The file's lines: LF or CR LF ends a line, a lone CR is dropped, Ctrl-Z
// ends the file.
std::vector<std::wstring> SplitListLines(const std::wstring& text);

// A trimmed job line with " /u" (POSIX " -u") appended when it names no options.
std::wstring CompleteListLine(const std::wstring& trimmedLine, const PathStyle& style);

struct ListJob {
    std::wstring source;
    std::wstring target;
    std::wstring options;
};

// Source, target and options of a completed job line, or nothing for a bad line.
std::optional<ListJob> ParseListLine(const std::wstring& line, const PathStyle& style);

}  // namespace zunda

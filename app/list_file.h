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

// A list line is at most this long, as no path the platform takes is
// longer; a longer one is a bad line.
constexpr std::size_t kMaxListLine = 32767;

// The lines of a list file, read a block at a time: LF ends a line, every CR
// is dropped, Ctrl-Z ends the file, and no empty line follows a last line
// end. A line keeps at most limit bytes; a longer one is cut there and the
// rest of it read past, so that no line costs more.
class ListLineReader {
public:
    ListLineReader(TextFile& file, std::size_t limit) : file_(file), limit_(limit), block_(kBlock) {}
    // The next line, cut when it was longer than the limit; false at the end.
    bool Next(std::string& line, bool& cut);
    // The end came from a read that failed.
    bool Failed() const { return failed_; }

private:
    static constexpr std::size_t kBlock = 65536;
    bool NextByte(char& c);

    TextFile& file_;
    std::size_t limit_;
    std::vector<char> block_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool anyLine_ = false;
};

// A trimmed job line with " /u" (POSIX " -u") appended when it names no options.
std::wstring CompleteListLine(const std::wstring& trimmedLine, const PathStyle& style);

struct ListJob {
    std::wstring source;
    std::wstring target;
    std::wstring options;
};

// Source, target and options of a completed job line, or nothing for a bad
// line (a line holding U+0000 is one).
std::optional<ListJob> ParseListLine(const std::wstring& line, const PathStyle& style);

}  // namespace zunda

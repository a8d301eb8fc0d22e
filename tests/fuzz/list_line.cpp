// A list file's bytes through the line reader, the completion and the parse of
// each job line, in both path styles; the parse also sees raw lines.
#include <algorithm>

#include "app/list_file.h"
#include "fuzz/fuzz_input.h"
#include "platform/paths.h"

namespace zunda {
namespace {

// Lines as the rules describe them: the bytes up to Ctrl-Z cut at LF, every
// CR dropped, and no empty last line after a final line end.
std::vector<std::string> ExpectedLines(const std::string& bytes) {
    std::vector<std::string> lines(1);
    for (const char c : bytes.substr(0, bytes.find(char(26)))) {
        if (c == '\n') {
            lines.emplace_back();
        } else if (c != '\r') {
            lines.back() += c;
        }
    }
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

// The input handed out in blocks of a size the input itself chooses.
class Blocks : public TextFile {
public:
    Blocks(const std::string& bytes, std::size_t step) : bytes_(bytes), step_(step) {}
    Error Read(char* buffer, std::size_t size, std::size_t& got) override {
        got = std::min(std::min(size, step_), bytes_.size() - at_);
        bytes_.copy(buffer, got, at_);
        at_ += got;
        return Error::None;
    }

private:
    const std::string& bytes_;
    std::size_t step_;
    std::size_t at_ = 0;
};

bool IsTrimmed(const std::wstring& text) { return TrimBlanks(text) == text; }

// Where the options begin: the first marker on Windows; on POSIX the "-" of
// the first " -" after the ">".
std::size_t OptionPosition(const std::wstring& line, const PathStyle& style) {
    if (style.windows) return line.find(L'/');
    const std::size_t arrow = line.find(L'>');
    const std::size_t from = arrow == std::wstring::npos ? 0 : arrow + 1;
    for (std::size_t i = from; i + 1 < line.size(); ++i) {
        if (line[i] == L' ' && line[i + 1] == L'-') return i + 1;
    }
    return std::wstring::npos;
}

void CheckParse(const std::wstring& line, const PathStyle& style) {
    const std::optional<ListJob> job = ParseListLine(line, style);
    const std::size_t arrow = line.find(L'>');
    const std::size_t options = OptionPosition(line, style);
    // Valid: no NUL, the ">" is not first, and one character at least stands
    // between it and the options.
    const bool valid = line.find(L'\0') == std::wstring::npos && arrow != std::wstring::npos &&
                       options != std::wstring::npos && arrow >= 1 && arrow + 1 < options;
    FUZZ_CHECK(job.has_value() == valid);
    if (!job) return;
    FUZZ_CHECK(job->options.size() <= 20);
    FUZZ_CHECK(!job->options.empty() && job->options[0] == style.optionMarker);
    FUZZ_CHECK(line.compare(options, job->options.size(), job->options) == 0);
    FUZZ_CHECK(IsTrimmed(job->source) && IsTrimmed(job->target) && IsTrimmed(job->options));
    FUZZ_CHECK(job->source.find(L'>') == std::wstring::npos);
    FUZZ_CHECK(job->source.size() + job->target.size() + job->options.size() < line.size());
    if (style.windows) {
        FUZZ_CHECK(job->source.find(L'/') == std::wstring::npos && job->target.find(L'/') == std::wstring::npos);
    } else {
        FUZZ_CHECK(job->target.find(L" -") == std::wstring::npos);
    }
}

void CheckJobLine(const std::wstring& trimmed, const PathStyle& style) {
    const std::wstring job = CompleteListLine(trimmed, style);
    const std::wstring suffix = std::wstring(L" ") + style.optionMarker + L"u";
    FUZZ_CHECK(job == trimmed || job == trimmed + suffix);
    FUZZ_CHECK((job == trimmed) == (OptionPosition(trimmed, style) != std::wstring::npos));
    FUZZ_CHECK(CompleteListLine(job, style) == job);
    CheckParse(job, style);
    // A trimmed line begins with a character above blank, so a valid one
    // always has a source.
    if (const auto parsed = ParseListLine(job, style)) FUZZ_CHECK(!parsed->source.empty());
}

}  // namespace
}  // namespace zunda

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zunda;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The first byte sets the block size and the line limit.
    const std::size_t step = size > 0 ? 1 + data[0] % 16 : 1;
    const std::size_t limit = size > 0 ? 8 + 4 * std::size_t{data[0]} : 8;
    Blocks file(bytes, step);
    ListLineReader reader(file, limit);
    const std::vector<std::string> expected = ExpectedLines(bytes);
    std::vector<std::string> read;
    std::string line;
    bool cut = false;
    while (reader.Next(line, cut)) {
        FUZZ_CHECK(read.size() < expected.size());
        const std::string& whole = expected[read.size()];
        FUZZ_CHECK(line == whole.substr(0, limit));
        FUZZ_CHECK(cut == (whole.size() > limit));
        read.push_back(line);
    }
    FUZZ_CHECK(read.size() == expected.size());
    const std::wstring text = fuzz::WideText(data, size);
    std::vector<std::wstring> lines;
    for (const std::string& r : read) {
        lines.push_back(fuzz::WideText(reinterpret_cast<const std::uint8_t*>(r.data()), r.size()));
    }
    for (const PathStyle* style : {&WindowsStyle(), &PosixStyle()}) {
        CheckParse(text, *style);
        for (const std::wstring& line : lines) {
            CheckParse(line, *style);
            const std::wstring trimmed = TrimBlanks(line);
            if (!trimmed.empty() && trimmed[0] != L'#') CheckJobLine(trimmed, *style);
        }
    }
    return 0;
}
